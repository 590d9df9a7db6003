#pragma once

#include "core/penvoraglobal.h"

#include <QPixmap>
#include <QPointF>
#include <QString>

// One handle or control drawn around the visible-signature rectangle: where it goes in the scene
// and its two images.
class PENVORA_EXPORT VisualSignatureButton
{
public:
    VisualSignatureButton();
    VisualSignatureButton(const QString& image, const QString& disabledImage);
    VisualSignatureButton(const QPixmap& image, const QPixmap& disabledImage);
    VisualSignatureButton(const VisualSignatureButton& other);
    VisualSignatureButton& operator=(const VisualSignatureButton& other);

    QPointF getPosition() const;
    void setPosition(QPointF position);
    // Cursor size (45 by 45) when small, else the drawn size (450 by 450), aspect ratio ignored.
    QPixmap getPixmap(bool small, bool disabled) const;
    // Names the picture that getPixmap scales: equal keys, equal pictures (0 for a missing one).
    qint64 imageKey(bool disabled) const;

private:
    QPointF _position;
    QPixmap _image;
    QPixmap _disabledImage;
};
