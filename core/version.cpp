/*
 * Parses dotted text into a list of integers, on which both the ordering and the printing work.
 */
#include "core/version.h"

#include <QStringList>

Version::Version(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        // An unreadable or empty part counts as 0 and keeps its place: "1..3" becomes 1, 0, 3.
        _components.append(ok ? value : 0);
    }
}

Version& Version::operator=(const Version& other)
{
    if (this != &other)
        _components = other._components;
    return *this;
}

bool Version::operator<(const Version& other) const
{
    const qsizetype shared = qMin(_components.size(), other._components.size());
    for (qsizetype i = 0; i < shared; ++i) {
        if (_components[i] != other._components[i])
            return _components[i] < other._components[i];
    }
    // When the shared components are equal the shorter list sorts first, so 1.2 comes before
    // 1.2.0.
    return _components.size() < other._components.size();
}

QString Version::toString(int count) const
{
    if (count == -1)
        count = static_cast<int>(_components.size());
    QStringList parts;
    // A smaller count cuts the tail: 1.2.3 with count 2 gives "1.2".
    for (int i = 0; i < count; ++i)
        parts.append(QString::number(i < _components.size() ? _components[i] : 0));
    return parts.join(QLatin1Char('.'));
}
