/*
 * Hands the host's calls to a SigningApi built for generation 2, which keeps the session and its
 * window. What stays here needs the QObject itself: counting the receivers of a signal and
 * emitting terminateSignal. signDocument or viewDocument starts a session, the process... calls
 * bring in the server's answers, and the finished signal or terminate ends it. The other signals
 * are connected by name to this object when a session starts, so no code here emits them.
 */
#include "api/penvora2.h"

// receivers() is protected in QObject, so SigningApi cannot call it and gets this lambda instead.
Penvora2::Penvora2() : _api(this, 2, [this](const char* signal) { return receivers(signal) > 0; })
{
    _api.connectTerminationChain();
}

Penvora2::~Penvora2()
{
    // Runs while _api still exists, because the slots connected to terminateSignal call back into
    // it.
    terminate();
    // Also when a termination elsewhere left the flag set.
    _api.closePenvora();
}

void Penvora2::setLanguage(QString language)
{
    _api.setLanguage(language);
}

void Penvora2::setProperty(QString& json)
{
    _api.setProperty(json);
}

void Penvora2::signDocument(QString& sessionId, QString& documents, QString& signatureType, QString& selectedDocId)
{
    _api.signDocument(sessionId, documents, signatureType, selectedDocId);
}

void Penvora2::viewDocument(QString& sessionId, QString& documents, QString& selectedDocId)
{
    _api.viewDocument(sessionId, documents, selectedDocId);
}

void Penvora2::setupAndViewForm(QString& sessionId, QString& documents, QString& selectedDocId,
                                SignatureType signatureType)
{
    _api.setupAndViewForm(sessionId, documents, selectedDocId, signatureType);
}

void Penvora2::processGetProvingDataResponse(QString& response)
{
    _api.processGetProvingDataResponse(response);
}

void Penvora2::processGetDocumentInfoResponse(QString& response)
{
    _api.processGetDocumentInfoResponse(response);
}

void Penvora2::processGetDocumentPageResponse(QString& response)
{
    _api.processGetDocumentPageResponse(response);
}

void Penvora2::processSignInitResponse(QString& response)
{
    _api.processSignInitResponse(response);
}

void Penvora2::processSignFinishResponse(QString& response)
{
    _api.processSignFinishResponse(response);
}

void Penvora2::bringToFront()
{
    _api.bringToFront();
}

void Penvora2::loadConfigurationEvent(QString configuration)
{
    _api.loadConfigurationEvent(configuration);
}

void Penvora2::saveConfigurationEvent(bool saved)
{
    _api.saveConfigurationEvent(saved);
}

bool Penvora2::isVisible()
{
    return _api.isVisible();
}

void Penvora2::intermediateSigningProcessFinishedEventHandler(bool, QString, QString)
{
    qInfo("Starting function %s", "intermediateSigningProcessFinishedEventHandler");
    // Releasing the window here lets the host start another session from its own handler of the
    // finished signal, which is connected after this slot.
    _api.releaseWindow();
}

void Penvora2::terminate()
{
    // beginTermination() returns true to the first caller only, so repeated calls in one session
    // emit the signal once.
    if (_api.beginTermination())
        emit terminateSignal();
}

void Penvora2::rejectWaitDialogs()
{
    SigningApi::rejectWaitDialogs();
}

void Penvora2::rejectPinForm()
{
    SigningApi::rejectPinForm();
}

void Penvora2::rejectMsgBox()
{
    SigningApi::rejectMsgBox();
}

void Penvora2::rejectCloseDialog()
{
    SigningApi::rejectCloseDialog();
}

void Penvora2::rejectCertDialog()
{
    _api.rejectCertDialog();
}

void Penvora2::closePenvora()
{
    _api.closePenvora();
}
