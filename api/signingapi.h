#pragma once

#include "core/penvoraglobal.h"
#include "core/signaturetype.h"

#include <QString>
#include <QTranslator>

#include <functional>

class MainWindow;
class PenvoraProperties;
class QObject;

// The work that the signing API objects of every generation share: the held window, the properties,
// the translation, the session start and the host's answers. The API object passes itself, whose
// signals and slots are connected by their texts, and a test for receivers of its own signals.
class PENVORA_EXPORT SigningApi
{
public:
    using HasReceiver = std::function<bool(const char* signal)>;

    SigningApi(QObject* api, HasReceiver hasReceiver);
    SigningApi(const SigningApi&) = delete;
    SigningApi& operator=(const SigningApi&) = delete;

    MainWindow* window() const;
    bool isVisible() const;

    void setLanguage(const QString& language);
    void setProperty(QString& json);
    void signDocument(int generation, QString& sessionId, QString& documents, QString& signatureType,
                      QString& selectedDocId);
    void viewDocument(int generation, QString& sessionId, QString& documents, QString& selectedDocId);
    void setupAndViewForm(int generation, QString& sessionId, QString& documents, QString& selectedDocId,
                          SignatureType signatureType);

    // Sets the termination flag and logs; false when a termination already runs.
    bool beginTermination();
    void rejectCertDialog();
    void closePenvora();
    // The end of the session: the window goes once control is back in the event loop.
    void releaseWindow();
    void bringToFront();
    void loadConfigurationEvent(const QString& configuration);
    void saveConfigurationEvent(bool saved);

    // Logs the host's answer and passes it to the held window.
    template <typename Call>
    void forward(const char* name, Call&& call)
    {
        logStart(name);
        if (_window)
            call(_window);
    }

private:
    static void logStart(const char* name);
    void chain(QObject* source, const char* signal);
    void checkAndChain(QObject* source, const char* signal, const char* name);

    QObject* _api;
    HasReceiver _hasReceiver;
    MainWindow* _window = nullptr;
    PenvoraProperties* _properties;
    QTranslator _translator;
};
