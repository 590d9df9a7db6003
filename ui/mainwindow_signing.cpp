/*
 * Takes the user from the Sign button to signed documents in a chain of steps, each started by a
 * user action, a reply or the end of a pool task. Visible signatures are placed first if there are
 * any, then the certificate dialog leads to a sign-init request. Its reply starts a token task on
 * the thread pool, and the hex signature the task returns goes out in a sign-finish request. The
 * reply to that either begins the next unsigned document with the same certificate or unloads the
 * store and ends the window. The wait dialog spans the whole chain, so each way out of it has to
 * hide that dialog.
 */
#include "ui/mainwindow.h"

#include "core/boundary.h"
#include "core/pkcs11certstore.h"
#include "core/pkcs11signaturegenerator.h"
#include "core/terminationrequested.h"
#include "protocol/abstractcommunicationmanager.h"
#include "protocol/penvoraproperties.h"
#include "ui/certdialog.h"
#include "ui/mainwindow_shared.h"
#include "ui/msgbox.h"
#include "ui/msgboxlauncher.h"
#include "ui/waitdialog.h"
#include "ui_mainwindow.h"

#include <QPointer>
#include <QPromise>
#include <QScopeGuard>
#include <QThreadPool>
#include <QUnhandledException>

#include <openssl/crypto.h>

#include <memory>

// The signing window's signing: the Sign button, the visible signatures, the certificate, the token's signing task.

using mainwindow_detail::showUnhandledFailure;
using mainwindow_detail::translated;
using mainwindow_detail::whatText;

// Without visible signatures the press goes straight to the certificate dialog. Otherwise it only
// opens the drawing phase, and the dialog follows later from onVisualSignatureNextClicked, once
// that finds no other document to visit.
void MainWindow::on_btnSign_clicked()
{
    atBoundary(Q_FUNC_INFO, [&] {
        if (!_documents.hasVisibleSignature()) {
            qDebug() << "Sign button activates the cert dialog";
            showCertDialog();
            return;
        }
        qDebug() << "Sign button activates visual signature drawing";
        // Stays off during the drawing phase; onVisualSignatureNextClicked turns it on again after
        // the certificate dialog has run.
        ui->btnSign->setEnabled(false);
        bool changed = false;
        for (DocItem* doc : _documents.getDocs()) {
            VisualSignature* signature = doc->getVisualSignature();
            // Only signatures still in the required state move on, so one that is already approved
            // keeps its state when the button is pressed again.
            if (signature->getState() == VisualSignatureState::required) {
                signature->setState(VisualSignatureState::readyToBeDrawn);
                changed = true;
            }
        }
        // The introduction appears only if this press made a signature drawable, so a later press
        // with nothing new to draw does not repeat it.
        if (changed) {
            const NestedRun nested(this);
            MsgBox::showInfoWithoutIcon(this, QString(), translated("VisualSignatureIntroduction"));
        }
        // Read after the box has closed, since its event loop may have changed the current
        // document. A current document that needs no signature sends the user on to one that does;
        // otherwise the user stays to draw here.
        DocItem* current = _documents.getCurrentDoc();
        if (current && current->getVisualSignature()->getState() == VisualSignatureState::notRequired)
            onVisualSignatureNextClicked();
    });
}

void MainWindow::onVisualSignatureApproveClicked()
{
    atBoundary(Q_FUNC_INFO, [&] {
        DocItem* doc = _documents.getCurrentDoc();
        if (!doc)
            return;
        VisualSignature* signature = doc->getVisualSignature();
        requestSetPdfSignatureAppearance(signature->getPage(), signature->toPdfUserUnits());
    });
}

// Removal uses the same request as approval, with page 0 and a default position in place of the
// drawn ones.
void MainWindow::onVisualSignatureRemoveClicked()
{
    atBoundary(Q_FUNC_INFO, [&] { requestSetPdfSignatureAppearance(0, PositionInPdfUserUnits{}); });
}

// Moves to a document whose signature is still open, or to the certificate dialog when there is no
// other one to visit.
void MainWindow::onVisualSignatureNextClicked()
{
    atBoundary(Q_FUNC_INFO, [&] {
        const int current = _documents.getCurrentDocIndex();
        const QList<DocItem*> docs = _documents.getDocs();
        int last = -1;
        int first = -1;
        // After the loop, last is the first open document behind the current one or, failing that,
        // the last open one up to it; first is the lowest open index. With 0, 2 and 4 open,
        // current 2 gives last 4 and the viewer goes to 4. With current 4, last is 4 itself, so
        // the target wraps round to first, which is 0. With nothing open both stay -1 and no
        // target is set.
        for (int i = 0; i < docs.size(); ++i) {
            const VisualSignatureState state = docs[i]->getVisualSignature()->getState();
            if (state == VisualSignatureState::notRequired || state == VisualSignatureState::approved)
                continue;
            last = i;
            if (first < 0)
                first = i;
            if (i > current)
                break;
        }
        int target = -1;
        if (last >= 0 && last != current)
            target = last;
        else if (last >= 0 && last == current && first != current)
            target = first;
        if (target >= 0) {
            ui->docsViewer->selectDocumentId(target);
            ui->graphicsViewer->updateCursor();
            return;
        }
        showCertDialog();
        DocItem* doc = _documents.getCurrentDoc();
        // The visual path left the Sign button disabled, so a user who cancelled the certificate
        // dialog needs it back to try again.
        if (doc && doc->getVisualSignature()->getState() == VisualSignatureState::notRequired)
            ui->btnSign->setEnabled(true);
    });
}

// Runs the certificate dialog and, if it is accepted with a certificate, starts the signing. The
// member _certDialog points to the dialog only while it runs; the local unique_ptr is the owner.
void MainWindow::showCertDialog()
{
    _certDialog = new CertDialog(this, ui->mainWindowWidget, _properties->getSigningCertificateStores(),
                                 _properties->getFilterOnlyValidCerts(), _properties->getFilterOnlyQualifiedCerts(),
                                 _communicationManager->signatureType, _configuration);
    // The direct connection runs updateConfiguration inside the emit, so its work is finished
    // before the dialog's code goes on.
    connect(_certDialog, SIGNAL(configurationSet()), this, SLOT(updateConfiguration()), Qt::DirectConnection);
    // The host may end the session while the dialog runs; the dialog goes with this scope either way.
    const std::unique_ptr<CertDialog> dialog(_certDialog);
    const NestedRun nested(this);
    const int result = dialog->exec();
    // Has to be fetched before the dialog is destroyed at the end of this scope.
    Pkcs11CertStore* store = dialog->getCertStore();
    _certDialog = nullptr;
    if (result == QDialog::Accepted) {
        qInfo() << "Cert dialog confirmed";
        if (_certificate.isNull())
            return;
        // The store stays loaded from here on because the pool task signs with it.
        // processSignFinishResponse unloads it after the last document, while a cancelled dialog
        // unloads it at once.
        _selectedStore = store;
        requestSignInit(QString::fromUtf8(_certificate.toPem()));
    } else if (store) {
        qInfo() << "Cert dialog cancelled";
        store->unloadLibrary();
    }
}

// Called for the first document and again for each further one of a batch. An AppException ends
// here in a message box and does not reach the caller.
void MainWindow::requestSignInit(const QString& certificate)
{
    qInfo() << "Requesting sign init";
    try {
        // Sent before the wait dialog is touched, so a request that throws never opens one. In a
        // batch the dialog of the previous document may still be up, which is why the handler
        // hides it too.
        _communicationManager->requestSignInit(certificate);
        if (isBatch())
            showWaitDialogWithCancel(translated("PanelWaitTextForSignInitDoc")
                                         .arg(_documents.getSigningDocNumber())
                                         .arg(_documents.getDocs().size()));
        else
            showWaitDialog(translated("PanelWaitTextForSignInit"));
        armWaitCancel();
    } catch (AppException& e) {
        const NestedRun nested(this);
        MsgBox::showError(this, translated("AppName"), e);
        hideWaitDialog();
    }
}

namespace {

// What the signing task works with: its own copies, so that nothing it reads changes or goes while
// it runs on the pool.
struct SigningJob
{
    // Shared ownership keeps the manager alive until the task is done, even if the window lets go
    // of it first.
    std::shared_ptr<AbstractCommunicationManager> manager;
    Pkcs11CertStore* store = nullptr;
    QString tokenLabel;
    QString tokenSerial;
    X509Certificate2Ultra certificate;
    QString response;
    // Turns null by itself if the widget is destroyed while the task runs.
    QPointer<QWidget> boxParent;
    // The same flag the window holds, not a copy of its value: a session that ends after the task
    // was queued is still noticed. It is atomic because two threads use it.
    std::shared_ptr<const std::atomic<bool>> sessionEnded;
};

// Runs on a pool thread and returns the signature as hex, or an empty string when there is none to
// send. AppExceptions are reported here; other exceptions pass to the lambda in
// processSignInitResponse.
QString signHashWorker(const SigningJob& job)
{
    try {
        const SignInitResponse record = job.manager->processSignInitResponse(job.response);
        if (!job.store)
            throw AppException(QStringLiteral("No certificate store is selected"), PENVORA_SITE,
                               translated("GeneralExceptionMessage"));
        // The host has closed the window meanwhile: its signature could reach nobody, so the user is
        // not asked for a PIN.
        if (job.sessionEnded->load()) {
            qInfo() << "The session has ended before the signing: nothing is signed";
            return QString();
        }
        Pkcs11SignatureGenerator* generator =
            job.store->getSignatureGenerator(job.tokenLabel, job.tokenSerial, job.certificate);
        const QByteArray signature =
            generator->signHash(record.signInitOutput.dataToSign, record.signInitOutput.signatureAlgorithmOid);
        // Two lower-case digits per byte: the bytes 0A FF become "0aff".
        return QString::fromLatin1(signature.toHex());
    } catch (const AppException& e) {
        qWarning().noquote() << e.getDetails(true);
        // A task cut off by the end of its session shows nothing, also once a next session has started.
        if (!terminationRequested && !job.sessionEnded->load()) {
            // Widgets may be used only on the GUI thread, so the worker goes through the launcher
            // instead of calling MsgBox itself.
            MsgBoxLauncher launcher(job.boxParent);
            launcher.showError(translated("AppName"), e);
        }
        return QString();
    }
}

}

// Copies what the task needs on the GUI thread, queues the task and returns at once. The result
// comes back through _signingWatcher.
void MainWindow::processSignInitResponse(const QString& response)
{
    qInfo() << "Processing sign init response";
    // The token's work is no wait for the server.
    disarmWaitCancel();
    SigningJob job;
    job.manager = _managerHandle;
    job.store = _selectedStore;
    job.tokenLabel = _configuration.pkcs11TokenLabel;
    job.tokenSerial = _configuration.pkcs11TokenSerial;
    job.certificate = _certificate;
    job.response = response;
    // While the wait dialog is up it is the parent, so that an error box belongs to it and not to
    // the window behind.
    job.boxParent = _waitDialog ? static_cast<QWidget*>(_waitDialog) : this;
    job.sessionEnded = _sessionEnded;
    // A QPromise can be moved but not copied, while a callable kept in a std::function must be
    // copyable; the shared pointer satisfies both.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    _signingWatcher.setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, job = std::move(job)] {
        // An exception must not leave the pool task. One caught here adds no result, which is how
        // signingTaskFinished recognises the case.
        try {
            promise->addResult(signHashWorker(job));
        } catch (const std::exception& e) {
            qCritical().noquote() << QStringLiteral("The signing task failed: ") + whatText(e);
        } catch (...) {
            qCritical() << "The signing task failed with an unknown error";
        }
        // The module and Qt leave OpenSSL state on this pool thread, which Qt never joins.
        OPENSSL_thread_stop();
        // Outside the try block, so the future finishes after a failure as well, and after the
        // OpenSSL cleanup of this thread.
        promise->finish();
    });
}

// An empty signature means the worker has already reported its error or found the session ended,
// so only the wait is left to close.
void MainWindow::on_signInitAsyncFinish(int index)
{
    atBoundary(Q_FUNC_INFO, [&] {
        const QString signature = _signingWatcher.resultAt(index);
        // After the end of the session no request goes to the host, whatever session it runs now.
        if (signature.isEmpty() || terminationRequested || _sessionEnded->load()) {
            hideWaitDialog();
            return;
        }
        requestSignFinish(signature);
    });
}

// An empty string still counts as a result and is handled by on_signInitAsyncFinish; only a task
// that added nothing at all is dealt with here.
void MainWindow::signingTaskFinished()
{
    // A task that left with an error of another kind brings no signature; the wait ends here.
    if (_signingWatcher.future().resultCount() == 0)
        atBoundary(Q_FUNC_INFO, [&] { hideWaitDialog(); });
}

void MainWindow::requestSignFinish(const QString& signature)
{
    qInfo() << "Requesting sign finish";
    try {
        _communicationManager->requestSignFinish(signature);
        // processSignInitResponse disarmed the cancelling for the token's work; now that the
        // request is out, there is a reply to wait for again.
        armWaitCancel();
    } catch (AppException& e) {
        const NestedRun nested(this);
        MsgBox::showError(this, translated("AppName"), e);
        hideWaitDialog();
    }
}

// Ends one document's signing and decides between the next document, success and failure.
void MainWindow::processSignFinishResponse(const QString& response)
{
    qInfo() << "Processing sign finish response";
    disableToolStrips();
    // Taken on entry for the handlers below: an interruption known by then leaves the window open
    // after the error, while one that arrives during the processing does not.
    const bool interrupted = _signingInterrupted;
    // Clears the flag on every way out, including the rethrows, so that it cannot cancel a later
    // signing.
    const auto clearInterruption = qScopeGuard([this] { _signingInterrupted = false; });
    try {
        _communicationManager->processSignFinishResponse(response);
        if (_documents.getNextUnsignedDoc()) {
            // Checked only when another document follows: an interruption that comes with the last
            // one no longer stops anything. The exception is caught below and shown like any
            // other.
            if (_signingInterrupted)
                throw AppException(translated("OperationCanceled"), PENVORA_SITE, QString());
            requestSignInit(QString::fromUtf8(_certificate.toPem()));
            return;
        }
        if (isBatch() && _selectedStore) {
            // Read while the store is still loaded, before unloadLibrary below.
            _configuration.savePinOption = _selectedStore->getSavePinOption();
            saveConfiguration();
        }
        if (_selectedStore)
            _selectedStore->unloadLibrary();
        hideWaitDialog();
        if (_properties->getShowSuccessDialog()) {
            const NestedRun nested(this);
            MsgBox::showSuccess(this, translated("AppName"),
                                translated(_documents.getDocs().size() == 1 ? "SigningSuccessfulDialogText"
                                                                            : "SigningSuccessfulDialogTextMultiDoc"));
        }
        // Set before the signal, so that directly connected receivers already see the success.
        _signedOk = true;
        emit terminate();
    } catch (AppException& e) {
        hideWaitDialog();
        const NestedRun nested(this);
        MsgBox::showError(this, translated("AppName"), e);
        // An uninterrupted failure closes the window and also goes on to the caller as a copy; an
        // interrupted one ends with the box.
        if (!interrupted) {
            emit terminate();
            throw AppException(e);
        }
    } catch (QUnhandledException& e) {
        hideWaitDialog();
        const NestedRun nested(this);
        showUnhandledFailure(this, e);
        if (!interrupted) {
            emit terminate();
            throw QUnhandledException(e);
        }
    }
}
