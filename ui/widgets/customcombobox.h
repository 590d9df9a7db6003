#pragma once

#include "core/penvoraglobal.h"

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QStyledItemDelegate>

// Popup rows of a CustomComboBox: icon, bold main line and grey sub-line.
class PENVORA_EXPORT ComboBoxItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ComboBoxItemDelegate(QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int spacing = 8;
    int margin = 12;
    QLabel mainLabel;
    QLabel subLabel;
};

// A combo box whose entries may have two lines, main line and sub-line joined by the separator in
// the entry's display text. While no entry is current it shows a placeholder icon and text.
class PENVORA_EXPORT CustomComboBox : public QComboBox
{
    Q_OBJECT

public:
    static const QString separator;

    explicit CustomComboBox(QWidget* parent = nullptr);

    void setPlaceholder(const QIcon& icon, const QString& text);
    QString getPlaceholder() const;
    void setComboEnabled(bool enabled);
    void clearAll();
    void showPopup() override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int spacing = 8;
    int margin = 12;
    QIcon placeholderIcon;
    QLabel placeholderLabel;
    QLabel mainLabel;
    QLabel subLabel;
};
