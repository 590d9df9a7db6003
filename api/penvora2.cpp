#include "api/penvora2.h"

#include "ui/closedialog.h"
#include "ui/mainwindow.h"
#include "ui/msgbox.h"
#include "ui/pinform.h"
#include "ui/waitdialog.h"

namespace {
constexpr int generation = 2;
}

Penvora2::Penvora2() : _api(this, [this](const char* signal) { return receivers(signal) > 0; })
{
    connect(this, SIGNAL(terminateSignal()), this, SLOT(rejectWaitDialogs()));
    connect(this, SIGNAL(terminateSignal()), this, SLOT(rejectPinForm()));
    connect(this, SIGNAL(terminateSignal()), this, SLOT(rejectMsgBox()));
    connect(this, SIGNAL(terminateSignal()), this, SLOT(rejectCloseDialog()));
    connect(this, SIGNAL(terminateSignal()), this, SLOT(rejectCertDialog()));
    connect(this, SIGNAL(terminateSignal()), this, SLOT(closePenvora()));
}

Penvora2::~Penvora2()
{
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
    _api.signDocument(generation, sessionId, documents, signatureType, selectedDocId);
}

void Penvora2::viewDocument(QString& sessionId, QString& documents, QString& selectedDocId)
{
    _api.viewDocument(generation, sessionId, documents, selectedDocId);
}

void Penvora2::setupAndViewForm(QString& sessionId, QString& documents, QString& selectedDocId,
                                SignatureType signatureType)
{
    _api.setupAndViewForm(generation, sessionId, documents, selectedDocId, signatureType);
}

void Penvora2::processGetProvingDataResponse(QString& response)
{
    _api.forward("processGetProvingDataResponse",
                 [&](MainWindow* window) { window->processGetProvingDataResponse(response); });
}

void Penvora2::processGetDocumentInfoResponse(QString& response)
{
    _api.forward("processGetDocumentInfoResponse",
                 [&](MainWindow* window) { window->processGetDocumentInfoResponse(response); });
}

void Penvora2::processGetDocumentPageResponse(QString& response)
{
    _api.forward("processGetDocumentPageResponse",
                 [&](MainWindow* window) { window->processGetDocumentPageResponse(response); });
}

void Penvora2::processSignInitResponse(QString& response)
{
    _api.forward("processSignInitResponse", [&](MainWindow* window) { window->processSignInitResponse(response); });
}

void Penvora2::processSignFinishResponse(QString& response)
{
    _api.forward("processSignFinishResponse", [&](MainWindow* window) { window->processSignFinishResponse(response); });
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
    _api.releaseWindow();
}

void Penvora2::terminate()
{
    if (_api.beginTermination())
        emit terminateSignal();
}

void Penvora2::rejectWaitDialogs()
{
    WaitDialog::rejectAll();
}

void Penvora2::rejectPinForm()
{
    PinForm::rejectOpened();
}

void Penvora2::rejectMsgBox()
{
    MsgBox::setToTerminate(true);
}

void Penvora2::rejectCloseDialog()
{
    CloseDialog::terminate();
}

void Penvora2::rejectCertDialog()
{
    _api.rejectCertDialog();
}

void Penvora2::closePenvora()
{
    _api.closePenvora();
}
