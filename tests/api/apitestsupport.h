#pragma once

#include "tests/support/devpki.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QJsonObject>

namespace apitest {

// The development PKI's server certificate with its OCSP response, as a host passes it in the properties.
inline QJsonObject responseCertificate(const QString& ocspFixture = QStringLiteral("ocsp-good"))
{
    QString pem = QString::fromLatin1(devpki::pem(QStringLiteral("signer2")));
    pem.remove(QStringLiteral("-----BEGIN CERTIFICATE-----"));
    pem.remove(QStringLiteral("-----END CERTIFICATE-----"));
    return QJsonObject{{"Certificate", pem.trimmed()},
                       {"OcspResponse", QString::fromLatin1(devpki::fixture(ocspFixture).toBase64())}};
}

// Signing windows that still exist once the deletions scheduled so far have run.
inline int windowsLeft()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int count = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        count += qobject_cast<MainWindow*>(top) ? 1 : 0;
    return count;
}

inline MainWindow* shownWindow()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainWindow*>(top); window && window->isVisible())
            return window;
    return nullptr;
}

}
