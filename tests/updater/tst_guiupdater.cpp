/*
 * Runs the graphical updater against a local update server and checks what the dialog shows and
 * which code ends the event loop. A test writes the configuration, creates a GuiUpdater, registers
 * steps with when(), calls start() and then blocks in runLoop(); the steps run inside that loop,
 * read the dialog and click its buttons. The steps must be registered before runLoop(), because
 * nothing else answers the dialog. The server, its signed files and the private folder are set up
 * once and shared, while init() resets the language, the opener stub and its record. A stub named
 * xdg-open stands in for the desktop, so a test can tell whether an installer was opened.
 */
#include "PenvoraUpdater/guiupdater.h"
#include "PenvoraUpdater/updatertheme.h"
#include "tests/support/testsupport.h"
#include "tests/ui/uitestsupport.h"
#include "tests/updater/updatefixture.h"
#include "updater/ui/authenticationform.h"
#include "updater/updaterresult.h"

#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <cstdio>
#include <functional>

namespace {

// Returned by runLoop() when its time limit ends the loop, so a stuck run fails the comparison of
// exit codes instead of hanging.
constexpr int noExit = -1;

// Calls action once condition holds, looking from the event loop; the polling dies with scope.
void when(QObject* scope, std::function<bool()> condition, std::function<void()> action)
{
    // The timer is a child of scope. Callbacks capture locals of the test by reference, so they
    // must not outlive it; destroying scope deletes the timer and with it the callbacks.
    auto* timer = new QTimer(scope);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, condition, action] {
        // While the condition is false the timer keeps running, and the next look comes about 20
        // ms later.
        if (!condition())
            return;
        // Stopped before the action, so the action runs once even if it spins the event loop
        // itself. This also lets one condition be watched again later by a new call of when().
        timer->stop();
        action();
    });
    timer->start(20);
}

// Runs the application's event loop until something ends it, as the program's main does.
int runLoop()
{
    // Lives on the stack, so the limit is cancelled on return and cannot end the loop of a later
    // run.
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, [] { QCoreApplication::exit(noExit); });
    timeout.start(30000);
    // Gives back the code passed to QCoreApplication::exit(), which the tests compare with the
    // updater's result values.
    return QCoreApplication::exec();
}

// Finds the dialog among the top-level widgets, visible or not, and returns the first one, or null
// when there is none. With two updaters alive at once the choice would be arbitrary, so a test
// keeps one at a time.
UpdaterDialog* updaterDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<UpdaterDialog*>(widget))
            return dialog;
    }
    return nullptr;
}

// Unlike updaterDialog() this skips hidden forms, so null means that no login is being asked for
// at the moment, even if a closed form still exists.
AuthenticationForm* loginForm()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<AuthenticationForm*>(widget); form && form->isVisible())
            return form;
    }
    return nullptr;
}

// Needs an existing dialog, since the result of updaterDialog() is used unchecked. The text is the
// label's raw content with its markup, which is why expected values contain tags such as <p>.
QString dialogText()
{
    return updaterDialog()->findChild<QLabel*>(QStringLiteral("lblInfo"))->text();
}

// Needs an existing dialog as well, and returns null when it has no button of that object name.
QPushButton* dialogButton(const char* name)
{
    return updaterDialog()->findChild<QPushButton*>(QLatin1String(name));
}

// The tests recognise the stage by its pair of buttons: Cancel alone while searching or
// downloading, both for an offer, OK alone at the end. The checks for null and for a hidden dialog
// come first, because the button lookups need a dialog and a button in a hidden window never
// counts as visible.
bool showsButtons(bool ok, bool cancel)
{
    UpdaterDialog* dialog = updaterDialog();
    return dialog && dialog->isVisible() && dialogButton("btnOK")->isVisible() == ok
           && dialogButton("btnCancel")->isVisible() == cancel;
}

bool offered()
{
    return showsButtons(true, true);
}

// Holds for an error and for "up to date" alike; the text and the exit code tell the two apart.
bool endedWithOk()
{
    return showsButtons(true, false);
}

// The English closing paragraph, which the offer carries after a notice as well as after the plain
// version sentence. The Slovak row of offer_data() spells out its own.
const QString noteParagraph =
    QStringLiteral("<p>Note: Find out what is new on the product page:<br/> "
                   "<a href=\"https://www.example.com/penvora\">https://www.example.com/penvora</a></p>");

}

// Qt Test runs the slots in the order they are declared, calls init() before each row, and feeds a
// slot from the one of the same name ending in _data. The working folder, the configuration in it
// and the server's list of requests carry over from one test to the next.
class GuiUpdaterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void searchingUntilTheEngineReports();
    void offer_data();
    void offer();
    void acceptedOfferStartsTheInstaller();
    void everyStageShowsItsTextWhole_data();
    void everyStageShowsItsTextWhole();
    void installerNothingOpensIsAnError();
    void tamperedInstallerIsNotStarted();
    void upToDate();
    void errorTextIsEscaped();
    void progressText_data();
    void progressText();
    void closedFromTheTitleBar();
    void cancelledProxyLoginIsNotAskedAgain();

private:
    bool configure(const QString& file, const QString& installer = QStringLiteral("Penvora.msi"));
    void writeOpener(int code, int seconds = 0);
    QString errorAfterAccepting(int& code, const QString& shot = QString());
    void useLanguage(const QString& language);
    void save(QWidget* window, const QString& name);

    // Holds the served files, the opener stub and its record, and is deleted with the test object.
    QTemporaryDir _dir;
    QString _root;
    QString _systemTemp;
    // The file the opener stub appends to. If it does not exist, nothing was opened since init().
    QString _opened;
    QString _shots;
    updatefixture::UpdateServer _server;
    // Members rather than locals, because an installed translator is used through its pointer and
    // must stay alive while it is installed.
    QTranslator _updaterTexts;
    QTranslator _libraryTexts;
};

void GuiUpdaterTest::initTestCase()
{
    // A skip here skips the whole test class, since without the private key no served file could
    // be signed.
    if (updatefixture::signingKey().isEmpty())
        QSKIP("A release key is built in; its private half is not here to sign with");
    QVERIFY(_dir.isValid());
    // Read before isolate(), because the proxy test needs the temporary folder that lies outside
    // this test's own.
    _systemTemp = QDir::tempPath();
    _root = _dir.filePath(QStringLiteral("www"));
    QVERIFY(QDir().mkpath(_root));
    QVERIFY(updatefixture::isolate(_dir.path()));
    QVERIFY(_server.start(_root));
    installUpdaterTheme();

    const QByteArray notice =
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Penvora><url>https://www.example.com/penvora</url>"
            "<version>2.6.2</version><notice><en>&lt;p&gt;New &lt;b&gt;features&lt;/b&gt; for signing.&lt;/p&gt;</en>"
            "<sk>&lt;p&gt;Nové &lt;b&gt;funkcie&lt;/b&gt; pre podpisovanie.&lt;/p&gt;</sk></notice></Penvora>\n")
            .toUtf8();
    QVERIFY(updatefixture::writeSigned(_root, QStringLiteral("notice.xml"), notice));
    // Has no notice, so the offer has to fall back to its own sentence with the version number.
    QVERIFY(updatefixture::writeSigned(
        _root, QStringLiteral("plain.xml"),
        "<Penvora><url>https://www.example.com/penvora</url><version>2.6.2</version></Penvora>"));
    // Carries 2.6.1, the same version configure() gives as installed, and so leads to "up to
    // date".
    QVERIFY(updatefixture::writeSigned(_root, QStringLiteral("same.xml"),
                                       updatefixture::versionFile(QStringLiteral("2.6.1"))));
    QVERIFY(updatefixture::writeSigned(_root, QStringLiteral("Penvora.msi"), QByteArray(70000, 'i')));
    // Same length as the good installer but other bytes, so the size gives nothing away and the
    // signature has to decide.
    QVERIFY(updatefixture::writeFile(_root + QStringLiteral("/tampered.msi"), QByteArray(70000, 't')));
    // A genuine signature, but one made for Penvora.msi. That file must already have been signed
    // above.
    QVERIFY(updatefixture::writeFile(_root + QStringLiteral("/tampered.msi.sig"),
                                     updatefixture::readFile(_root + QStringLiteral("/Penvora.msi.sig"))));

    // The desktop's opener is a stub that records what it was given.
    const QString stubs = _dir.filePath(QStringLiteral("stubs"));
    _opened = _dir.filePath(QStringLiteral("opened.txt"));
    QVERIFY(QDir().mkpath(stubs));
    // The stub folder goes first so that its xdg-open is found before a real one. The rest of PATH
    // stays, because the stub is a shell script that calls sleep.
    qputenv("PATH", (stubs + QLatin1Char(':') + qEnvironmentVariable("PATH")).toLocal8Bit());

    _shots = qEnvironmentVariable("PENVORA_SCREENSHOT_DIR", QDir::currentPath());
    QVERIFY(QDir().mkpath(_shots));
}

// Runs before each test and each data row, and undoes the language and the opener behaviour the
// previous one chose.
void GuiUpdaterTest::init()
{
    useLanguage(QStringLiteral("en"));
    // The stub appends to this file, so an old record would look like an installer opened by the
    // current test.
    QFile::remove(_opened);
    writeOpener(0);
}

// The opener records the file it is given and ends with code, as xdg-open ends with 3 when nothing
// on the desktop opens such a file.
void GuiUpdaterTest::writeOpener(int code, int seconds)
{
    const QString stub = _dir.filePath(QStringLiteral("stubs/xdg-open"));
    // The numbers of the placeholders decide, not their position: %1 is the record, %2 the exit
    // code, %3 the seconds. With writeOpener(3, 1) the script records the path, sleeps 1 second
    // and exits with 3. The path is written before the sleep, so the record shows that the opener
    // is still busy, which everyStageShowsItsTextWhole() relies on.
    QVERIFY(
        updatefixture::writeFile(stub, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\nsleep %3\nexit %2\n")
                                           .arg(_opened)
                                           .arg(code)
                                           .arg(seconds)
                                           .toUtf8()));
    // Without the execute permission the stub would be passed over when PATH is searched.
    QVERIFY(QFile::setPermissions(stub, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

void GuiUpdaterTest::useLanguage(const QString& language)
{
    // The same two translator objects are loaded again for each language, so they are taken out
    // first and installed afresh once they hold the new texts.
    QCoreApplication::removeTranslator(&_updaterTexts);
    QCoreApplication::removeTranslator(&_libraryTexts);
    QVERIFY(_updaterTexts.load(QStringLiteral("PenvoraUpdater_") + language, testsupport::binDir()));
    QVERIFY(_libraryTexts.load(QStringLiteral("Penvora_") + language, testsupport::binDir()));
    QVERIFY(QCoreApplication::installTranslator(&_updaterTexts));
    // Qt asks the translator installed last first, so these texts win if both files translate the
    // same source text.
    QVERIFY(QCoreApplication::installTranslator(&_libraryTexts));
    // The translators do not cover the notice: its language element is picked by this property of
    // the application.
    qApp->setProperty("lang", language);
}

// Writes the configuration into the current folder with 2.6.1 as the installed version, so a
// version file with 2.6.2 leads to an offer and one with 2.6.1 does not. Tests call it before they
// create the updater.
bool GuiUpdaterTest::configure(const QString& file, const QString& installer)
{
    return updatefixture::writeConfig(QDir::currentPath(), _server.url(QLatin1Char('/') + file),
                                      QStringLiteral("2.6.1"), _server.url(QLatin1Char('/') + installer));
}

// Saves a picture of the window and checks that every text in it shows whole at the dialog's width
// and that it lies on the screen.
void GuiUpdaterTest::save(QWidget* window, const QString& name)
{
    const QString path = _shots + QLatin1Char('/') + name;
    QVERIFY(window->grab().save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
    std::fflush(stdout);
    // The helper returns the offending text and an empty string when there is none, so the same
    // call serves as the check and as the failure message.
    QVERIFY2(uitest::clippedText(window).isEmpty(), qPrintable(name + ": " + uitest::clippedText(window)));
    QVERIFY2(uitest::offScreen(window).isEmpty(), qPrintable(name + ": " + uitest::offScreen(window)));
    // The fixed width applies to the updater's dialog; the login form is saved through here too
    // and has a size of its own.
    if (qobject_cast<UpdaterDialog*>(window))
        QCOMPARE(window->width(), 486);
}

void GuiUpdaterTest::searchingUntilTheEngineReports()
{
    // start() is left out on purpose: with no engine running, the dialog has to keep the state it
    // was created with.
    GuiUpdater updater;
    // The constructor already creates the dialog but leaves it hidden.
    QVERIFY(!updaterDialog()->isVisible());
    updaterDialog()->show();
    QVERIFY(QTest::qWaitForWindowExposed(updaterDialog()));
    // Lets the event loop run for a while, so the checks below show that the text stays and was
    // not just the first one.
    QTest::qWait(300);
    QCOMPARE(dialogText(), QStringLiteral("Looking for a new version..."));
    QVERIFY(showsButtons(false, true));
    save(updaterDialog(), QStringLiteral("updater-searching.png"));
}

void GuiUpdaterTest::offer_data()
{
    // clang-format off
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("ok");

    QTest::newRow("English notice") << "en" << "notice.xml" << "<p>New <b>features</b> for signing.</p>" + noteParagraph
                                    << "Download now";
    QTest::newRow("Slovak notice") << "sk" << "notice.xml"
                                   << QStringLiteral("<p>Nové <b>funkcie</b> pre podpisovanie.</p><p>Poznámka: Čo je nové, "
                                                     "nájdete na stránke produktu:<br/> <a href=\"https://www.example.com/penvora\">"
                                                     "https://www.example.com/penvora</a></p>")
                                   << QStringLiteral("Stiahnuť teraz");
    // The file says 2.6.2, while the dialog writes the version with six parts, filling up with
    // zeros to 2.6.2.0.0.0.
    QTest::newRow("no notice") << "en" << "plain.xml" << "<p>A new version 2.6.2.0.0.0 is available.</p>" + noteParagraph
                               << "Download now";
    // clang-format on
}

void GuiUpdaterTest::offer()
{
    QFETCH(QString, language);
    QFETCH(QString, file);
    QFETCH(QString, text);
    QFETCH(QString, ok);

    // Replaces the English set by init(), before the updater and its dialog are created.
    useLanguage(language);
    QVERIFY(configure(file));
    GuiUpdater updater;
    QObject steps;
    QString shown;
    QString okText;
    // The texts are copied inside the step, while the offer is on screen; after the click the
    // dialog may no longer show them.
    when(&steps, offered, [&] {
        shown = dialogText();
        okText = dialogButton("btnOK")->text();
        // Language and file name are both in the picture's name, as in
        // updater-offer-en-notice.png, so the rows do not overwrite each other.
        save(updaterDialog(), QStringLiteral("updater-offer-%1-%2.png").arg(language, QFileInfo(file).baseName()));
        dialogButton("btnCancel")->click();
    });
    updater.start();
    // Cancelling the offer ends the run with the result that a new version exists, not with an
    // error.
    QCOMPARE(runLoop(), int(FoundNewVersion));
    QCOMPARE(shown, text);
    QCOMPARE(okText, ok);
}

void GuiUpdaterTest::acceptedOfferStartsTheInstaller()
{
    QVERIFY(configure(QStringLiteral("plain.xml")));
    GuiUpdater updater;
    QObject steps;
    bool downloading = false;
    when(&steps, offered, [&] {
        dialogButton("btnOK")->click();
        // Registered after the click because Cancel alone also marks the searching stage;
        // registered earlier, it could match before the offer came.
        when(
            &steps, [] { return showsButtons(false, true); },
            [&] {
                downloading = true;
                save(updaterDialog(), QStringLiteral("updater-downloading.png"));
            });
    });
    updater.start();
    QCOMPARE(runLoop(), int(ExitTray));
    // Proves that the inner step ran. Otherwise a run that skipped the downloading stage would
    // pass unnoticed.
    QVERIFY(downloading);
    const QString path = updater.manager.fileName();
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("Penvora.msi"));
    QCOMPARE(updatefixture::readFile(path), QByteArray(70000, 'i'));
    // The opener is a process of its own and may write its record after the loop has ended, so the
    // comparison is retried. The newline comes from the stub's printf, and the exact match also
    // shows that it was called once.
    QTRY_COMPARE(updatefixture::readFile(_opened), path.toUtf8() + '\n');
}

// Accepts the offer of the configured version file and reads the error that ends the run, saving
// a picture of it when shot is named; the loop's exit code goes to code.
QString GuiUpdaterTest::errorAfterAccepting(int& code, const QString& shot)
{
    GuiUpdater updater;
    QObject steps;
    QString shown;
    when(&steps, offered, [&] {
        dialogButton("btnOK")->click();
        // Cannot match the offer just accepted, since Cancel is visible there. It waits for the
        // final state with OK alone.
        when(&steps, endedWithOk, [&] {
            shown = dialogText();
            if (!shot.isEmpty())
                save(updaterDialog(), shot);
            // The error stays on screen until it is confirmed; this click is what ends the loop.
            dialogButton("btnOK")->click();
        });
    });
    updater.start();
    code = runLoop();
    // Empty if the final stage was not reached, in which case code holds noExit after a timeout.
    return shown;
}

// The opener answered that nothing opens the file: the run ends with an error, not with "installer
// started", so the tray stays.
void GuiUpdaterTest::installerNothingOpensIsAnError()
{
    // Replaces the successful opener that init() wrote.
    writeOpener(3);
    QVERIFY(configure(QStringLiteral("plain.xml")));
    int code = noExit;
    QCOMPARE(errorAfterAccepting(code, QStringLiteral("updater-installer-not-started.png")),
             QStringLiteral("<p>The installer could not be started.</p>"));
    QCOMPARE(code, int(EndedWithError));
    // The stub was started and got the saved file, so the error comes from its exit code and not
    // from a failed start.
    QTRY_VERIFY(updatefixture::readFile(_opened).endsWith("/tarnwick/penvora/Penvora.msi\n"));
}

void GuiUpdaterTest::everyStageShowsItsTextWhole_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << "en";
    QTest::newRow("sk") << "sk";
}

// One run through the stages a user sees, each looked at in its language: searching, the offer with
// its notice, the download (held while the opener takes its time), the error that nothing opened the
// installer; and in a run of its own, up to date.
void GuiUpdaterTest::everyStageShowsItsTextWhole()
{
    QFETCH(QString, language);
    useLanguage(language);
    // The opener ends with 3, but a second late. That second keeps the downloading stage up long
    // enough for the 20 ms polling to see it.
    writeOpener(3, 1);
    QVERIFY(configure(QStringLiteral("notice.xml")));
    // Collects the stages in the order they were met; the comparison at the end covers both
    // missing and swapped ones.
    QStringList seen;
    {
        GuiUpdater updater;
        QObject steps;
        const auto look = [&](const QString& stage) {
            seen << stage;
            save(updaterDialog(), QStringLiteral("updater-stage-%1-%2.png").arg(stage, language));
        };
        // The same buttons appear again during the download, but this step is used up by its first
        // match, so it records the searching stage.
        when(
            &steps, [] { return showsButtons(false, true); }, [&] { look(QStringLiteral("searching")); });
        when(&steps, offered, [&] {
            look(QStringLiteral("offer"));
            dialogButton("btnOK")->click();
            // The record exists once the opener has been called, so the download is complete and
            // the dialog is waiting for the opener's answer. The buttons alone could not tell this
            // moment from an earlier one.
            when(
                &steps, [this] { return QFile::exists(_opened) && showsButtons(false, true); },
                [&] {
                    look(QStringLiteral("downloading"));
                    when(&steps, endedWithOk, [&] {
                        look(QStringLiteral("error"));
                        dialogButton("btnOK")->click();
                    });
                });
        });
        updater.start();
        QCOMPARE(runLoop(), int(EndedWithError));
    }
    // A second run with a fresh configuration. The first updater went out of scope with the block
    // above, so the lookups by window cannot meet both.
    QVERIFY(configure(QStringLiteral("same.xml")));
    GuiUpdater updater;
    QObject steps;
    when(&steps, endedWithOk, [&] {
        seen << QStringLiteral("up to date");
        save(updaterDialog(), QStringLiteral("updater-stage-uptodate-%1.png").arg(language));
        dialogButton("btnOK")->click();
    });
    updater.start();
    QCOMPARE(runLoop(), int(HasActualVersion));
    QCOMPARE(seen, (QStringList{QStringLiteral("searching"), QStringLiteral("offer"), QStringLiteral("downloading"),
                                QStringLiteral("error"), QStringLiteral("up to date")}));
}

void GuiUpdaterTest::tamperedInstallerIsNotStarted()
{
    QVERIFY(configure(QStringLiteral("plain.xml"), QStringLiteral("tampered.msi")));
    int code = noExit;
    QCOMPARE(errorAfterAccepting(code),
             QStringLiteral("<p>The downloaded update could not be verified and was rejected.</p>"));
    QCOMPARE(code, int(EndedWithError));
    // An opener started by mistake would write its record from another process, so it gets time to
    // do so before the file's absence is checked.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(_opened));
}

void GuiUpdaterTest::upToDate()
{
    QVERIFY(configure(QStringLiteral("same.xml")));
    GuiUpdater updater;
    QObject steps;
    QString shown;
    when(&steps, endedWithOk, [&] {
        shown = dialogText();
        dialogButton("btnOK")->click();
    });
    updater.start();
    // The exit code differs from that of a cancelled offer, so a caller can tell "nothing newer"
    // from "newer but declined".
    QCOMPARE(runLoop(), int(HasActualVersion));
    QCOMPARE(shown, QStringLiteral("<p>Penvora is up to date.</p>"));
}

void GuiUpdaterTest::errorTextIsEscaped()
{
    // The configuration error names the folder, which is no markup of ours.
    const QString folder = _dir.filePath(QStringLiteral("a<b>c"));
    QVERIFY(QDir().mkpath(folder));
    const QString work = QDir::currentPath();
    // The configuration is looked for in the current folder. This one has none, and its name puts
    // angle brackets into the error message.
    QVERIFY(QDir::setCurrent(folder));
    GuiUpdater updater;
    QObject steps;
    QString shown;
    when(&steps, endedWithOk, [&] {
        shown = dialogText();
        save(updaterDialog(), QStringLiteral("updater-long-error.png"));
        dialogButton("btnOK")->click();
    });
    updater.start();
    const int code = runLoop();
    // Restored before the comparisons: a failing one returns at once and would leave the later
    // tests in the wrong folder.
    QVERIFY(QDir::setCurrent(work));
    QCOMPARE(code, int(EndedWithError));
    QVERIFY2(shown.startsWith(QStringLiteral("<p>Unable to find Penvora config in: ")), qPrintable(shown));
    // The folder a<b>c has to appear as a&lt;b&gt;c. The surrounding <p> checked above stays
    // markup, so the message alone is escaped and not the whole text.
    QVERIFY2(shown.contains(QStringLiteral("/a&lt;b&gt;c/")), qPrintable(shown));
}

void GuiUpdaterTest::progressText_data()
{
    // clang-format off
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("counts");

    // The total picks the unit for both numbers, and fractions are cut off: 1500000 / 1048576 is
    // 1.43 and gives 1, 3000000 / 1048576 is 2.86 and gives 2.
    QTest::newRow("megabytes") << qint64(1500000) << qint64(3000000) << "1/2 MB";
    // 1023 is the last total shown in bytes; at 1024, in the next row, the unit becomes KB.
    QTest::newRow("largest byte count") << qint64(1000) << qint64(1023) << "1000/1023 bytes";
    QTest::newRow("first kilobyte") << qint64(1024) << qint64(1024) << "1/1 KB";
    // Qt reports -1 when the size is not known. It is below 1024, so the counts stay in bytes and
    // the -1 is shown as it is.
    QTest::newRow("unknown total") << qint64(5000) << qint64(-1) << "5000/-1 bytes";
    // 5 * 1024^4 bytes are 5120 GB, as no larger unit follows, and the single byte received rounds
    // down to 0. The first factor is a qint64, so the product does not overflow an int.
    QTest::newRow("gigabytes are the last unit") << qint64(1) << qint64(5) * 1024 * 1024 * 1024 * 1024 << "0/5120 GB";
    // clang-format on
}

void GuiUpdaterTest::progressText()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(QString, counts);

    QVERIFY(configure(QStringLiteral("plain.xml")));
    GuiUpdater updater;
    QObject steps;
    QString shown;
    when(&steps, offered, [&] {
        // Called directly with the row's numbers while the offer is up, because a real download
        // would not give such exact counts.
        updater.downloadProgress(received, total);
        shown = dialogText();
        // A progress report changes the text but must leave the offer's buttons alone.
        QVERIFY(offered());
        dialogButton("btnCancel")->click();
    });
    updater.start();
    QCOMPARE(runLoop(), int(FoundNewVersion));
    // The name is that of the version file's signature, as no installer download has begun when
    // the report is made.
    QCOMPARE(shown, QStringLiteral("Downloading...<br/>plain.xml.sig .. ") + counts);
}

void GuiUpdaterTest::closedFromTheTitleBar()
{
    QVERIFY(configure(QStringLiteral("plain.xml")));
    // The server keeps its requests across tests, and earlier ones may have fetched the installer,
    // so the count before this run is the baseline.
    const int installerRequests = _server.requests().count(QStringLiteral("/Penvora.msi"));
    GuiUpdater updater;
    QObject steps;
    when(&steps, offered, [] { updaterDialog()->findChild<QPushButton*>(QStringLiteral("closeBtn"))->click(); });
    updater.start();
    // Closing the window has a result of its own, different from pressing Cancel on the same
    // offer.
    QCOMPARE(runLoop(), int(ExitedWithoutMessage));
    // Leaves time for a late request to reach the server before the counts are compared.
    QTest::qWait(100);
    QCOMPARE(_server.requests().count(QStringLiteral("/Penvora.msi")), installerRequests);
}

void GuiUpdaterTest::cancelledProxyLoginIsNotAskedAgain()
{
    // Outside the test's private folder: squid may run as its own user.
    QTemporaryDir squidDir(_systemTemp + QStringLiteral("/penvora-squid-XXXXXX"));
    QVERIFY(squidDir.isValid());
    // QTemporaryDir creates a folder that its owner alone may enter. This opens it for others to
    // read and enter, while writing stays with the owner.
    QVERIFY(QFile::setPermissions(squidDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                       | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                       | QFileDevice::ExeOther));
    updatefixture::AuthenticatingProxy proxy;
    if (!proxy.start(squidDir.path()))
        QFAIL("squid did not start");
    // Set before the updater is created, so that its requests go through the proxy that demands a
    // login.
    qputenv("http_proxy", proxy.url().toUtf8());
    QVERIFY(updatefixture::writeConfig(QDir::currentPath(), QStringLiteral("http://updates.penvora.test/version.xml"),
                                       QStringLiteral("2.6.1"),
                                       QStringLiteral("http://updates.penvora.test/Penvora.msi")));

    GuiUpdater updater;
    QObject steps;
    int forms = 0;
    QString shown;
    bool askedAgain = false;
    // Types a name and a password and then cancels, so the test also shows that entered values are
    // not used after a cancel.
    const auto answerForm = [&] {
        ++forms;
        AuthenticationForm* form = loginForm();
        QTest::keyClicks(form->findChild<QLineEdit*>(QStringLiteral("leUsrName")), QStringLiteral("alice"));
        QTest::keyClicks(form->findChild<QLineEdit*>(QStringLiteral("lePass")), QStringLiteral("secret"));
        save(form, QStringLiteral("updater-proxy-login.png"));
        form->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    };
    // Fires for the first form and then stops, so forms tells whether a login was asked for at
    // all; a repeated one is caught by askedAgain below.
    when(
        &steps, [] { return loginForm() != nullptr; }, answerForm);
    when(&steps, endedWithOk, [&] {
        shown = dialogText();
        // A later request of the same run gets no form.
        QTimer::singleShot(500, &steps, [&] {
            if (AuthenticationForm* form = loginForm()) {
                askedAgain = true;
                form->reject();
            }
        });
        // Plays the part of a second request that needs a login. The cancelled answer has to be
        // remembered, so the credentials come back untouched.
        QAuthenticator credentials;
        updater.authentication(QNetworkProxy(), &credentials);
        QVERIFY(credentials.user().isEmpty());
        dialogButton("btnOK")->click();
    });
    updater.start();
    const int code = runLoop();
    // Removed before the comparisons, since a failing one returns at once and later requests would
    // still go to the proxy.
    qunsetenv("http_proxy");
    QCOMPARE(code, int(EndedWithError));
    QCOMPARE(forms, 1);
    QVERIFY(!askedAgain);
    QVERIFY(updater.proxyAuthCanceled);
    QCOMPARE(shown,
             QStringLiteral("<p>Downloading the update failed. Check your internet connection and try again.</p>"));
}

// Creates a QApplication, which the widgets need, and runs the slots. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(GuiUpdaterTest)
#include "tst_guiupdater.moc"
