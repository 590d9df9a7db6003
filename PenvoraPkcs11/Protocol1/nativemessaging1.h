#pragma once

#include "PenvoraPkcs11/Protocol1/nativemessagingadapter.h"
#include "PenvoraPkcs11/Protocol1/protocolmethodnames.h"

class PenvoraPkcs11;

// The methods of protocol version 1, each handed to one instance of the library's PKCS#11 service.
class NativeMessaging1 : public NativeMessagingAdapter
{
    Q_OBJECT

public:
    NativeMessaging1(const QString& version, const QString& hostType);
    ~NativeMessaging1() override;

public slots:
    void onReadyToTerminate();
    void onGenerateCsr(QString error, QString data);
    void onCreateObject(QString error, QString data);
    void onGetSlots(QString error, QString data);
    void onGetCertificates(QString error, QString data);

protected:
    void processMethodMessage(QJsonObject& json) override;

private:
    void createInstance();
    QString requiredArgument(const QJsonObject& json, const char* shortName);
    void answerNow(const QString& result = QString());

    PenvoraPkcs11* instance = nullptr;
    ProtocolMethodNames names;
    bool terminating = false;
    // The id of the call whose operation result is still to come.
    QString operationId;
};
