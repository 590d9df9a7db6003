/*
 * Lets the user choose a PKCS#11 module and one of its certificates and records the choice in a
 * Configuration. Showing the window queues afterWindowIsShown(), which fills the store box;
 * activating a store starts a listing on a pool thread, and _listingWatcher brings the result back
 * to the GUI thread, where the certificate box is filled. _certificateLists runs parallel to
 * _containers, and the two selected indices point into both. The choice enters _configuration only
 * through the OK button, so after a cancel getConfiguration() still gives the values passed in.
 */
#include "ui/certdialog.h"

#include "core/appexception.h"
#include "core/boundary.h"
#include "core/certstorefactory.h"
#include "core/pathchecks.h"
#include "core/pkcs11certstore.h"
#include "core/x509certificate2ultra.h"
#include "ui/dialogplacement.h"
#include "ui/msgbox.h"
#include "ui/shadowmargin.h"
#include "protocol/uitheme.h"
#include "ui/themeicons.h"
#include "ui/waitdialog.h"
#include "ui/widgets/enteronbutton.h"
#include "ui/widgets/framelessframe.h"
#include "ui/widgets/titlebar.h"
#include "ui_certdialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <openssl/crypto.h>

#include <memory>

namespace {

// Pixels the details panel moves per animation step. A panel of 200 pixels opens in eight steps,
// the first at once and the others 30 ms apart.
constexpr int panelStep = 25;
constexpr int animationIntervalMs = 30;
// Joins the two parts of a row's text: store name and module path, or certificate name and issuer
// line.
const QString rowSeparator = QStringLiteral("///");

QIcon themeIcon(const char* name)
{
    return UiTheme::icon(UiTheme::path() + QLatin1Char('/') + QLatin1String(name));
}

QString firstCommonName(const QStringList& names)
{
    // A certificate need not carry a common name, and first() must not be called on an empty list.
    // Of several names the first is shown.
    return names.isEmpty() ? QObject::tr("Unknown") : names.first();
}

QString localTime(const QDateTime& time, const QString& format)
{
    return time.toLocalTime().toString(format);
}

void setStyleProperty(QWidget* widget, const char* name, const char* value)
{
    // Dynamic properties are there for style sheet selectors to match. The callers set them before
    // the widget is first shown, so the first styling already sees them.
    widget->setProperty(name, QString::fromLatin1(value));
}

}

QStringList certificateDetailLabels(bool translated)
{
    // The order is a contract with certificateDetailValues(): fillCertDetails() pairs labels and
    // values by index, so a change here needs the same change there.
    const char* const keys[] = {"CertFormCertSubject",   "CertFormCertIssuer",   "CertFormCertSerial",
                                "CertFormCertNotBefore", "CertFormCertNotAfter", "CertFormCertQualified",
                                "CertFormCertThumbprint"};
    QStringList labels;
    for (const char* key : keys)
        labels << (translated ? QObject::tr(key) : QString::fromLatin1(key));
    return labels;
}

QStringList certificateDetailValues(const QSslCertificate& certificate)
{
    const X509Certificate2Ultra ultra(certificate);
    const QString format = QStringLiteral("d. M. yyyy HH:mm:ss");
    // Seven values in the order of certificateDetailLabels(). The serial number loses its colons
    // and is put in capitals, so 01:af:3c is shown as 01AF3C.
    return {ultra.subjectDistinguishedName(),
            ultra.issuerDistinguishedName(),
            QString::fromLatin1(ultra.serialNumber()).toUpper().remove(QLatin1Char(':')),
            localTime(ultra.effectiveDate(), format),
            localTime(ultra.expiryDate(), format),
            ultra.isQualified() ? QObject::tr("CertFormTrue") : QObject::tr("CertFormFalse"),
            ultra.thumbprint()};
}

CertDialog::CertDialog(QWidget* parent, QWidget* overlayParent, QList<Pkcs11CertStore*> stores, bool onlyValid,
                       bool onlyQualified, SignatureType signatureType, Configuration configuration)
    : QDialog(parent), ui(new Ui::CertDialog), _stores(stores), _onlyValid(onlyValid), _onlyQualified(onlyQualified),
      _signatureType(signatureType), _configuration(configuration), _overlay(overlayParent), _errorLauncher(this)
{
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::FramelessWindowHint);
    ui->setupUi(this);
    EnterOnButton::install(this);
    initIcons();
    initTitleBar();

    // Measured after the title bar has been added, so that its height is included, and before any
    // detail row exists. animateDetails() adds the panel height to this value.
    _baseHeight = ui->frame->sizeHint().height();

    // Queued, so that the setup runs from the event loop after showEvent() has returned; it may
    // open a message box or close the dialog again.
    connect(this, &CertDialog::windowShown, this, &CertDialog::afterWindowIsShown,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    connect(this, &CertDialog::certSelected, ui->btnOk, &QPushButton::setEnabled);
    connect(this, &CertDialog::certSelected, ui->btnCertDetail, &QPushButton::setEnabled);
    // The watcher lives in the GUI thread and emits its signals there, so the direct connections
    // may touch widgets although the listing runs on a pool thread.
    connect(&_listingWatcher, &QFutureWatcherBase::started, this, &CertDialog::on_showWaitDialog, Qt::DirectConnection);
    connect(&_listingWatcher, &QFutureWatcherBase::resultReadyAt, this, &CertDialog::on_populateCertsFromStore);
    connect(&_listingWatcher, &QFutureWatcherBase::canceled, this, &CertDialog::on_closeWaitDialog,
            Qt::QueuedConnection);
    connect(&_listingWatcher, &QFutureWatcherBase::finished, this, &CertDialog::on_closeWaitDialog,
            Qt::DirectConnection);
    // Queued, so that the texts are shortened only after the resize or the building of the rows
    // that asked for it has returned.
    connect(this, &CertDialog::resizeLineEdits, this, &CertDialog::resizeLineEditsEvent, Qt::QueuedConnection);

    // With the details hidden and no panel height left, this one call sets the dialog to
    // _baseHeight and the panel to zero without starting a timer.
    animateDetails();
    // Without an overlay parent there is nothing to cover, and a parentless overlay would be a window.
    if (overlayParent)
        _overlay.show();
    if (parent)
        move(DialogPlacement::overParent(parent, width(), ui->frame->sizeHint().height()));
}

CertDialog::~CertDialog()
{
    delete ui;
}

QSize CertDialog::sizeHint() const
{
    return ui->frame->size();
}

void CertDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    activateWindow();
    // Each show event starts the setup again, which is why afterWindowIsShown() clears both boxes
    // before it fills them.
    emit windowShown();
}

void CertDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    emit resizeLineEdits();
}

Configuration CertDialog::getConfiguration() const
{
    return _configuration;
}

QSslCertificate CertDialog::getCertificate() const
{
    if (!hasSelection())
        return QSslCertificate();
    return _certificateLists.at(_selectedContainer).at(_selectedCertificate);
}

Pkcs11CertStore* CertDialog::getCertStore() const
{
    // While a listing runs, the pool thread is using the store, so callers get null and must be
    // ready for it.
    return _listingWatcher.isRunning() ? nullptr : _currentStore;
}

bool CertDialog::hasSelection() const
{
    // These checks guard the unchecked at() calls in getCertificate() and setConfiguration(). The
    // container index is tested against both lists, because one method reads _certificateLists and
    // the other also _containers.
    return _selectedContainer >= 0 && _selectedContainer < _certificateLists.size()
           && _selectedContainer < _containers.size() && _selectedCertificate >= 0
           && _selectedCertificate < _certificateLists.at(_selectedContainer).size();
}

void CertDialog::initIcons()
{
    ui->btnReload->setIcon(themeIcon("reload"));
    ui->btnCertDetail->setIcon(themeIcon("info"));
}

void CertDialog::initTitleBar()
{
    // A second call would add another title bar and replace the frame helper.
    if (_titleBar)
        return;
    ShadowMargin::apply(this, ui->mainWindowWidget, ui->frame);
    _titleBar = new TitleBar(ui->frame);
    _titleBar->setVisibleElements(TitleBar::CloseBtn);
    connect(_titleBar, &TitleBar::moveVectorEvent, this, &CertDialog::dragTitleBar);
    connect(_titleBar, &TitleBar::closeBtnClicked, this, &CertDialog::reject);
    ui->titleBarLayout->addWidget(_titleBar);
    _frame = std::make_unique<FramelessFrame>(this, ui->frame, ui->mainWindowWidget,
                                              FramelessFrame::Options{FramelessFrame::Borders::LeftAndRight,
                                                                      FramelessFrame::MovingPointer::Truncated,
                                                                      FramelessFrame::DragRounding::Vector});
    _frame->attach(_titleBar);
    _titleBar->setFixedHeight(40);
}

Pkcs11CertStore* CertDialog::getSelectedStore() const
{
    // The row data tells the kinds of rows apart. Positive values are the store's position plus
    // one, so 2 means _stores.at(1); negative values mark rows for choosing a module file. Those,
    // and a box without a current row, give null.
    bool isInt = false;
    const int data = ui->cmbStore->currentData(Qt::UserRole).toInt(&isInt);
    if (!isInt || data < 1 || data > _stores.size())
        return nullptr;
    return _stores.at(data - 1);
}

int CertDialog::storeRow(int data) const
{
    return ui->cmbStore->findData(data, Qt::UserRole, Qt::MatchExactly);
}

QString CertDialog::storeRowText(const Pkcs11CertStore* store) const
{
    return store->getName() + rowSeparator + QDir::toNativeSeparators(store->getLibraryPath());
}

void CertDialog::afterWindowIsShown()
{
    atBoundary(Q_FUNC_INFO, [&] {
        qInfo() << "CertForm is shown and is setting up combobox of stores";
        ui->cmbCert->clearAll();
        setDetailsVisible(false);
        ui->cmbStore->clearAll();
        ui->cmbStore->setPlaceholder(themeIcon("cmbSelectItem"), QObject::tr("StoreComboBoxSelectStore"));
        // Reloading makes sense only with a store; on_cmbStore_activated() enables the button
        // again.
        ui->btnReload->setEnabled(false);
        emit certSelected(false);
        ui->cmbCert->setComboEnabled(false);

        if (_stores.isEmpty()) {
            MsgBox::showError(this, QObject::tr("AppName"), QObject::tr("UsableCertStoreNotPresent"));
            reject();
            return;
        }
        listStores();
    });
}

void CertDialog::listStores()
{
    const QIcon icon = themeIcon("cmbStore");
    const QString configured = _configuration.pkcs11Library;
    bool storeFound = false;
    // Each store adds a row with data i + 1, a row with data -i - 1, or both. With a fixed store
    // at 0 and a user-definable one at 1, the data are 1 and -2, and 2 comes before -2 if the
    // remembered module is taken.
    for (int i = 0; i < _stores.size(); ++i) {
        Pkcs11CertStore* store = _stores.at(i);
        qInfo().noquote() << QStringLiteral("CertStore name: ") + store->getName();
        if (!store->isPathDefinedByUser()) {
            qInfo() << "Cert store path is strictly defined";
            ui->cmbStore->addItem(icon, storeRowText(store), i + 1);
            // The first match wins, and the order of _stores decides: a user-definable store that
            // comes before a fixed one with the same path takes the remembered module for itself.
            if (!storeFound && !configured.isEmpty() && configured == store->getLibraryPath()) {
                qInfo() << "Found store from configuration";
                ui->cmbStore->setCurrentIndex(storeRow(i + 1));
                _currentStore = store;
                storeFound = true;
            }
            continue;
        }
        qInfo() << "Cert store can be changed";
        if (!storeFound && !configured.isEmpty()) {
            // The remembered path came from outside: only an existing module file is taken.
            if (isAbsoluteExistingPath(configured) && fileExists(configured)) {
                qInfo() << "Found store from configuration";
                store->setLibraryPath(configured);
                _currentStore = store;
                ui->cmbStore->addItem(icon, storeRowText(store), i + 1);
                ui->cmbStore->setCurrentIndex(storeRow(i + 1));
                storeFound = true;
            } else {
                qInfo().noquote() << QStringLiteral("Remembered module is not an existing file: ") + configured;
            }
        }
        // -i - 1 equals ~i, so on_cmbStore_activated() gets the position back with the same
        // operator: store 2 has data -3, and ~(-3) is 2.
        ui->cmbStore->addItem(icon, QObject::tr("StoreComboBoxDefineCustomStore"), -i - 1);
    }
    // The slot is called directly to start the listing for the remembered store. Its argument is
    // ignored, as it reads the data of the current row itself.
    if (storeFound)
        on_cmbStore_activated(-1);
    else
        ui->cmbStore->setCurrentIndex(-1);
}

void CertDialog::on_cmbStore_activated(int)
{
    atBoundary(Q_FUNC_INFO, [&] {
        // A running listing uses the module; it is unloaded by the next listing or with the store.
        if (_currentStore && !_listingWatcher.isRunning())
            _currentStore->unloadLibrary();
        const int data = ui->cmbStore->currentData(Qt::UserRole).toInt();
        qInfo().noquote() << QStringLiteral("ComboStore was activated. Index: ") + QString::number(data);
        ui->cmbCert->clearAll();
        setDetailsVisible(false);
        if (data < 0)
            chooseCustomModule(~data, data);
        // Read again from the box, because chooseCustomModule() may have moved the current row.
        // After a cancelled file dialog this is null, and the reload below stops early.
        _currentStore = getSelectedStore();
        ui->btnReload->setEnabled(true);
        on_btnReload_clicked();
    });
}

// The module row of the user-definable store at storePosition: the store's own row, found by its
// data, takes the chosen file; without one, the module row makes way for the store's row and a new
// module row.
void CertDialog::chooseCustomModule(int storePosition, int moduleRowData)
{
    qInfo() << "Custom store is setting up";
    const QString fileName = QFileDialog::getOpenFileName(this, QObject::tr("CertFormOpenFileDialogTitle"), QString(),
                                                          QObject::tr("AllFiles"));
    // value() gives null for a position outside the list, where at() would assert.
    Pkcs11CertStore* store = _stores.value(storePosition);
    const QString rowText = store ? store->getName() + rowSeparator + QDir::toNativeSeparators(fileName) : QString();
    const int ownRow = storeRow(storePosition + 1);
    if (ownRow >= 0) {
        ui->cmbStore->setCurrentIndex(ownRow);
        if (!fileName.isEmpty() && store->isPathDefinedByUser())
            ui->cmbStore->setItemText(ownRow, rowText);
    } else if (!fileName.isEmpty() && store) {
        // For store 1, whose module row has data -2 and stands at row 1: that row is removed, the
        // store's own row with data 2 takes its place, and a new module row follows at row 2. The
        // user can thus pick another file later.
        const int moduleRow = storeRow(moduleRowData);
        const QIcon icon = themeIcon("cmbStore");
        ui->cmbStore->removeItem(moduleRow);
        ui->cmbStore->insertItem(moduleRow, icon, rowText, storePosition + 1);
        ui->cmbStore->insertItem(moduleRow + 1, icon, QObject::tr("StoreComboBoxDefineCustomStore"), moduleRowData);
        ui->cmbStore->setCurrentIndex(moduleRow);
    }
    if (!fileName.isEmpty()) {
        // The current row is now the store's own, so this finds the store the file was chosen for.
        // The path must be set before the caller starts the listing.
        if (Pkcs11CertStore* selected = getSelectedStore())
            selected->setLibraryPath(fileName);
        return;
    }
    // A cancelled file dialog leaves no store selected, even if the store's own row was made
    // current above.
    _currentStore = nullptr;
    clearCertificates();
    ui->cmbCert->setComboEnabled(false);
    ui->cmbStore->setCurrentIndex(-1);
}

void CertDialog::clearCertificates()
{
    // The lists themselves stay filled; it is the two -1 values that make hasSelection() false.
    _selectedContainer = -1;
    _selectedCertificate = -1;
    ui->cmbCert->clearAll();
    setDetailsVisible(false);
}

void CertDialog::on_btnReload_clicked()
{
    qInfo() << "Refresh cert store button clicked";
    setDetailsVisible(false);
    emit certSelected(false);
    ui->cmbCert->clearAll();
    const bool running = _listingWatcher.isRunning();
    qInfo() << (running ? "Async refresh cert store is running" : "Async refresh cert store is not running");
    qInfo() << (_currentStore ? "Store is set" : "Store is not set");
    // A second listing would use the module at the same time as the first and replace the future
    // being watched.
    if (running || !_currentStore)
        return;

    // The task gets its own copies: the dialog may be gone before it ends.
    Pkcs11CertStore* store = _currentStore;
    const SignatureType signatureType = _signatureType;
    const bool savePinOption = _configuration.savePinOption;
    // A QPromise can only be moved; the shared pointer lets the task that holds it be copied.
    auto promise = std::make_shared<QPromise<CertListing>>();
    // Started here and not in the task, so that the wait dialog appears even while the task is
    // still queued for a free pool thread.
    promise->start();
    _listingWatcher.setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, store, signatureType, savePinOption] {
        // Anything but an AppException leaves the listing without a result.
        atBoundary(Q_FUNC_INFO, [&] { promise->addResult(refreshCertStore(store, signatureType, savePinOption)); });
        // The module and Qt leave OpenSSL state on this pool thread, which Qt never joins.
        OPENSSL_thread_stop();
        // Comes last, since from here on the listing no longer counts as running and the GUI
        // thread may use or unload the store again. It also closes the wait dialog when no result
        // was added.
        promise->finish();
    });
}

CertListing CertDialog::refreshCertStore(Pkcs11CertStore* store, SignatureType signatureType, bool savePinOption)
{
    qInfo().noquote() << QStringLiteral("Reloading cert store ") + store->getName();
    CertListing listing;
    // A store without a module path gives an empty listing, and the store is not asked for
    // containers.
    if (store->getLibraryPath().isEmpty())
        return listing;
    try {
        store->setSignatureType(signatureType);
        store->setSavePinOption(savePinOption);
        listing.containers = store->getContainers();
    } catch (const AppException& e) {
        qWarning().noquote() << e.getDetails(true);
        listing.failed = true;
        listing.errorDetails = e.getDetails(true);
    }
    return listing;
}

void CertDialog::on_showWaitDialog()
{
    showWaitDialog(QObject::tr("PanelWaitTextForCertStoreReading"));
}

void CertDialog::showWaitDialog(const QString& text)
{
    qInfo().noquote() << QStringLiteral("Show wait dialog with message: ") + text;
    delete _waitDialog;
    _waitDialog = new WaitDialog(this, nullptr);
    _waitDialog->setWindowModality(Qt::ApplicationModal);
    _waitDialog->setText(text);
    // open() returns at once, unlike exec(), so the slot ends and the listing's signals keep
    // arriving.
    _waitDialog->open();
}

void CertDialog::on_closeWaitDialog()
{
    qInfo() << "Hide wait dialog";
    // Several paths lead here for one listing, for example a failed result followed by the
    // finished signal, so a dialog already gone is normal.
    if (!_waitDialog)
        return;
    _waitDialog->close();
    delete _waitDialog;
    _waitDialog = nullptr;
}

void CertDialog::on_populateCertsFromStore(int index)
{
    atBoundary(Q_FUNC_INFO, [&] {
        const CertListing listing = _listingWatcher.future().resultAt(index);
        if (listing.failed) {
            // Closed before the error box appears, so that the box does not have to compete with a
            // modal wait dialog.
            on_closeWaitDialog();
            // From the GUI thread the launcher returns at once; its box opens from the event loop.
            _errorLauncher.showErrorWithDetails(QObject::tr("AppName"), QObject::tr("CertFormCertificateListingError"),
                                                listing.errorDetails);
        }
        // Also runs after a failure: the containers are then empty, which clears the certificates
        // of the previous listing and shows the message for a missing token.
        populateCertsFromStore(listing.containers);
    });
}

void CertDialog::populateCertsFromStore(QList<Pkcs11CertContainer> containers)
{
    qInfo() << "Populating tree view of cert containers";
    _certificateLists.clear();
    _containers = containers;
    _selectedContainer = -1;
    _selectedCertificate = -1;
    ui->cmbCert->clearAll();
    setDetailsVisible(false);

    std::unique_ptr<X509Certificate2Ultra> remembered;
    if (!_configuration.signingCertificate.isNull())
        remembered = std::make_unique<X509Certificate2Ultra>(_configuration.signingCertificate, QSsl::Der);
    const QIcon icon = themeIcon("cmbCertificate");
    int preselected = -1;
    int row = 0;
    for (const Pkcs11CertContainer& container : std::as_const(_containers)) {
        // Every container gets a list, even if all its certificates are filtered out below. That
        // keeps list k matched to container k, on which getCertificate() and setConfiguration()
        // rely.
        _certificateLists.append(QList<QSslCertificate>());
        for (const X509Certificate2Ultra& certificate : container.getCertificates()) {
            // Certificates of authorities are always left out; validity in time and qualification
            // count only when the caller asked for them.
            if ((_onlyValid && !certificate.isTimeValid()) || (_onlyQualified && !certificate.isQualified())
                || certificate.isCA())
                continue;
            _certificateLists.last().append(certificate);
            ui->cmbCert->addItem(icon, getCertMainText(certificate) + rowSeparator + getCertSubText(certificate), row);
            // A certificate is preselected if its thumbprint matches the remembered digest or if
            // it equals the remembered certificate. With several matches the last one wins.
            if (certificate.thumbprint() == _configuration.signingCertificateDigest)
                preselected = row;
            else if (remembered && remembered->equals(certificate))
                preselected = row;
            ++row;
        }
    }

    if (ui->cmbCert->count() > 0) {
        // The lists must be complete by now, because on_cmbCert_currentIndexChanged() turns the
        // row into a container and a certificate.
        ui->cmbCert->setCurrentIndex(preselected);
        ui->cmbCert->setComboEnabled(true);
        if (preselected >= 0) {
            qInfo().noquote() << QStringLiteral("Certificate with index of ") + QString::number(preselected)
                                     + QStringLiteral(" was selected.");
            emit certSelected(true);
        } else {
            ui->cmbCert->setPlaceholder(themeIcon("cmbSelectItem"), QObject::tr("CertComboBoxSelectCert"));
        }
        return;
    }
    ui->cmbCert->setComboEnabled(false);
    // No container at all means no token was found; containers without a row mean that no
    // certificate passed the filter.
    ui->cmbCert->setPlaceholder(themeIcon("cmbStop"), _containers.isEmpty()
                                                          ? QObject::tr("CertComboBoxCertListEmptyNoToken")
                                                          : QObject::tr("CertComboBoxCertListEmptyNoCert"));
}

QString CertDialog::getCertMainText(const QSslCertificate& certificate)
{
    return firstCommonName(certificate.subjectInfo(QSslCertificate::CommonName));
}

QString CertDialog::getCertSubText(const QSslCertificate& certificate)
{
    return QObject::tr("Issued by: ") + firstCommonName(certificate.issuerInfo(QSslCertificate::CommonName))
           + QObject::tr(", Expires: ") + localTime(certificate.expiryDate(), QStringLiteral("d. M. yyyy"));
}

void CertDialog::on_cmbCert_currentIndexChanged(int index)
{
    atBoundary(Q_FUNC_INFO, [&] {
        ui->btnOk->setEnabled(index >= 0);
        ui->btnCertDetail->setEnabled(index >= 0);
        if (index < 0)
            return;
        _selectedContainer = -1;
        _selectedCertificate = -1;
        // Turns the flat row back into two indices. With lists of 2, 0 and 3 certificates, row 3
        // is not below 2, again not below 2 for the empty list, but below 5, which gives container
        // 2 and certificate 3 - 2 = 1.
        int first = 0;
        for (int k = 0; k < _certificateLists.size(); ++k) {
            const int size = _certificateLists.at(k).size();
            if (index < first + size) {
                _selectedContainer = k;
                _selectedCertificate = index - first;
                break;
            }
            first += size;
        }
        qInfo().noquote() << QStringLiteral("Certificate has been changed to ")
                                 + (hasSelection() ? X509Certificate2Ultra(getCertificate()).description()
                                                   : QStringLiteral("null"));
        fillCertDetails();
    });
}

void CertDialog::fillCertDetails()
{
    // Without a selection the values are empty, so the old rows are removed and no new ones are
    // added.
    const QStringList values = hasSelection() ? certificateDetailValues(getCertificate()) : QStringList();
    clearCertDetails(ui->certDetailsLayout);
    const QStringList labels = certificateDetailLabels(true);
    for (int i = 0; i < values.size(); ++i) {
        auto* label = new QLabel(labels.value(i), ui->widgetBottomGroup);
        setStyleProperty(label, "cascade", "2");
        auto* field = new QLineEdit(ui->widgetBottomGroup);
        field->setReadOnly(true);
        // The tooltip keeps the full value. The visible text is set later by
        // resizeLineEditsEvent(), which shortens it to the width of the field.
        field->setToolTip(values.at(i));
        setStyleProperty(field, "styling", "certDetails");
        setStyleProperty(field, "cascade", "3");
        ui->certDetailsLayout->addRow(label, field);
        _valueFields.append(field);
        field->show();
    }
    emit resizeLineEdits();
}

void CertDialog::clearCertDetails(QFormLayout* layout)
{
    // removeRow() deletes the widgets of the row, so the pointers to the fields must be dropped
    // before.
    _valueFields.clear();
    // Taking the items out would leave their empty rows behind.
    while (layout->rowCount() > 0)
        layout->removeRow(0);
}

void CertDialog::resizeLineEditsEvent()
{
    for (QLineEdit* field : std::as_const(_valueFields)) {
        const QFontMetrics metrics(field->font());
        // Shortened from the tooltip and not from the current text, so a field that grows gets its
        // full value back. Eight pixels stay free: a field of 208 pixels has room for 200.
        field->setText(metrics.elidedText(field->toolTip(), Qt::ElideRight, field->width() - 8));
    }
}

void CertDialog::on_btnCertDetail_clicked()
{
    // A click during an animation is ignored; otherwise two chains of timers would change the same
    // height.
    if (_animating)
        return;
    _detailsVisible = !_detailsVisible;
    _animating = true;
    animateDetails();
}

void CertDialog::setDetailsVisible(bool visible)
{
    // A request made during an animation is dropped, not kept for later.
    if (visible == _detailsVisible || _animating)
        return;
    _detailsVisible = visible;
    _animating = true;
    animateDetails();
}

int CertDialog::detailsHeight() const
{
    return ui->widgetBottomGroup->sizeHint().height();
}

void CertDialog::animateDetails()
{
    if (_detailsVisible) {
        _panelHeight += panelStep;
        const int height = detailsHeight();
        // On opening, the dialog takes its full height with the first step and the frame grows
        // inside it; on closing it shrinks only with the last step.
        setFixedHeight(_baseHeight + height);
        if (_panelHeight < height) {
            QTimer::singleShot(animationIntervalMs, this, &CertDialog::animateDetails);
        } else {
            // Steps rarely meet the height exactly: for 60 pixels they give 25, 50 and 75, which
            // is cut back to 60. Closing goes 35, 10, -15 and ends at 0.
            _panelHeight = height;
            _animating = false;
        }
    } else {
        _panelHeight -= panelStep;
        if (_panelHeight <= 0) {
            setFixedHeight(_baseHeight);
            _animating = false;
            _panelHeight = 0;
        } else {
            QTimer::singleShot(animationIntervalMs, this, &CertDialog::animateDetails);
        }
    }
    // Painting is held back so that the panel and the frame change height together, without a
    // half-changed state on screen.
    setUpdatesEnabled(false);
    ui->widgetBottomGroup->setFixedHeight(_panelHeight);
    ui->frame->setFixedHeight(_panelHeight + _baseHeight);
    setUpdatesEnabled(true);
}

void CertDialog::setConfiguration()
{
    qInfo() << "Setting configuration";
    const Pkcs11CertStore* store = getSelectedStore();
    _configuration.pkcs11Library = store ? store->getLibraryPath() : QStringLiteral("");
    // Without a selection the token label, token serial and digest keep their earlier values,
    // while the library path above is replaced in any case. The digest is what
    // populateCertsFromStore() compares to preselect the certificate.
    if (hasSelection()) {
        const Pkcs11TokenInfo token = _containers.at(_selectedContainer).getTokenInfo();
        _configuration.pkcs11TokenLabel = token.getLabel();
        _configuration.pkcs11TokenSerial = token.getSerialNumber();
        _configuration.signingCertificateDigest = X509Certificate2Ultra(getCertificate()).thumbprint();
    }
    emit configurationSet();
}

void CertDialog::on_btnOk_clicked()
{
    atBoundary(Q_FUNC_INFO, [&] {
        // Must come before accept(), so that whoever waits for the dialog to close finds the new
        // choice in getConfiguration().
        setConfiguration();
        accept();
    });
}

void CertDialog::on_btnCancel_clicked()
{
    reject();
}

void CertDialog::dragTitleBar(QVector2D dirVector)
{
    _frame->drag(dirVector);
}

bool CertDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The frame helper sees the event first, and an event it handles goes no further. Until
    // initTitleBar() has created the helper, events go straight to QDialog.
    return (_frame && _frame->filter(watched, event)) || QDialog::eventFilter(watched, event);
}

void CertDialog::onMouseMoveEvent(QMouseEvent* ev)
{
    // The mouse handlers use _frame without a null check and so rely on the constructor having
    // called initTitleBar().
    _frame->mouseMove(ev);
}

void CertDialog::onMousePressEvent(QMouseEvent* ev)
{
    _frame->mousePress(ev);
}

void CertDialog::onMouseReleaseEvent(QMouseEvent*)
{
    _frame->mouseRelease();
}
