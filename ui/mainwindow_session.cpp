/*
 * Runs the window's exchange with the host, from the first show to the close. Requests put up one
 * shared wait dialog, arm a timer that later offers a Cancel, and then call the protocol manager;
 * the host's answers come in through the process methods, which often start the next request. The
 * usual chain is proving data, document info, then a page, with the signature appearance requested
 * before the page when the document has a visible signature. Failures in answers pass through
 * handleAnswer(), and closeEvent() ends the protocol session.
 */
#include "ui/mainwindow.h"

#include "core/boundary.h"
#include "protocol/abstractcommunicationmanager.h"
#include "protocol/penvoraproperties.h"
#include "ui/certdialog.h"
#include "ui/closedialog.h"
#include "ui/mainwindow_shared.h"
#include "ui/msgbox.h"
#include "ui/pinform.h"
#include "ui/waitdialog.h"
#include "ui/widgets/titlebar.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QUnhandledException>

#include <memory>

// The signing window's session: its start, its requests and waits, the host's answers and asks, its close.

using mainwindow_detail::showUnhandledFailure;
using mainwindow_detail::translated;

// In milliseconds, so a wait lasts 30 seconds before it can be cancelled.
int MainWindow::_waitCancelDelayMs = 30000;

void MainWindow::afterWindowIsShown()
{
    atBoundary(Q_FUNC_INFO, [&] {
        // The window can be shown again later, but configuration and first request belong to the
        // first show alone. The configuration is asked for before any request goes out.
        if (_firstShow) {
            _firstShow = false;
            loadConfiguration();
            // With the document view visible, the answer to the proving data request selects the
            // document. Without it no such request is made, so the first document is selected here
            // if none is.
            if (ui->docViewGroup->isVisible())
                requestGetProvingData();
            else if (_documents.getCurrentDocIndex() < 0)
                ui->docsViewer->selectDocumentId(0);
            applyZoomMode();
        }
        if (ui->docsViewerScrollBar->minimum() == ui->docsViewerScrollBar->maximum())
            ui->docsViewerScrollBar->hide();
    });
}

// Reuses the dialog while one is up, so a chain of requests only changes its text. The tool strips
// are disabled once, when the dialog is created, and hideWaitDialog() enables them again. The
// dialog is opened with open(), which returns at once and lets the caller send its request.
void MainWindow::showWaitDialog(QString message)
{
    qInfo().noquote() << QStringLiteral("Show wait dialog with message: ") + message;
    if (!_waitDialog) {
        _waitDialog = new WaitDialog(this, ui->mainWindowWidget);
        _waitDialog->setWindowModality(Qt::ApplicationModal);
        connect(_waitDialog, SIGNAL(cancelOperation()), this, SLOT(signingCanceled()));
        disableToolStrips();
        _waitDialog->open();
    }
    _waitDialog->setOverlayVisible(true);
    // After an interruption the notice about it stays, and the messages of requests still running
    // do not replace it.
    if (!_signingInterrupted)
        _waitDialog->setText(message);
}

void MainWindow::showWaitDialogWithCancel(QString message)
{
    showWaitDialog(message);
    // The signing's own Cancel interrupts the batch.
    _waitCancelTimer.stop();
    _waitCancelCloses = false;
    _waitDialog->setCancelVisible(true);
}

// May be called when no dialog is up; the tool strips and the window are still activated. The
// timer is disarmed first, while the dialog whose Cancel it may have to reset still exists.
void MainWindow::hideWaitDialog()
{
    qInfo() << "Hide wait dialog";
    disarmWaitCancel();
    if (_waitDialog) {
        _waitDialog->setOverlayVisible(false);
        _waitDialog->close();
        delete _waitDialog;
        // The pointer must be cleared: showWaitDialog() and the delayed Cancel both take a
        // non-null pointer for a live dialog.
        _waitDialog = nullptr;
    }
    enableToolStrips();
    activateWindow();
    if (_documents.hasVisibleSignature())
        ui->graphicsViewer->updateCursor();
}

void MainWindow::signingCanceled()
{
    if (_waitCancelCloses) {
        // After the button's click has returned: the question's loop may end the wait dialog.
        QMetaObject::invokeMethod(this, &MainWindow::closeFromWait, Qt::QueuedConnection);
        return;
    }
    showWaitDialog(translated("SigningProcessInterrupt"));
    // Set only after the call above, since showWaitDialog() would otherwise refuse the
    // interruption notice.
    _signingInterrupted = true;
}

// Leaves a running timer alone, so requests that follow each other under one dialog count as one
// wait. If the info request goes out 10 seconds after the proving data request, Cancel is due 20
// seconds later, not 30.
void MainWindow::armWaitCancel()
{
    if (!_waitCancelTimer.isActive() && !_waitCancelCloses)
        _waitCancelTimer.start(_waitCancelDelayMs);
}

bool MainWindow::isBatch() const
{
    return _communicationManager && _communicationManager->signatureType == SignatureType::Batch;
}

void MainWindow::disarmWaitCancel()
{
    _waitCancelTimer.stop();
    // The exchange reads and clears the flag in one step. Only a Cancel that would have closed the
    // window is reset: a batch keeps the button for interrupting, any other signing loses it.
    if (std::exchange(_waitCancelCloses, false) && _waitDialog)
        _waitDialog->setCancelVisible(isBatch());
}

void MainWindow::offerWaitCancel()
{
    if (!_waitDialog)
        return;
    // A batch's own Cancel interrupts it; once that has been pressed, a server that stays silent lets
    // the next Cancel leave.
    if (isBatch() && !_signingInterrupted) {
        // Checks again after another full delay, for as long as the batch has not been
        // interrupted.
        _waitCancelTimer.start(_waitCancelDelayMs);
        return;
    }
    qInfo() << "The server has not answered for a while: the wait can be cancelled";
    _waitCancelCloses = true;
    _waitDialog->setCancelVisible(true);
}

void MainWindow::closeFromWait()
{
    atBoundary(Q_FUNC_INFO, [&] {
        // The answer may have come meanwhile.
        if (!_waitDialog || !_waitCancelCloses)
            return;
        qInfo() << "The wait was cancelled: the window closes";
        const NestedRun nested(this);
        // If closeClick() returns false the window stays, and so does the wait with its Cancel.
        if (closeClick())
            hideWaitDialog();
    });
}

// Starts the session's first exchange. Dialog and timer are set up before the manager is called,
// so an answer arriving during that call finds them in place to take down. A failure here also
// emits terminate(), because no document can be shown without this data; the later requests only
// report theirs and hide the wait.
void MainWindow::requestGetProvingData()
{
    qInfo() << "Request proving data";
    try {
        showWaitDialog(translated("PanelWaitTextForGetProvingData"));
        armWaitCancel();
        _communicationManager->requestGetProvingData();
    } catch (AppException& e) {
        const NestedRun nested(this);
        MsgBox::showError(this, translated("AppName"), e);
        hideWaitDialog();
        emit terminate();
    }
}

void MainWindow::requestGetDocumentInfo()
{
    qInfo() << "Requesting document info";
    try {
        showWaitDialog(translated("PanelWaitTextForGetDocumentInfo"));
        armWaitCancel();
        _communicationManager->requestGetDocumentInfo();
    } catch (AppException& e) {
        const NestedRun nested(this);
        MsgBox::showError(this, translated("AppName"), e);
        hideWaitDialog();
    }
}

// The page must already be the document's current one, as changePageTo() makes it, because the
// answer is cached under that number.
void MainWindow::requestGetDocumentPage(int page)
{
    qInfo().noquote() << QStringLiteral("Requesting document page number: ") + QString::number(page);
    try {
        showWaitDialog(translated("PanelWaitTextForGetDocumentPage").arg(page));
        armWaitCancel();
        _communicationManager->requestGetDocumentPage(page);
    } catch (AppException& e) {
        const NestedRun nested(this);
        MsgBox::showError(this, translated("AppName"), e);
        hideWaitDialog();
    }
}

void MainWindow::requestSetPdfSignatureAppearance(int page, PositionInPdfUserUnits position)
{
    qInfo() << "Requesting SetPdfSignatureAppearance";
    try {
        DocItem* doc = _documents.getCurrentDoc();
        // Page 0 is replaced by the current page in the message only; the manager still receives
        // 0.
        const int shown = page == 0 && doc ? doc->getCurrentPage() : page;
        showWaitDialog(translated("PanelWaitTextForGetDocumentPage").arg(shown));
        armWaitCancel();
        _communicationManager->requestSetPdfSignatureAppearance(page, position);
    } catch (AppException& e) {
        const NestedRun nested(this);
        MsgBox::showError(this, translated("AppName"), e);
        hideWaitDialog();
    }
}

// The owner is the first common name of the certificate's subject. It stays empty for a null
// certificate or one without a common name, which also clears the name shown before.
void MainWindow::updateWindowTitle(X509Certificate2Ultra certificate)
{
    qInfo() << "Updating title";
    QString owner;
    if (!certificate.isNull()) {
        const QStringList names = certificate.subjectInfo(QSslCertificate::CommonName);
        if (!names.isEmpty())
            owner = names.first();
    }
    qInfo().noquote() << QStringLiteral("New title: ") + translated("AppName") + QStringLiteral("<=>") + owner;
    if (_titleBar) {
        _titleBar->setPipeOwner1Text(translated("AppName"));
        _titleBar->setPipeOwner2Text(owner);
    }
}

// Shows a failure, emits terminate() and throws a copy on to the caller. Pass true for
// waitDialogHidden when the wait has been taken down already. Only the two exception types below
// are handled; others leave without a message.
template <typename Work>
void MainWindow::handleAnswer(bool waitDialogHidden, Work&& work)
{
    try {
        work();
    } catch (AppException& e) {
        if (!waitDialogHidden)
            hideWaitDialog();
        const NestedRun nested(this);
        MsgBox::showError(this, translated("AppName"), e);
        // The nested guard is still held here, so a deletion requested through deleteWhenIdle() in
        // response waits until the exception has left this block.
        emit terminate();
        throw AppException(e);
    } catch (QUnhandledException& e) {
        if (!waitDialogHidden)
            hideWaitDialog();
        const NestedRun nested(this);
        showUnhandledFailure(this, e);
        emit terminate();
        throw QUnhandledException(e);
    }
}

void MainWindow::processGetProvingDataResponse(QString& response)
{
    qInfo() << "Process proving data";
    handleAnswer(false, [&] {
        _communicationManager->processGetProvingData(response);
        ui->docsViewer->selectDocumentId(_selectedDocId);
        DocItem* doc = _documents.getCurrentDoc();
        // A viewable document goes on to its info or page under the same wait dialog. An
        // unviewable one requests nothing more, so no later answer would take the dialog down.
        if (doc && !doc->isViewable())
            hideWaitDialog();
    });
}

void MainWindow::processGetDocumentInfoResponse(QString& response)
{
    qInfo() << "Processing document info response";
    handleAnswer(false, [&] {
        const GetDocumentInfoResponse record = _communicationManager->processGetDocumentInfoResponse(response);
        DocItem* doc = _documents.getCurrentDoc();
        if (!doc)
            throw AppException(QStringLiteral("No current document"), PENVORA_SITE,
                               translated("GeneralExceptionMessage"));
        doc->setContentType(record.docInfo.contentType);
        doc->setTotalPages(record.docInfo.pages);
        // Must come before updateDocumentInfo(), which lists nothing for a document whose info is
        // not loaded; the page count above is likewise needed by changePageTo().
        doc->setInfoLoaded();
        hideWaitDialog();
        updateWindowTitle(_communicationManager->getServerCertificate());
        updateDocumentInfo();
        // With a visible signature the appearance is settled first, and its answer then loads the
        // page; otherwise page 1 is shown directly.
        if (doc->hasVisibleSignature())
            requestSetPdfSignatureAppearance(0, PositionInPdfUserUnits{});
        else
            changePageTo(1, false);
    });
}

// Takes the wait down before the work starts, hence the true passed to handleAnswer(). The image
// is cached under the document's current page and shown from the cache.
void MainWindow::processGetDocumentPageResponse(QString& response)
{
    qInfo() << "Processing document page response";
    hideWaitDialog();
    handleAnswer(true, [&] {
        const GetDocumentPageResponse record = _communicationManager->processGetDocumentPageResponse(response);
        auto image = std::make_unique<QImage>(QImage::fromData(record.page.data));
        // fromData() reports bytes it cannot read as an image by a null image, not by an
        // exception.
        if (image->isNull())
            throw AppException(translated("InvalidPageImage"), PENVORA_SITE, QString());
        DocItem* doc = _documents.getCurrentDoc();
        const PageImageKey key{doc->getDocId(), doc->getCurrentPage()};
        _pageCache.insert(key, image, _documents.hasVisibleSignature());
        if (QImage* shown = _pageCache.object(key))
            showPageImage(shown);
    });
}

void MainWindow::processSetPdfSignatureAppearanceResponse(QString& response)
{
    qInfo() << "Processing SetPdfSignatureAppearance response";
    handleAnswer(false, [&] {
        _communicationManager->processSetPdfSignatureAppearanceResponse(response);
        DocItem* doc = _documents.getCurrentDoc();
        // Forced, because a cached image of this page was made before the appearance changed.
        if (doc)
            changePageTo(doc->getCurrentPage(), true);
    });
}

bool MainWindow::close()
{
    // Set before QWidget::close(), whose close event reads it to skip the question.
    _closedByHost = true;
    // The host's close asks nothing: a close question, PIN form or certificate choice still open ends
    // with it (the termination chain has ended them before).
    if (CloseDialog::_instance && CloseDialog::_instance->isVisible())
        CloseDialog::terminate();
    if (PinForm::_instance && PinForm::_instance->isVisible())
        PinForm::rejectOpened();
    if (_certDialog && _certDialog->isVisible())
        rejectCertDialog();
    return QWidget::close();
}

// The event is ignored at the start and accepted only by QWidget::closeEvent() at the end, so a
// declined question or a failure in between leaves the window open. The question is skipped for
// view-only sessions, after a successful signing and when the host asked for the close.
void MainWindow::closeEvent(QCloseEvent* event)
{
    qInfo() << "Close event called";
    event->ignore();
    atBoundary(Q_FUNC_INFO, [&] {
        const NestedRun nested(this);
        if (!_properties->isViewOnly() && !_signedOk && !_closedByHost
            && !CloseDialog::askToClose(this, ui->mainWindowWidget))
            return;
        // Raised before the manager finishes, so a signing task still running finds the session
        // ended and stays silent.
        _sessionEnded->store(true);
        _communicationManager->finishSigning(_signedOk);
        QWidget::closeEvent(event);
    });
}

void MainWindow::bringToFront()
{
    PinForm::activate(false);
    MsgBox::activate(false);
    // A window that is not minimised is minimised first, so that restoring it is a real change of
    // state and not a request with no effect.
    if (!(windowState() & Qt::WindowMinimized))
        setWindowState((windowState() & ~Qt::WindowActive) | Qt::WindowMinimized);
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
    // The message box and the PIN form are activated again only after the window has been raised,
    // in the reverse order of their deactivation.
    MsgBox::activate(true);
    PinForm::activate(true);
}

void MainWindow::rejectCertDialog()
{
    // Nothing happens when there is no certificate dialog, so callers need not check for one.
    if (_certDialog)
        _certDialog->reject();
}
