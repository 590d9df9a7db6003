/*
 * Gives one SigningApi object the face of a QObject with signals and slots: settings, document
 * commands and server responses are passed on to _api. The object itself adds the emission of
 * terminateSignal, some log lines and the clean-up in its destructor.
 */
#include "api/penvora.h"

// receivers is a protected member of QObject, so _api gets it as a callback to ask whether a
// signal is connected.
Penvora::Penvora() : _api(this, 1, [this](const char* signal) { return receivers(signal) > 0; })
{
    _api.connectTerminationChain();
}

Penvora::~Penvora()
{
    terminate();
    // Also when a termination elsewhere left the flag set.
    _api.closePenvora();
}

void Penvora::setFilterOnlyValidCerts(bool value)
{
    _api.setFilterOnlyValidCerts(value);
}

void Penvora::setFilterOnlyQualifiedCerts(bool value)
{
    _api.setFilterOnlyQualifiedCerts(value);
}

void Penvora::setPageCacheSize(int value)
{
    _api.setPageCacheSize(value);
}

void Penvora::setSigningCertificateStores(QString stores)
{
    _api.setSigningCertificateStores(stores);
}

void Penvora::signDocument()
{
    _api.signDocument();
}

void Penvora::viewDocument()
{
    _api.viewDocument();
}

void Penvora::setupAndViewForm()
{
    _api.setupAndViewForm();
}

void Penvora::processGetDocumentInfoResponse(QString& response)
{
    _api.processGetDocumentInfoResponse(response);
}

void Penvora::processGetDocumentPageResponse(QString& response)
{
    _api.processGetDocumentPageResponse(response);
}

void Penvora::processSignInitResponse(QString& response)
{
    _api.processSignInitResponse(response);
}

void Penvora::processSignFinishResponse(QString& response)
{
    _api.processSignFinishResponse(response);
}

// The window is released after success and failure alike.
void Penvora::intermediateSigningProcessFinishedEventHandler(bool)
{
    qInfo("Starting function %s", "intermediateSigningProcessFinishedEventHandler");
    _api.releaseWindow();
}

// beginTermination decides: when it returns false, no signal is sent.
void Penvora::terminate()
{
    if (_api.beginTermination())
        emit terminateSignal();
}

// Called on the class and not on _api, so it is not bound to this object; rejectMsgBox and
// rejectCloseDialog do the same, rejectCertDialog does not.
void Penvora::rejectPinForm()
{
    qInfo() << "Starting function rejectPinForm";
    SigningApi::rejectPinForm();
}

void Penvora::rejectMsgBox()
{
    qInfo() << "Starting function rejectMsgBox";
    SigningApi::rejectMsgBox();
}

void Penvora::rejectCloseDialog()
{
    qInfo() << "Starting function rejectCloseDialog";
    SigningApi::rejectCloseDialog();
}

void Penvora::rejectCertDialog()
{
    qInfo() << "Starting function rejectCertDialog";
    _api.rejectCertDialog();
}

void Penvora::closePenvora()
{
    qInfo("Starting function %s", "closePenvora");
    _api.closePenvora();
}

void Penvora::setLanguage(QString language)
{
    _api.setLanguage(language);
}

void Penvora::bringToFront()
{
    _api.bringToFront();
}

bool Penvora::isVisible()
{
    return _api.isVisible();
}

// Overloads the signal of the same name, which takes no argument, so a connect by member pointer
// must pick one of the two.
void Penvora::loadConfigurationEvent(QString configuration)
{
    _api.loadConfigurationEvent(configuration);
}

void Penvora::saveConfigurationEvent(bool saved)
{
    _api.saveConfigurationEvent(saved);
}
