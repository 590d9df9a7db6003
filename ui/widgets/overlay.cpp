/*
 * Covers its parent with one rectangle in the theme's overlay colour, read at each paint from a
 * helper widget that is never shown itself.
 */
#include "ui/widgets/overlay.h"

#include <QPainter>

Overlay::Overlay(QWidget* parent) : QWidget(parent)
{
    setPalette(QPalette(QColor(Qt::transparent)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (parent) {
        resize(parent->size());
        colourSource.setProperty("styling", QStringLiteral("overlay"));
    }
}

void Overlay::paintEvent(QPaintEvent*)
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    // Style rules reach the palette only on polishing, which Qt otherwise does when a widget is
    // first shown.
    colourSource.ensurePolished();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colourSource.palette().brush(QPalette::Window));
    painter.setPen(Qt::NoPen);
    painter.drawRect(0, 0, parent->width(), parent->height());
}
