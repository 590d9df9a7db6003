#pragma once

#include <QString>

// One candidate file of the PKCS#11 module named by a request.
struct Location
{
    QString path;
    // 0 for "both", 1 for "x86", 2 for "x64".
    int architecture = 0;
};
