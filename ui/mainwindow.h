#pragma once

#include "core/penvoraglobal.h"
#include "core/x509certificate2ultra.h"
#include "protocol/configuration.h"
#include "protocol/documentlist.h"
#include "protocol/pageimagecache.h"
#include "protocol/positioninpdfuserunits.h"

#include <QFutureWatcher>
#include <QList>
#include <QMainWindow>
#include <QPropertyAnimation>
#include <QStandardItemModel>
#include <QString>
#include <QTimer>
#include <QVector2D>

#include <atomic>
#include <functional>
#include <memory>

class AbstractCommunicationManager;
class CertDialog;
class PenvoraProperties;
class Pkcs11CertStore;
class QLabel;
class QLineEdit;
class FramelessFrame;
class TitleBar;
class WaitDialog;

namespace Ui {
class MainWindow;
}

// The frameless signing window of one signing or viewing session: documents at the side, the page in
// the middle, the document's details beside it, and the tool bar above. It owns the session's protocol
// manager and drives it; the signing API object owns the window.
class PENVORA_EXPORT MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    X509Certificate2Ultra getCertificate() const;
    void setCertificate(const X509Certificate2Ultra& certificate);

    void requestGetProvingData();
    void requestGetDocumentInfo();
    void requestGetDocumentPage(int page);
    void requestSetPdfSignatureAppearance(int page, PositionInPdfUserUnits position);
    void updateWindowTitle(X509Certificate2Ultra certificate);

    // The host's answers: each shows its failure, ends the session and throws it on to the host.
    void processGetProvingDataResponse(QString& response);
    void processGetDocumentInfoResponse(QString& response);
    void processGetDocumentPageResponse(QString& response);
    void processSetPdfSignatureAppearanceResponse(QString& response);
    void processSignInitResponse(const QString& response);
    void processSignFinishResponse(const QString& response);
    // The host's answers to loadConfigurationEvent() and saveConfigurationEvent(QString).
    void loadConfigurationEvent(QString configuration);
    void saveConfigurationEvent(bool saved);
    void bringToFront();
    void rejectCertDialog();

    void changePageTo(int page, bool force);
    void showUnviewablePage();
    void showPageImage(QImage* image);
    void fitLineEditWidth(QLineEdit* edit, QLabel* total);
    void leCurrentPageProccessChanges();

    void on_btnZoomWidth_clicked();
    void on_btnZoomPage_clicked();
    void on_btnDefaultSize_clicked();
    void updateZoomControls(double factor);
    void resetListViewSize();

    QSize sizeHint() const override;
    // The session's protocol manager; the signing API casts it to its generation's manager.
    AbstractCommunicationManager* getCommunicationManager() const;

    // Deletes the window from the event loop once no signing task can still reach its documents.
    void deleteWhenIdle();

public slots:
    // A close that the host asked for: no close question.
    bool close();
    void showMaximized();
    void showNormal();
    void refreshPage();
    void afterWindowIsShown();
    void signingCanceled();
    void showWaitDialog(QString message);
    void showWaitDialogWithCancel(QString message);
    void hideWaitDialog();
    static QWidget* getWidgetForChildWindows();
    void onVisualSignatureApproveClicked();
    void onVisualSignatureRemoveClicked();
    void onVisualSignatureNextClicked();

signals:
    void loadConfigurationEvent();
    void saveConfigurationEvent(QString data);
    void windowShown();
    void updatePageControls();
    void terminate();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private slots:
    void disableToolStrips();
    void enableToolStrips();
    void maximizeFromTitleBar();
    void dragTitleBar(QVector2D dirVector);
    bool closeClick();
    void on_btnSign_clicked();
    void onMouseMoveEvent(QMouseEvent* ev);
    void onMousePressEvent(QMouseEvent* ev);
    void onMouseReleaseEvent(QMouseEvent* ev);
    void movePageControls();
    void scrollbarValueController(int value);

    void on_btnPrevDoc_clicked();
    void on_btnNextDoc_clicked();
    void on_leCurDoc_editingFinished();
    void documentChanged(int index);
    void on_btnPreviousPage_clicked();
    void on_btnNextPage_clicked();
    void on_leCurrentPage_returnPressed();

    void on_btnZoomIn_clicked();
    void on_btnZoomOut_clicked();
    void on_cmbZoomLevel_currentIndexChanged(int index);
    void on_cmbFitDoc_currentIndexChanged(int index);
    void on_cmbFitDoc_activated(int index);
    void resizeDocument();

    void on_btnShift_clicked();
    void slideDocumentDetails(bool open);
    void docInfoSecondClick();
    void on_btnDetailsClose_clicked();
    void updateDocumentInfo();
    void updateConfiguration();

private:
    friend class MainWindowTest;
    friend class MainWindowScreensTest;
    friend class MainWindowConfigurationTest;
    friend class MainWindowSigningTest;
    friend class MainWindowAnswersTest;
    friend class SigningScreensTest;
    friend struct WaitCancelDelay;
    friend MainWindow* createMainWindow(int generation, const QString& documents, const QString& selectedDocId,
                                        const std::function<AbstractCommunicationManager*(DocumentList*)>& manager);

    // Held while the window's own code waits in a nested event loop (its dialogs and boxes): a deletion
    // asked for meanwhile waits until the last of them has returned.
    class NestedRun
    {
    public:
        explicit NestedRun(MainWindow* window);
        ~NestedRun();
        NestedRun(const NestedRun&) = delete;
        NestedRun& operator=(const NestedRun&) = delete;

    private:
        MainWindow* _window;
    };

    void loadConfiguration();
    void saveConfiguration();
    // Runs an answer's work; a failure is shown, ends the session and is thrown on to the host.
    template <typename Work>
    void handleAnswer(bool waitDialogHidden, Work&& work);
    void showCertDialog();
    void requestSignInit(const QString& certificate);
    void on_signInitAsyncFinish(int index);
    void signingTaskFinished();
    void requestSignFinish(const QString& signature);
    bool isBatch() const;
    // A wait for the server that has no Cancel gains one after a while: the server may never answer.
    void armWaitCancel();
    void disarmWaitCancel();
    void offerWaitCancel();
    // That Cancel: the window's close, with its question, as the user's close of the window.
    void closeFromWait();

    void setUpFrame();
    void applyThemeIcons();
    void mirrorDocsScrollBar();
    void applyTypedZoom();
    void zoomStep(bool in);
    void applyZoomMode();
    // The page a document shows when it becomes current again.
    int returnPage(DocItem* doc);

    AbstractCommunicationManager* _communicationManager = nullptr;
    // Owns the manager; a signing task holds it too.
    std::shared_ptr<AbstractCommunicationManager> _managerHandle;
    PenvoraProperties* _properties;
    QFutureWatcher<QString> _signingWatcher;
    PageImageCache _pageCache;
    bool _signedOk = false;
    bool _closedByHost = false;
    X509Certificate2Ultra _certificate;
    WaitDialog* _waitDialog = nullptr;
    CertDialog* _certDialog = nullptr;
    Pkcs11CertStore* _selectedStore = nullptr;
    DocumentList _documents;
    QString _selectedDocId;
    bool _signingInterrupted = false;
    // How long a wait without Cancel lasts before it gains one; only the tests' support shortens it.
    static int _waitCancelDelayMs;
    QTimer _waitCancelTimer;
    // The wait's Cancel closes the window instead of interrupting a batch.
    bool _waitCancelCloses = false;
    // Set once the close has ended the protocol session; a signing task that outlives it stays silent.
    std::shared_ptr<std::atomic<bool>> _sessionEnded = std::make_shared<std::atomic<bool>>(false);
    int _nestedRuns = 0;
    bool _deleteAfterNestedRuns = false;
    bool _firstShow = true;
    Configuration _configuration;
    Ui::MainWindow* ui;

    double _zoomPercentage = 100.0;
    const QList<double> _zoomLevels{10, 25, 50, 75, 100, 125, 150, 200, 400, 800, 1600, 2400, 3200, 6400};
    bool _documentsListCollapsed = false;
    QPropertyAnimation _detailsAnimation;
    bool _detailsOpen = false;
    QStandardItemModel _itemModel;

    TitleBar* _titleBar = nullptr;
    std::unique_ptr<FramelessFrame> _frame;
};

// The windows of the three protocol generations; the caller owns the window.
PENVORA_EXPORT MainWindow* createMainWindowProtocol1();
PENVORA_EXPORT MainWindow* createMainWindowProtocol2(QString documents, QString selectedDocId);
PENVORA_EXPORT MainWindow* createMainWindowProtocol3(QString documents, QString selectedDocId);
// The window of a generation (1 to 3) around the manager that makeManager builds on its documents; the
// factories above use the generation's own manager, tests a manager of theirs.
PENVORA_EXPORT MainWindow* createMainWindow(int generation, const QString& documents, const QString& selectedDocId,
                                            const std::function<AbstractCommunicationManager*(DocumentList*)>& manager);
