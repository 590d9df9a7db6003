#include "api/penvora3.h"

#include "ui/closedialog.h"
#include "ui/mainwindow.h"
#include "ui/msgbox.h"
#include "ui/pinform.h"
#include "ui/waitdialog.h"

namespace {
constexpr int generation = 3;
}

Penvora3::Penvora3() : _api(this, [this](const char* signal) { return receivers(signal) > 0; })
{
    // Hosts queue the placement request, which needs the type known by this name.
    qRegisterMetaType<PositionInPdfUserUnits>("PositionInPdfUserUnits");
    connect(this, SIGNAL(terminateSignal()), this, SLOT(rejectWaitDialogs()));
    connect(this, SIGNAL(terminateSignal()), this, SLOT(rejectPinForm()));
    connect(this, SIGNAL(terminateSignal()), this, SLOT(rejectMsgBox()));
    connect(this, SIGNAL(terminateSignal()), this, SLOT(rejectCloseDialog()));
    connect(this, SIGNAL(terminateSignal()), this, SLOT(rejectCertDialog()));
    connect(this, SIGNAL(terminateSignal()), this, SLOT(closePenvora()));
}

Penvora3::~Penvora3()
{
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
    _api.signDocument(generation, sessionId, documents, signatureType, selectedDocId);
}

void Penvora3::viewDocument(QString& sessionId, QString& documents, QString& selectedDocId)
{
    _api.viewDocument(generation, sessionId, documents, selectedDocId);
}

void Penvora3::setupAndViewForm(QString& sessionId, QString& documents, QString& selectedDocId,
                                SignatureType signatureType)
{
    _api.setupAndViewForm(generation, sessionId, documents, selectedDocId, signatureType);
}

void Penvora3::processGetProvingDataResponse(QString& response)
{
    _api.forward("processGetProvingDataResponse",
                 [&](MainWindow* window) { window->processGetProvingDataResponse(response); });
}

void Penvora3::processGetDocumentInfoResponse(QString& response)
{
    _api.forward("processGetDocumentInfoResponse",
                 [&](MainWindow* window) { window->processGetDocumentInfoResponse(response); });
}

void Penvora3::processGetDocumentPageResponse(QString& response)
{
    _api.forward("processGetDocumentPageResponse",
                 [&](MainWindow* window) { window->processGetDocumentPageResponse(response); });
}

void Penvora3::processSetPdfSignatureAppearanceResponse(QString& response)
{
    _api.forward("processSetPdfSignatureAppearanceResponse",
                 [&](MainWindow* window) { window->processSetPdfSignatureAppearanceResponse(response); });
}

void Penvora3::processSignInitResponse(QString& response)
{
    _api.forward("processSignInitResponse", [&](MainWindow* window) { window->processSignInitResponse(response); });
}

void Penvora3::processSignFinishResponse(QString& response)
{
    _api.forward("processSignFinishResponse", [&](MainWindow* window) { window->processSignFinishResponse(response); });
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
    _api.releaseWindow();
}

void Penvora3::terminate()
{
    if (_api.beginTermination())
        emit terminateSignal();
}

void Penvora3::rejectWaitDialogs()
{
    WaitDialog::rejectAll();
}

void Penvora3::rejectPinForm()
{
    PinForm::rejectOpened();
}

void Penvora3::rejectMsgBox()
{
    MsgBox::setToTerminate(true);
}

void Penvora3::rejectCloseDialog()
{
    CloseDialog::terminate();
}

void Penvora3::rejectCertDialog()
{
    _api.rejectCertDialog();
}

void Penvora3::closePenvora()
{
    _api.closePenvora();
}
