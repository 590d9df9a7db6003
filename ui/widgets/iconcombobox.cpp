/*
 * Draws and measures popup rows from an entry's decoration icon and its Qt::UserRole text, and
 * widens the popup to fit the longest such text. The combo box installs the delegate when it is
 * built. From then on the view asks sizeHint for each row's room and paint for its look, while
 * showPopup measures the same user-role texts just before the list opens.
 */
#include "ui/widgets/iconcombobox.h"

#include <QAbstractItemView>
#include <QPainter>

#include <algorithm>

IconComboBoxDelegate::IconComboBoxDelegate(QObject* parent) : QStyledItemDelegate(parent) { }

void IconComboBoxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant userData = index.data(Qt::UserRole);
    // An entry without user data holds an invalid variant, which does not convert, so it gets the
    // standard row.
    if (!userData.canConvert<QString>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The view's painter is shared between rows, so the pen set here must not leak into the next
    // one.
    painter->save();
    const QRect& r = option.rect;
    const bool hovered = option.state & QStyle::State_MouseOver;
    painter->fillRect(r, option.palette.color(hovered ? QPalette::Highlight : QPalette::Window));
    painter->setPen(option.palette.color(hovered ? QPalette::HighlightedText : QPalette::Text));

    const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    const QSize actual = icon.actualSize(option.decorationSize);
    painter->drawPixmap(
        QRect(r.left() + margin, r.top() + r.height() / 2 - actual.height() / 2, actual.width(), actual.height()),
        icon.pixmap(actual));

    const QString text = userData.toString();
    const QString elided = painter->fontMetrics().elidedText(text, Qt::ElideRight, r.width());
    const QRect textRect(QPoint(actual.width() + 2 * margin, r.top() + 4),
                         QSize(option.fontMetrics.horizontalAdvance(text), r.height() - 8));
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, elided);
    painter->restore();
}

QSize IconComboBoxDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Without a model the text counts as empty. A 16 by 16 decoration then gives 16 + 8 + 8 + 0 +
    // 8 = 40 wide and 8 + 16 + 8 = 32 high.
    const QString text = index.model() ? index.data(Qt::UserRole).toString() : QString();
    const QSize d = option.decorationSize;
    return QSize(d.width() + margin + spacing + option.fontMetrics.horizontalAdvance(text) + margin,
                 margin + d.height() + margin);
}

IconComboBox::IconComboBox(QWidget* parent) : QComboBox(parent)
{
    setItemDelegate(new IconComboBoxDelegate(this));
}

void IconComboBox::showPopup()
{
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, fontMetrics().horizontalAdvance(itemData(i, Qt::UserRole).toString()));
    // Must be set before the base call opens the list. With no entries, widest stays 0.
    view()->setMinimumWidth(widest + iconSize().width() + 28);
    QComboBox::showPopup();
}
