#pragma once

#include "core/penvoraglobal.h"

#include <QComboBox>
#include <QStyledItemDelegate>

// Popup rows of an IconComboBox: the entry's icon and its user-data text.
class PENVORA_EXPORT IconComboBoxDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit IconComboBoxDelegate(QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int spacing = 8;
    int margin = 8;
};

// A combo box that shows only the current entry's icon when closed; the popup names each entry by
// its user data.
class PENVORA_EXPORT IconComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit IconComboBox(QWidget* parent = nullptr);

    void showPopup() override;
};
