#pragma once

#include "core/penvoraglobal.h"

#include <QList>
#include <QString>

// A dotted numeric version; 1.2 and 1.2.0 differ in this order.
class PENVORA_EXPORT Version
{
public:
    explicit Version(const QString& text);
    Version(const Version& other) = default;
    Version& operator=(const Version& other);

    bool operator<(const Version& other) const;
    // Exactly count components, missing ones as 0; -1 gives all of them.
    QString toString(int count = -1) const;

private:
    QList<int> _components;
};
