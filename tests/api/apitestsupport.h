#pragma once

#include "api/penvora3.h"
#include "tests/protocol/scriptedserver.h"
#include "tests/support/devpki.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QJsonObject>

#include <type_traits>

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

// The SoftHSM2 store of the module as a host lists it in the properties, its PIN form not shown.
inline QJsonObject softHsmStore(const QString& module)
{
    return QJsonObject{{"Name", "SoftHSM"},    {"Value", module},   {"Architecture", "both"},
                       {"ShowPinForm", false}, {"Pin1Name", "PIN"}, {"Pin2Name", "PUK"}};
}

// The scripted server's answers handed to the API object's process operations, as a host hands them.
template <class Api>
ScriptedServer::Respond answersThrough(Api* api)
{
    return [api](RequestKind kind, const QString& text) {
        QString answer = text;
        switch (kind) {
        case RequestKind::GetProvingData:
            api->processGetProvingDataResponse(answer);
            break;
        case RequestKind::GetDocumentInfo:
            api->processGetDocumentInfoResponse(answer);
            break;
        case RequestKind::GetDocumentPage:
            api->processGetDocumentPageResponse(answer);
            break;
        case RequestKind::SetPdfSignatureAppearance:
            if constexpr (std::is_same_v<Api, Penvora3>)
                api->processSetPdfSignatureAppearanceResponse(answer);
            break;
        case RequestKind::SignInit:
            api->processSignInitResponse(answer);
            break;
        case RequestKind::SignFinish:
            api->processSignFinishResponse(answer);
            break;
        case RequestKind::None:
            break;
        }
    };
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
