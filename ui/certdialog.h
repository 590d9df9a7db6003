#pragma once

#include "core/penvoraglobal.h"
#include "core/pkcs11certcontainer.h"
#include "core/signaturetype.h"
#include "protocol/configuration.h"
#include "ui/msgboxlauncher.h"
#include "ui/widgets/overlay.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QList>
#include <QSslCertificate>
#include <QStringList>
#include <QVector2D>

#include <memory>

class Pkcs11CertStore;
class QFormLayout;
class QLineEdit;
class QMouseEvent;
class FramelessFrame;
class TitleBar;
class WaitDialog;

namespace Ui {
class CertDialog;
}

// What one listing of a store found: its tokens, or the details of the error that ended it.
struct CertListing
{
    QList<Pkcs11CertContainer> containers;
    bool failed = false;
    QString errorDetails;
};

// The modal dialog in which the user picks the certificate store and the certificate to sign with.
// A store's tokens are listed on the global thread pool behind a wait dialog; the listing works on
// copies of what it needs, so the dialog may be rejected and destroyed while it runs.
class PENVORA_EXPORT CertDialog : public QDialog
{
    Q_OBJECT

public:
    // stores are not owned and must outlive every listing the dialog starts.
    CertDialog(QWidget* parent, QWidget* overlayParent, QList<Pkcs11CertStore*> stores, bool onlyValid,
               bool onlyQualified, SignatureType signatureType, Configuration configuration);
    ~CertDialog() override;

    QSize sizeHint() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    Configuration getConfiguration() const;
    QSslCertificate getCertificate() const;
    // Null while a listing still holds the store's module, so that nobody unloads it under the listing.
    Pkcs11CertStore* getCertStore() const;

signals:
    void windowShown();
    void certSelected(bool selected);
    void configurationSet();
    void resizeLineEdits();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void setConfiguration();
    void afterWindowIsShown();
    void on_closeWaitDialog();
    void on_showWaitDialog();
    void on_populateCertsFromStore(int index);
    void on_btnReload_clicked();
    void on_cmbCert_currentIndexChanged(int index);
    void animateDetails();
    void on_btnCertDetail_clicked();
    void on_btnOk_clicked();
    void on_cmbStore_activated(int activated = -1);
    void resizeLineEditsEvent();
    void on_btnCancel_clicked();
    void dragTitleBar(QVector2D dirVector);
    void onMouseMoveEvent(QMouseEvent* ev);
    void onMousePressEvent(QMouseEvent* ev);
    void onMouseReleaseEvent(QMouseEvent* ev);

private:
    void initTitleBar();
    void initIcons();
    Pkcs11CertStore* getSelectedStore() const;
    void showWaitDialog(const QString& text);
    static CertListing refreshCertStore(Pkcs11CertStore* store, SignatureType signatureType, bool savePinOption);

    void listStores();
    void chooseCustomModule(int storePosition, int moduleRowData);
    void clearCertificates();
    int storeRow(int data) const;
    QString storeRowText(const Pkcs11CertStore* store) const;
    void populateCertsFromStore(QList<Pkcs11CertContainer> containers);
    void fillCertDetails();
    void clearCertDetails(QFormLayout* layout);
    QString getCertMainText(const QSslCertificate& certificate);
    QString getCertSubText(const QSslCertificate& certificate);
    void setDetailsVisible(bool visible);
    int detailsHeight() const;
    bool hasSelection() const;

    Ui::CertDialog* ui;
    QList<Pkcs11CertStore*> _stores;
    bool _onlyValid;
    bool _onlyQualified;
    SignatureType _signatureType;
    Configuration _configuration;
    QFutureWatcher<CertListing> _listingWatcher;
    QList<QList<QSslCertificate>> _certificateLists;
    QList<Pkcs11CertContainer> _containers;
    Pkcs11CertStore* _currentStore = nullptr;
    // Positions in the containers and in that container's certificate list: the lists grow while
    // rows are added, so a pointer into them would not stay valid.
    int _selectedContainer = -1;
    int _selectedCertificate = -1;
    WaitDialog* _waitDialog = nullptr;
    bool _detailsVisible = false;
    int _panelHeight = 0;
    int _baseHeight = 0;
    bool _animating = false;
    Overlay _overlay;
    QList<QLineEdit*> _valueFields;
    TitleBar* _titleBar = nullptr;
    std::unique_ptr<FramelessFrame> _frame;
    MsgBoxLauncher _errorLauncher;
};

// The labels of the seven detail rows, translated when `translated` is true.
PENVORA_EXPORT QStringList certificateDetailLabels(bool translated);
// The seven detail values of the certificate, in the order of the labels.
PENVORA_EXPORT QStringList certificateDetailValues(const QSslCertificate& certificate);
