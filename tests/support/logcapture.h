#pragma once

#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// Points the runtime directory at a private folder, registers the library's logger with a log file
// there and switches logging on; messages() gives the message part of every line written since the
// last clear(). One per test program (the logger is process-wide), made in initTestCase: Qt Test
// installs its own message handler when the tests start.
class LogCapture
{
public:
    explicit LogCapture(const QString& fileName = QStringLiteral("TestLog.txt"));
    ~LogCapture();

    void setEnabled(bool enabled);
    void clear();
    QStringList lines() const;
    QStringList messages() const;
    // The messages of the call log, without their "PKCS#11 -  " prefix.
    QStringList callLog() const;

private:
    QTemporaryDir _home;
    QString _logFile;
};

}
