/*
 * Paints a combo box and its popup rows with one or two lines of text per entry. An entry's
 * display text is split at the separator: one part fills the row, two parts become main line and
 * sub-line, and more are logged and left undrawn. The delegate paints the rows and paintEvent the
 * closed box, both with fonts and colours from labels that are never shown and only carry what the
 * style sheet gives them. Width is measured by the widest single part, in the row's size hint as
 * in showPopup.
 */
#include "ui/widgets/customcombobox.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

const QString CustomComboBox::separator = QStringLiteral("///");

namespace {

QStringList splitEntry(const QString& text)
{
    // Empty parts count: "A///" gives "A" and an empty sub-line, and an empty text gives one empty
    // part, so the result always has at least one element.
    return text.split(CustomComboBox::separator, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

void warnWrongCount(qsizetype count)
{
    qWarning().noquote() << QStringLiteral("Wrong # of elements in CustomComboBox: ") + QString::number(count);
}

int widestPart(const QFontMetrics& metrics, const QString& text)
{
    // The lines stand one above the other, so the widest counts and not their sum: parts of 80 and
    // 120 pixels give 120.
    int widest = 0;
    for (const QString& part : splitEntry(text))
        widest = std::max(widest, metrics.horizontalAdvance(part));
    return widest;
}

// Hidden label whose font and text colour the theme's style sheet sets for a styling value.
void makeStyleSource(QLabel& label, const char* styling)
{
    // The property comes first because the style rule selects on it. A label that is never shown
    // would not be polished by itself, hence the explicit call.
    label.setProperty("styling", QString::fromLatin1(styling));
    label.ensurePolished();
}

void drawLine(QPainter* painter, const QRect& rect, const QString& text, const QLabel& style, const QColor& pen)
{
    const QString elided = painter->fontMetrics().elidedText(text, Qt::ElideRight, rect.width());
    painter->setPen(pen);
    painter->setFont(style.font());
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, elided);
}

}

ComboBoxItemDelegate::ComboBoxItemDelegate(QObject* parent) : QStyledItemDelegate(parent)
{
    makeStyleSource(mainLabel, "comboboxMainNotSelected");
    makeStyleSource(subLabel, "comboboxSubNotSelected");
}

void ComboBoxItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant display = index.data(Qt::DisplayRole);
    // Data that cannot become text is left to the standard delegate.
    if (!display.canConvert<QString>()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // drawLine changes the painter's pen and font, and the view paints the next row with the same
    // painter.
    painter->save();
    const QRect& r = option.rect;
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool focused = option.state & QStyle::State_HasFocus;
    painter->fillRect(r, option.palette.color(hovered ? QPalette::Highlight : QPalette::Window));

    const QIcon icon = qvariant_cast<QIcon>(index.data(Qt::DecorationRole));
    // The icon may be smaller than the size asked for; centring uses its real height. A 16 pixel
    // icon in a 40 pixel row starts 12 pixels below the row's top.
    const QSize actual = icon.actualSize(option.decorationSize);
    painter->drawPixmap(
        QRect(r.left() + margin, r.top() + r.height() / 2 - actual.height() / 2, actual.width(), actual.height()),
        icon.pixmap(option.decorationSize));

    // The text column follows the requested icon width, not the real one, so the texts of all rows
    // line up: 20 + 12 + 8 = 40.
    const int textX = option.decorationSize.width() + margin + spacing;
    const int right = r.width() - 1;
    const QColor mainPen =
        hovered ? option.palette.color(QPalette::HighlightedText)
                : mainLabel.palette().color(focused ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    const QStringList parts = splitEntry(display.toString());
    if (parts.size() == 1) {
        drawLine(painter, QRect(QPoint(textX, r.top() + 4), QPoint(right, r.top() + r.height() - 5)), parts[0],
                 mainLabel, mainPen);
    } else if (parts.size() == 2) {
        const int half = r.height() / 2;
        drawLine(painter, QRect(QPoint(textX, r.top() + 4), QPoint(right, r.top() + 4 + half - 1)), parts[0], mainLabel,
                 mainPen);
        // Unlike the main line, the sub-line keeps its own colour while hovered.
        const QColor subPen =
            subLabel.palette().color(focused ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
        drawLine(painter, QRect(QPoint(textX, r.top() + half), QPoint(right, r.top() + half + (half - 8) - 1)),
                 parts[1], subLabel, subPen);
    } else {
        warnWrongCount(parts.size());
    }
    painter->restore();
}

QSize ComboBoxItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString text = index.model() ? index.data(Qt::DisplayRole).toString() : QString();
    // A margin on either side plus the gap between icon and text: a 100 pixel text with a 20 pixel
    // icon needs 100 + 20 + 8 + 24 = 152. showPopup repeats this sum, so the two must change
    // together.
    const int width = widestPart(option.fontMetrics, text) + option.decorationSize.width() + spacing + 2 * margin;
    return QSize(width, QStyledItemDelegate::sizeHint(option, index).height() + 2 * spacing);
}

CustomComboBox::CustomComboBox(QWidget* parent) : QComboBox(parent)
{
    makeStyleSource(placeholderLabel, "comboboxPlaceholder");
    makeStyleSource(mainLabel, "comboboxMainSelected");
    makeStyleSource(subLabel, "comboboxSubSelected");
    setItemDelegate(new ComboBoxItemDelegate(this));
}

void CustomComboBox::setPlaceholder(const QIcon& icon, const QString& text)
{
    placeholderIcon = icon;
    placeholderLabel.setText(text);
}

QString CustomComboBox::getPlaceholder() const
{
    return placeholderLabel.text();
}

void CustomComboBox::setComboEnabled(bool enabled)
{
    setEnabled(enabled);
    // Polishing again makes the style sheet's rules apply afresh to the new enabled state.
    style()->unpolish(this);
    style()->polish(this);
}

void CustomComboBox::clearAll()
{
    // Clearing leaves no current entry, so the box then paints the placeholder, which is emptied
    // as well.
    clear();
    placeholderIcon = QIcon();
    placeholderLabel.clear();
}

void CustomComboBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // This draws the frame and arrow only. The standard label is not drawn, since it would show
    // the raw text with its separator.
    style()->drawComplexControl(QStyle::CC_ComboBox, &option, &painter, this);

    const int w = width();
    const int h = height();
    const QSize size = iconSize();
    const int textX = margin + size.width() + spacing;
    const bool placeholder = currentIndex() == -1;
    const QIcon icon = placeholder ? placeholderIcon : itemIcon(currentIndex());
    const QSize actual = icon.actualSize(size);
    painter.drawPixmap(QRect(margin, h / 2 - actual.height() / 2, actual.width(), actual.height()), icon.pixmap(size));

    if (placeholder) {
        drawLine(&painter, QRect(QPoint(textX, 4), QPoint(w - 1, h - 5)), placeholderLabel.text(), placeholderLabel,
                 placeholderLabel.palette().color(QPalette::WindowText));
        return;
    }
    const QStringList parts = splitEntry(currentText());
    const QColor mainPen = mainLabel.palette().color(QPalette::WindowText);
    if (parts.size() == 1) {
        // The single line leaves 12 pixels free at the right edge, the main line of a two-line
        // entry 24, and its sub-line runs to the edge.
        drawLine(&painter, QRect(QPoint(textX, 4), QPoint(w - 13, h - 5)), parts[0], mainLabel, mainPen);
    } else if (parts.size() == 2) {
        drawLine(&painter, QRect(QPoint(textX, 4), QPoint(w - 25, 4 + h / 2 - 1)), parts[0], mainLabel, mainPen);
        drawLine(&painter, QRect(QPoint(textX, h / 2), QPoint(w - 1, h / 2 + (h / 2 - 8) - 1)), parts[1], subLabel,
                 subLabel.palette().color(QPalette::WindowText));
    } else {
        warnWrongCount(parts.size());
    }
}

void CustomComboBox::showPopup()
{
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, widestPart(fontMetrics(), itemText(i)));
    const int needed = widest + spacing + 2 * margin + iconSize().width();
    // Set before the popup opens, so that the standard placement already reckons with this width.
    view()->setMinimumWidth(needed);
    QComboBox::showPopup();
    // The standard popup measures every display text whole, both lines and the separator in one, and
    // comes out wider than its rows: it keeps the box's width unless the lines need more, and its right
    // edge stays where the standard placement put it.
    QWidget* popup = view()->window();
    // The difference between popup and view is the popup's own frame. With a box of 200, 220
    // needed and a frame of 2 the result is 222. The popup is only ever narrowed to it, never
    // widened.
    const int width = std::max(this->width(), needed + popup->width() - view()->width());
    if (popup->width() <= width)
        return;
    // right() is the last pixel inside, hence the + 1. With the box at x 100 and a width of 222, a
    // popup ending at 300 starts at 78 and keeps its right edge; one ending at 400 would start at
    // 178, so it starts at 100, level with the box.
    const int left = std::min(mapToGlobal(QPoint(0, 0)).x(), popup->geometry().right() + 1 - width);
    popup->setGeometry(left, popup->y(), width, popup->height());
}
