#pragma once

#include <QtGlobal>

struct ProgressUnits
{
    qint64 received;
    qint64 total;
    const char* unit;
};

// Scales both counts down by 1024 while the total exceeds 1023 and a larger unit remains.
inline ProgressUnits inLargestUnit(qint64 received, qint64 total)
{
    static const char* const units[] = {"bytes", "KB", "MB", "GB"};
    int unit = 0;
    while (total > 1023 && unit < 3) {
        total /= 1024;
        received /= 1024;
        ++unit;
    }
    return {received, total, units[unit]};
}
