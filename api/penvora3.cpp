/*
 * Passes the host's calls to a SigningApi built for generation 3, which makes it create the window
 * of that protocol and demand a handler for the signature appearance request as well. Requests
 * leave through signals that SigningApi connects to this object by name, and the host brings the
 * answers back through the process... methods. Ending a session runs from terminate through
 * terminateSignal to the slots that dismiss the dialogs and close the window.
 */
#include "api/penvora3.h"

Penvora3::Penvora3() : _api(this, 3, [this](const char* signal) { return receivers(signal) > 0; })
{
    // Hosts queue the placement request, which needs the type known by this name.
    qRegisterMetaType<PositionInPdfUserUnits>("PositionInPdfUserUnits");
    // Connects this object's own signal to its own slots; a second call would make each of those
    // slots run twice per termination.
    _api.connectTerminationChain();
}

Penvora3::~Penvora3()
{
    // Dialogs are dismissed and the window closed through the signal, so this has to come before
    // the members are destroyed.
    terminate();
    // Also when a termination elsewhere left the flag set.
    _api.closePenvora();
}

void Penvora3::setLanguage(QString language)
{
    _api.setLanguage(language);
}

void Penvora3::setProperty(QString& json)
{
    _api.setProperty(json);
}

void Penvora3::signDocument(QString& sessionId, QString& documents, QString& signatureType, QString& selectedDocId)
{
    _api.signDocument(sessionId, documents, signatureType, selectedDocId);
}

void Penvora3::viewDocument(QString& sessionId, QString& documents, QString& selectedDocId)
{
    _api.viewDocument(sessionId, documents, selectedDocId);
}

void Penvora3::setupAndViewForm(QString& sessionId, QString& documents, QString& selectedDocId,
                                SignatureType signatureType)
{
    _api.setupAndViewForm(sessionId, documents, selectedDocId, signatureType);
}

void Penvora3::processGetProvingDataResponse(QString& response)
{
    _api.processGetProvingDataResponse(response);
}

void Penvora3::processGetDocumentInfoResponse(QString& response)
{
    _api.processGetDocumentInfoResponse(response);
}

void Penvora3::processGetDocumentPageResponse(QString& response)
{
    _api.processGetDocumentPageResponse(response);
}

// Brings back the answer to setPdfSignatureAppearanceEvent; without an open window it is dropped.
void Penvora3::processSetPdfSignatureAppearanceResponse(QString& response)
{
    _api.processSetPdfSignatureAppearanceResponse(response);
}

void Penvora3::processSignInitResponse(QString& response)
{
    _api.processSignInitResponse(response);
}

void Penvora3::processSignFinishResponse(QString& response)
{
    _api.processSignFinishResponse(response);
}

void Penvora3::bringToFront()
{
    _api.bringToFront();
}

void Penvora3::loadConfigurationEvent(QString configuration)
{
    _api.loadConfigurationEvent(configuration);
}

void Penvora3::saveConfigurationEvent(bool saved)
{
    _api.saveConfigurationEvent(saved);
}

bool Penvora3::isVisible()
{
    return _api.isVisible();
}

void Penvora3::intermediateSigningProcessFinishedEventHandler(bool, QString, QString)
{
    qInfo("Starting function %s", "intermediateSigningProcessFinishedEventHandler");
    // The arguments are not needed here: the host receives them through its own connection to the
    // same signal.
    _api.releaseWindow();
}

void Penvora3::terminate()
{
    // The shared flag behind this call is cleared when the next session starts, so until then
    // further calls emit nothing.
    if (_api.beginTermination())
        emit terminateSignal();
}

void Penvora3::rejectWaitDialogs()
{
    SigningApi::rejectWaitDialogs();
}

void Penvora3::rejectPinForm()
{
    SigningApi::rejectPinForm();
}

void Penvora3::rejectMsgBox()
{
    SigningApi::rejectMsgBox();
}

void Penvora3::rejectCloseDialog()
{
    SigningApi::rejectCloseDialog();
}

void Penvora3::rejectCertDialog()
{
    _api.rejectCertDialog();
}

void Penvora3::closePenvora()
{
    _api.closePenvora();
}
