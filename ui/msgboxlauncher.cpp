/*
 * Carries error texts from the calling thread to the GUI thread and opens them there as modal
 * boxes. A show call emits a queued signal and then waits on the done flag; the slot brackets the
 * box with beginBox and endBox, and endBox sets that flag. A termination request keeps new boxes
 * from opening and ends the one being waited for.
 */
#include "ui/msgboxlauncher.h"

#include "core/terminationrequested.h"
#include "core/appexception.h"
#include "ui/msgbox.h"

#include <QApplication>

MsgBoxLauncher::MsgBoxLauncher() : MsgBoxLauncher(nullptr)
{
    _activeWindowParent = true;
}

MsgBoxLauncher::MsgBoxLauncher(QPointer<QWidget> parent)
    : QObject(nullptr), _parent(std::move(parent)), _activeWindowParent(false),
      _done(std::make_shared<std::atomic<bool>>(false)), _openBox(std::make_shared<OpenBox>())
{
    // Queued slots run in the thread the object belongs to. Left on a worker thread, they would
    // wait for the very thread that waitUntilDone blocks.
    moveToThread(QCoreApplication::instance()->thread());
    connect(this, SIGNAL(launchErrorSignal(QString, QString)), this, SLOT(launchError(QString, QString)),
            Qt::QueuedConnection);
    connect(this, SIGNAL(launchErrorWithDetailsSignal(QString, QString, QString)), this,
            SLOT(launchErrorWithDetails(QString, QString, QString)), Qt::QueuedConnection);
}

MsgBoxLauncher::~MsgBoxLauncher() = default;

void MsgBoxLauncher::showError(const QString& caption, const QString& message)
{
    emit launchErrorSignal(caption, message);
    waitUntilDone();
}

void MsgBoxLauncher::showErrorWithDetails(const QString& caption, const QString& message, const QString& details)
{
    emit launchErrorWithDetailsSignal(caption, message, details);
    waitUntilDone();
}

void MsgBoxLauncher::showError(const QString& caption, const AppException& exception)
{
    qInfo() << "Show AppException";
    if (terminationRequested)
        return;
    if (exception.generalMessageExists()) {
        showErrorWithDetails(caption, exception.getGeneralMessage(), exception.getDetails(true));
    } else if (!exception.getMessage().isEmpty()) {
        showError(caption, exception.getMessage());
    } else {
        showError(caption, QObject::tr("GeneralExceptionMessage"));
        qWarning() << "Missing detail message and general message in exception. Wrong usage of AppException!";
    }
}

void MsgBoxLauncher::waitUntilDone()
{
    // Waiting here would block the event loop that has to run the queued slot.
    if (LauncherWait::onGuiThread())
        return;
    std::shared_ptr<OpenBox> openBox = _openBox;
    LauncherWait::waitUntilDone(_done, [openBox] {
        // Once the box has closed, the saved list is empty and another caller's box would look
        // like this launcher's own. While it shows, a saved list of A against open boxes A and B
        // singles out B.
        if (!openBox->showing)
            return;
        for (MsgBox* box : std::as_const(MsgBox::_msgBoxInstances)) {
            if (!openBox->before.contains(box)) {
                box->done(0);
                return;
            }
        }
    });
    _done->store(false, std::memory_order_relaxed);
}

void MsgBoxLauncher::launchError(QString caption, QString message)
{
    if (beginBox())
        MsgBox::showError(parentWidget(), caption, message);
    // Also runs when beginBox refused, because the calling thread waits for the flag set here.
    endBox();
}

void MsgBoxLauncher::launchErrorWithDetails(QString caption, QString message, QString details)
{
    if (beginBox())
        MsgBox::showErrorWithDetail(parentWidget(), caption, message, details);
    endBox();
}

QWidget* MsgBoxLauncher::parentWidget() const
{
    return _activeWindowParent ? QApplication::activeWindow() : _parent.data();
}

bool MsgBoxLauncher::beginBox()
{
    if (terminationRequested)
        return false;
    _openBox->before = MsgBox::_msgBoxInstances;
    _openBox->showing = true;
    return true;
}

void MsgBoxLauncher::endBox()
{
    _openBox->showing = false;
    _openBox->before.clear();
    // Comes last, since the released caller may destroy the launcher at once.
    LauncherWait::complete(_done);
}
