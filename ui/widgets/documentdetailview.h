#pragma once

#include "core/penvoraglobal.h"

#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

// One fact of the details panel: its key above its value, each in a read-only text area exactly as
// high as its wrapped text. Both are shown as plain text: they come from the page's host.
class PENVORA_EXPORT KeyValuePairWidget : public QWidget
{
    Q_OBJECT

public:
    KeyValuePairWidget(const QString& key, const QString& value, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setUpArea(QTextEdit* area, const QString& text, const char* cascade);

    QVBoxLayout _layout;
    QTextEdit _keyArea;
    QTextEdit _valueArea;
};

// The details panel of the signing window: rows of facts about the current document, top to bottom.
class PENVORA_EXPORT DocumentDetailView : public QScrollArea
{
    Q_OBJECT

public:
    explicit DocumentDetailView(QWidget* parent = nullptr);

    void addRow(QString key, QString value);
    void clear();

private:
    QWidget _content;
    QVBoxLayout _contentLayout;
};
