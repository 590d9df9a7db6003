#pragma once

#include <QMetaType>

// A rectangle on a PDF page in user units, y counted from the page's bottom edge. The all-zero value
// means no placement. It travels in a signal of the signing interface, so fields and order are fixed.
struct PositionInPdfUserUnits
{
    double x1 = 0;
    double x2 = 0;
    double y1 = 0;
    double y2 = 0;
};

Q_DECLARE_METATYPE(PositionInPdfUserUnits)
