#pragma once

#include "ui/mainwindow.h"
#include "ui/widgets/documentsview.h"
#include "ui/widgets/graphicsimageviewer.h"
#include "ui_mainwindow.h"

#include <QScrollBar>
#include <QStringList>
#include <QTest>

namespace windowtest {

// What a person would find amiss in the signing window's layout: a tool-bar widget that touches or
// crosses the window's edge, a horizontal scroll bar with nothing to scroll, a zoom field that does not
// read the zoom, a document row that the side list's edge cuts instead of an ellipsis.
inline QStringList layoutDefects(Ui::MainWindow* ui)
{
    QStringList defects;
    const QRect inner = ui->mainWindowWidget->rect().adjusted(1, 0, -1, 0);
    for (QWidget* widget : ui->widgetTopGroup->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(ui->mainWindowWidget))
            continue;
        const QRect place(widget->mapTo(ui->mainWindowWidget, QPoint(0, 0)), widget->size());
        if (!inner.contains(place))
            defects << widget->objectName() + QStringLiteral(" reaches the window's edge");
    }

    const QScrollBar* bar = ui->graphicsViewer->horizontalScrollBar();
    if (bar->isVisibleTo(ui->graphicsViewer) && bar->minimum() == bar->maximum())
        defects << QStringLiteral("a horizontal scroll bar with nothing to scroll");

    const QString zoom = QString::number(ui->graphicsViewer->getZoom() * 100, 'f', 2) + QLatin1Char('%');
    if (ui->cmbZoomLevel->currentText() != zoom)
        defects << QStringLiteral("the zoom field reads ") + ui->cmbZoomLevel->currentText() + QStringLiteral(" at ")
                       + zoom;

    // Collapsed to its 50 pixels, the list shows the icons alone by design.
    const QWidget* list = ui->docsViewer->viewport();
    if (ui->docsViewer->isVisible() && list->width() > 50) {
        for (DocumentButton* row : ui->docsViewer->findChildren<DocumentButton*>()) {
            const QPushButton* name = row->getButton();
            if (row->mapTo(list, QPoint(row->width(), 0)).x() > list->width())
                defects << name->text().trimmed() + QStringLiteral(" is cut by the list's edge");
        }
    }
    return defects;
}

// The defects once the window's layout has settled (a scroll bar shows or goes when its view's layout
// runs after a resize); none, or those that stay.
inline QStringList settledLayoutDefects(Ui::MainWindow* ui)
{
    QStringList defects;
    const bool settled = QTest::qWaitFor([&] { return (defects = layoutDefects(ui)).isEmpty(); });
    Q_UNUSED(settled)
    return defects;
}

// The side list at a width that its animation passes through (it animates the minimum width), as a
// picture taken meanwhile finds it.
inline void holdListAt(Ui::MainWindow* ui, int width)
{
    ui->docsViewer->setMinimumWidth(width);
}

}
