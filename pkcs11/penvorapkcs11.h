#pragma once

#include "core/penvoraglobal.h"
#include "core/x509certificate2ultra.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/createobjectoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/generatecsroperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getcertificatesoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getslotsoperationdata.h"
#include "pkcs11/XmlParser/OperationData/penvorapkcs11operationdata.h"
#include "pkcs11/pkcs11manager.h"

#include <QFutureWatcher>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTranslator>

#include <memory>

class MainWindowPkcs11;
class PenvoraPkcs11Properties;

// The PKCS#11 operation service of one page: it checks a server-signed operation request, issues
// and checks single-use nonces, runs one token operation at a time on the global thread pool and
// answers with the operation's finished signal. Every method runs on the thread that owns it.
class PENVORA_EXPORT PenvoraPkcs11 : public QObject
{
    Q_OBJECT

public:
    enum AsyncOperation {
        NoOperation = 0,
        GetSlots = 1,
        GetCertificates = 2,
        GenerateCsr = 3,
        CreateObject = 4,
    };

    PenvoraPkcs11();
    ~PenvoraPkcs11() override;

    QString generateNonce();
    void getSlots(const QString& request);
    void getCertificates(const QString& request);
    void generateCsr(const QString& request);
    void createObject(const QString& request);
    void processNonce(const QString& nonce);
    void openWindow(const QString& description);
    void closeWindow();
    void bringToFront();
    void setProperty(QString& properties);
    void setLanguage(const QString& language);
    void beginTermination();
    void launchAsyncOperation(const QString& libraryPath);
    void returnAsyncMethodResult();

Q_SIGNALS:
    void generateCsrFinished(QString error, QString response);
    void createObjectFinished(QString error, QString response);
    void getSlotsFinished(QString error, QString response);
    void getCertificatesFinished(QString error, QString response);
    void readyToTerminate();

public Q_SLOTS:
    void onUserDefinedPathReceived(const QString& path);
    void onUserRejectedDialog();
    void onPkcs11ManagerResultReceived(int resultIndex);
    void onMinimalOpenWindowTimeReached();
    void onPinDialogShown();

private:
    template <typename T>
    using Record = std::shared_ptr<PenvoraPkcs11OperationData<T>>;

    template <typename T>
    void runEntryPoint(AsyncOperation operation, Record<T>& member, const char* descriptionKey, const QString& request);
    template <typename T, typename TokenFunction>
    void startTask(const Record<T>& record, const QString& libraryPath, TokenFunction tokenFunction);
    void endOperation();
    void checkNotTerminating() const;

    // The records are shared with the pool task that works on them, so that destroying this object
    // while a task runs frees nothing the task still reads.
    Record<GetSlotsOperationData> getSlotsData;
    Record<GetCertificatesOperationData> getCertificatesData;
    Record<GenerateCsrOperationData> generateCsrData;
    Record<CreateObjectOperationData> createObjectData;
    PenvoraPkcs11Properties* properties;
    Pkcs11Manager pkcs11Manager;
    MainWindowPkcs11* window;
    QTranslator translator;
    QString nonce;
    QMutex mutex;
    int currentAsyncOperation;
    QFutureWatcher<QPair<QString, QString>> futureWatcher;
    bool minimalTimeReached;
    bool resultReceived;
    QPair<QString, QString> asyncResult;
    X509Certificate2Ultra signerCertificate;
    bool terminating;
    // The manager of the running task, which the task uses in place of pkcs11Manager.
    std::shared_ptr<Pkcs11Manager> taskManager;
};
