#pragma once

#include "core/penvoraglobal.h"
#include "core/signaturetype.h"

#include <QString>
#include <QTranslator>

#include <functional>
#include <vector>

class MainWindow;
class PenvoraProperties;
class Pkcs11CertStore;
class QObject;

// The work that the signing API objects of every generation share: the held window, the properties,
// the translation, the session start and the host's answers. The API object passes itself, whose
// signals and slots are connected by their texts, and a test for receivers of its own signals.
class PENVORA_EXPORT SigningApi
{
public:
    using HasReceiver = std::function<bool(const char* signal)>;

    // generation: 1, 2 or 3, the conversation that the API object speaks.
    SigningApi(QObject* api, int generation, HasReceiver hasReceiver);
    SigningApi(const SigningApi&) = delete;
    SigningApi& operator=(const SigningApi&) = delete;

    bool isVisible() const;

    void setLanguage(const QString& language);
    void setProperty(QString& json);
    void signDocument(QString& sessionId, QString& documents, QString& signatureType, QString& selectedDocId);
    void viewDocument(QString& sessionId, QString& documents, QString& selectedDocId);
    void setupAndViewForm(QString& sessionId, QString& documents, QString& selectedDocId, SignatureType signatureType);

    // Generation 1: one document that the server's first answer describes, set up by setters.
    void setFilterOnlyValidCerts(bool value);
    void setFilterOnlyQualifiedCerts(bool value);
    void setPageCacheSize(int kib);
    void setSigningCertificateStores(QString definition);
    void signDocument();
    void viewDocument();
    void setupAndViewForm();

    // The host's answers, each logged and passed to the held window.
    void processGetProvingDataResponse(QString& response);
    void processGetDocumentInfoResponse(QString& response);
    void processGetDocumentPageResponse(QString& response);
    void processSetPdfSignatureAppearanceResponse(QString& response);
    void processSignInitResponse(QString& response);
    void processSignFinishResponse(QString& response);
    void bringToFront();
    void loadConfigurationEvent(const QString& configuration);
    void saveConfigurationEvent(bool saved);

    // The object's terminateSignal() to its reject slots and closePenvora(), in the order they must run.
    void connectTerminationChain();
    // Sets the termination flag; false when a termination already runs.
    bool beginTermination();
    static void rejectWaitDialogs();
    static void rejectPinForm();
    static void rejectMsgBox();
    static void rejectCloseDialog();
    void rejectCertDialog();
    void closePenvora();
    // The end of the session: the window goes once control is back in the event loop.
    void releaseWindow();

private:
    // What a session start of one generation creates, checks and chains, in the order of its steps.
    struct Plan
    {
        struct Step
        {
            // Required: the manager's signal, refused without a receiver under name; Optional: the window's
            // signal, chained only when it has a receiver; ToSlot: the manager's signal to the slot name.
            enum Kind { Required, Optional, ToSlot } kind;
            const char* signal;
            const char* name;
        };
        std::function<MainWindow*()> createWindow;
        std::function<void(MainWindow*)> prepare;
        bool requiresResponseCertificate;
        std::vector<Step> steps;
        bool maximiseAtZeroSize;
    };

    template <typename Text>
    void forward(void (MainWindow::*answer)(Text), QString& response);
    void start(const Plan& plan);
    void chain(QObject* source, const char* signal);
    void checkAndChain(QObject* source, const char* signal, const char* name);
    // Frees replaced stores once no window, certificate dialog or pool task that may point to them is left.
    static void retire(const QList<Pkcs11CertStore*>& stores);
    // A window of an earlier session may still sign with a store's module; a new session then gets
    // fresh copies of the stores, so that its listing never reloads a module under that signature.
    void detachStoresInUse();

    QObject* _api;
    int _generation;
    HasReceiver _hasReceiver;
    MainWindow* _window = nullptr;
    PenvoraProperties* _properties;
    QTranslator _translator;
};
