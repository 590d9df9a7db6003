/*
 * Holds a button's scene position and its two pictures, and scales the chosen picture on request.
 * Copies carry all three along; a newly built button sits at (0, 0) until setPosition is called.
 */
#include "protocol/visualsignaturebutton.h"

VisualSignatureButton::VisualSignatureButton() = default;

VisualSignatureButton::VisualSignatureButton(const QString& image, const QString& disabledImage)
    : _image(image), _disabledImage(disabledImage)
{
}

VisualSignatureButton::VisualSignatureButton(const QPixmap& image, const QPixmap& disabledImage)
    : _image(image), _disabledImage(disabledImage)
{
}

VisualSignatureButton::VisualSignatureButton(const VisualSignatureButton& other) = default;

VisualSignatureButton& VisualSignatureButton::operator=(const VisualSignatureButton& other) = default;

QPointF VisualSignatureButton::getPosition() const
{
    return _position;
}

void VisualSignatureButton::setPosition(QPointF position)
{
    _position = position;
}

// Scales from the stored original on each call, so repeated calls lose no quality; the fast mode
// does no smoothing.
QPixmap VisualSignatureButton::getPixmap(bool small, bool disabled) const
{
    const QPixmap& source = disabled ? _disabledImage : _image;
    // A missing resource stays a null pixmap, without the warning that scaling one would log.
    if (source.isNull())
        return QPixmap();
    const int side = small ? 45 : 450;
    return source.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// The key is that of the unscaled picture, so it is the same for both sizes, and a cache of scaled
// pictures must add the size itself.
qint64 VisualSignatureButton::imageKey(bool disabled) const
{
    const QPixmap& source = disabled ? _disabledImage : _image;
    return source.isNull() ? 0 : source.cacheKey();
}
