#pragma once

#include "updater/updater.h"

#include <QTextStream>

// The text front-end: reports on standard output, asks on standard input and ends the event loop
// with the result code. Silent mode only reports, never asks and writes no error text.
class ConsoleUpdater : public Updater
{
    Q_OBJECT

public:
    ConsoleUpdater();

    void setSilent(bool silent);

public Q_SLOTS:
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal) override;
    void authentication(QNetworkProxy proxy, QAuthenticator* auth) override;
    void println();

protected:
    void newerVesion(const QString& version, const QString& website) override;
    void actualVersion() override;
    void errorOccured(const QString& message) override;
    void install() override;

private:
    void downloadNow();

    bool silent;
    QTextStream input;
};
