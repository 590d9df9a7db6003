/*
 * Equips a dialog with shadow, title bar and event filter, and moves it as the bar is dragged.
 */
#include "updater/ui/framelessdialog.h"

#include "ui/shadowmargin.h"
#include "ui/widgets/titlebar.h"

#include <QDialog>
#include <QFrame>
#include <QLayout>

#include <cmath>

namespace framelessdialog {

TitleBar* addTitleBar(QDialog* dialog, QFrame* frame, QWidget* mainWindowWidget, QLayout* layout)
{
    ShadowMargin::apply(dialog, mainWindowWidget, frame);
    auto* titleBar = new TitleBar(frame);
    // Connected by name because QDialog itself has no dragTitleBar(); each dialog passed in must
    // declare that slot with this signature.
    QObject::connect(titleBar, SIGNAL(moveVectorEvent(QVector2D)), dialog, SLOT(dragTitleBar(QVector2D)));
    QObject::connect(titleBar, &TitleBar::closeBtnClicked, dialog, &QDialog::reject);
    layout->addWidget(titleBar);
    for (QWidget* widget : {static_cast<QWidget*>(frame), mainWindowWidget}) {
        widget->setMouseTracking(true);
        widget->installEventFilter(dialog);
    }
    return titleBar;
}

void drag(QDialog* dialog, QVector2D dirVector)
{
    // At (100, 80) a vector of (5.5, -3) gives (94.5, 83), which is rounded to (95, 83).
    const QPointF target = QPointF(dialog->pos()) - dirVector.toPointF();
    dialog->move(static_cast<int>(std::round(target.x())), static_cast<int>(std::round(target.y())));
}

}
