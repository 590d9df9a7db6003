/*
 * Shows key and value pairs as a scrolling column of read-only text areas. Each pair fits its two
 * areas to their text when it is shown, so that only the surrounding panel scrolls.
 */
#include "ui/widgets/documentdetailview.h"

#include "ui/widgets/scrollareabackground.h"

#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>

KeyValuePairWidget::KeyValuePairWidget(const QString& key, const QString& value, QWidget* parent)
    : QWidget(parent, Qt::WindowFlags())
{
    setLayout(&_layout);
    setUpArea(&_keyArea, key, "2");
    setUpArea(&_valueArea, value, "3");
    _layout.setContentsMargins(0, 0, 0, 0);
    _layout.setSpacing(0);
    _layout.addWidget(&_keyArea);
    _layout.addWidget(&_valueArea);
}

void KeyValuePairWidget::setUpArea(QTextEdit* area, const QString& text, const char* cascade)
{
    area->setReadOnly(true);
    area->setPlainText(text);
    area->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->verticalScrollBar()->setEnabled(false);
    // Style rules can select on this property, so the area is polished again once it is set.
    area->setProperty("cascade", cascade);
    style()->unpolish(area);
    style()->polish(area);
}

void KeyValuePairWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The text's height depends on where it wraps, and so on the width the area has when shown; in
    // the constructor that width is not settled yet.
    _keyArea.setFixedHeight(static_cast<int>(_keyArea.document()->size().height()));
    _valueArea.setFixedHeight(static_cast<int>(_valueArea.document()->size().height()));
}

DocumentDetailView::DocumentDetailView(QWidget* parent) : QScrollArea(parent)
{
    _content.setLayout(&_contentLayout);
    setWidget(&_content);
    _contentLayout.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setWidgetResizable(true);
    _contentLayout.setSpacing(12);
    _contentLayout.setContentsMargins(0, 0, 0, 0);
    setMinimumWidth(280);

    markScrollAreaContentBackground(this);
}

void DocumentDetailView::addRow(QString key, QString value)
{
    // The layout moves the row from this view to the content widget, which then owns it.
    _contentLayout.addWidget(new KeyValuePairWidget(key, value, this));
}

void DocumentDetailView::clear()
{
    // takeAt gives null once the layout is empty, which ends the loop. A layout item does not own
    // its widget, so both are deleted.
    while (QLayoutItem* item = _contentLayout.takeAt(0)) {
        delete item->widget();
        delete item;
    }
}
