/*
 * Drives DiagnosticMenu through its first two actions, the logging toggle and the folder opener,
 * and checks the effect on the files in the log folder. The five log files are the state under
 * test; TestLog.txt in the same folder belongs to the LogCapture that all tests share. init()
 * therefore removes everything except that file before each test. Where a test takes the folder
 * away, keepMessage() can stand in as the message handler and collect the messages in memory.
 */
#include "PenvoraTray/diagnosticmenu.h"
#include "core/logger.h"
#include "core/penvoradir.h"
#include "tests/support/logcapture.h"
#include "tests/support/testsupport.h"
#include "ui/msgbox.h"

#include <QtTest>

#include <memory>

namespace {

// existingLogs() returns names in this order, so its result can be compared with the list
// directly.
const QStringList kLogs = {QStringLiteral("PenvoraLog.txt"), QStringLiteral("PenvoraPkcs11Log.txt"),
                           QStringLiteral("PenvoraUpdaterLog.txt"), QStringLiteral("PenvoraTrayLog.txt"),
                           QStringLiteral("CertStoreLog.txt")};

QString logDir()
{
    return Logger::getLogFileDir();
}

QStringList existingLogs()
{
    QStringList found;
    for (const QString& name : kLogs) {
        if (QFile::exists(logDir() + name))
            found << name;
    }
    return found;
}

// Replaces existing content. With no content the write returns 0, which equals the size, so an
// empty file counts as success.
bool touch(const QString& name, const QByteArray& content = QByteArray())
{
    QFile file(logDir() + name);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A Qt message handler is a plain function without a context pointer, so its messages go to a
// variable at file scope. Tests clear it before installing the handler.
QStringList unlogged;

void keepMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    unlogged << message;
}

QAction* toggleEntry(DiagnosticMenu& menu)
{
    return menu.actions().at(0);
}

}

class DiagnosticMenuTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void switchingOnWithoutFolderCreatesFiveEmptyLogs();
    void switchingOffArchivesTheExistingLogs();
    void openingFollowsTheFiles();
    void aFolderThatCannotBeMadeReportsEveryFileInOneBox();
    void browsing();

private:
    QTemporaryDir _dir;
    std::unique_ptr<testsupport::LogCapture> _log;
};

void DiagnosticMenuTest::initTestCase()
{
    QVERIFY(_dir.isValid());
    // Made before the first use of logDir(), because its constructor moves the data folder.
    _log = std::make_unique<testsupport::LogCapture>();
    QVERIFY(testsupport::installTranslation(QStringLiteral("PenvoraTray_en")));
    MsgBox::setToTerminate(true);
}

void DiagnosticMenuTest::init()
{
    for (const QString& name : QDir(logDir()).entryList(QDir::Files)) {
        // The capture's file is kept, as its presence keeps the capture switched on; clear()
        // empties it below.
        if (name != QStringLiteral("TestLog.txt"))
            QFile::remove(logDir() + name);
    }
    _log->clear();
}

void DiagnosticMenuTest::switchingOnWithoutFolderCreatesFiveEmptyLogs()
{
    // This also deletes TestLog.txt. The toggle has to make the folder again, and only then can
    // setEnabled(true) at the end recreate the file, since it makes no folders.
    QVERIFY(QDir(logDir()).removeRecursively());
    DiagnosticMenu menu(nullptr);
    QCOMPARE(menu.title(), QStringLiteral("&Diagnostics"));
    QCOMPARE(toggleEntry(menu)->text(), QStringLiteral("Turn logging &on"));
    toggleEntry(menu)->trigger();
    QCOMPARE(existingLogs(), kLogs);
    for (const QString& name : kLogs)
        QCOMPARE(QFileInfo(logDir() + name).size(), 0);
    QCOMPARE(toggleEntry(menu)->text(), QStringLiteral("Turn logging &off"));
    _log->setEnabled(true);
}

void DiagnosticMenuTest::switchingOffArchivesTheExistingLogs()
{
    DiagnosticMenu menu(nullptr);
    toggleEntry(menu)->trigger();
    // Of the five new files one gets content and another is removed, so the archive step meets a
    // filled file, three empty ones and a gap.
    QVERIFY(touch(QStringLiteral("PenvoraTrayLog.txt"), "tray lines\n"));
    QVERIFY(QFile::remove(logDir() + QStringLiteral("PenvoraLog.txt")));
    // File names carry whole seconds only. A switch at 10.7 s is stamped 10, which lies before the
    // start time, so the window is widened by one second on both sides.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    toggleEntry(menu)->trigger();
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    QCOMPARE(toggleEntry(menu)->text(), QStringLiteral("Turn logging &on"));
    QVERIFY(existingLogs().isEmpty());

    // Captures the base name and the six number groups of the time: "PenvoraTrayLog-" followed by
    // the stamp and ".txt" gives "PenvoraTrayLog" as the first capture.
    const QRegularExpression archived(QStringLiteral("^(\\w+)-(\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2})\\.txt$"));
    QStringList names;
    for (const QString& file : QDir(logDir()).entryList(QDir::Files)) {
        if (file == QStringLiteral("TestLog.txt"))
            continue;
        const QRegularExpressionMatch match = archived.match(file);
        QVERIFY2(match.hasMatch(), qPrintable(file));
        QDateTime stamp = QDateTime::fromString(match.captured(2), QStringLiteral("yyyy-MM-dd-hh-mm-ss"));
        // fromString() yields local time. This keeps the digits and declares them to be UTC; a
        // conversion would shift them by the zone offset.
        stamp.setTimeSpec(Qt::UTC);
        QVERIFY2(stamp >= before && stamp <= after, qPrintable(file));
        names << match.captured(1);
        if (match.captured(1) == QStringLiteral("PenvoraTrayLog")) {
            QFile kept(logDir() + file);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            // Archiving must carry the content over, not just create a file with the new name.
            QCOMPARE(kept.readAll(), QByteArray("tray lines\n"));
        }
    }
    names.sort();
    // Four names, not five: PenvoraLog was removed before logging was switched off, and a missing
    // log must not yield an archive.
    QCOMPARE(names, (QStringList{QStringLiteral("CertStoreLog"), QStringLiteral("PenvoraPkcs11Log"),
                                 QStringLiteral("PenvoraTrayLog"), QStringLiteral("PenvoraUpdaterLog")}));
}

void DiagnosticMenuTest::openingFollowsTheFiles()
{
    DiagnosticMenu menu(nullptr);
    QVERIFY(touch(QStringLiteral("CertStoreLog.txt")));
    // The signal is emitted by hand, so the menu does its work for opening without being shown.
    // One existing log is enough to count as switched on, and the other four are created.
    Q_EMIT menu.aboutToShow();
    QCOMPARE(existingLogs(), kLogs);
    QCOMPARE(toggleEntry(menu)->text(), QStringLiteral("Turn logging &off"));

    for (const QString& name : kLogs)
        QVERIFY(QFile::remove(logDir() + name));
    // TestLog.txt is not among the five names, so it can stay and record messages while the menu
    // sees logging as off.
    _log->clear();
    Q_EMIT menu.aboutToShow();
    QCOMPARE(toggleEntry(menu)->text(), QStringLiteral("Turn logging &on"));
    QVERIFY(_log->messages().contains(QStringLiteral("Diagnostic menu was opened")));
    QVERIFY(_log->messages().filter(QStringLiteral("Showing error")).isEmpty());
    // Archived names contain a hyphen and the plain ones do not, so an empty result shows that
    // opening the menu archived nothing.
    QVERIFY(QDir(logDir()).entryList(QDir::Files).filter(QStringLiteral("-")).isEmpty());
}

void DiagnosticMenuTest::aFolderThatCannotBeMadeReportsEveryFileInOneBox()
{
    // A file where the runtime folder belongs; the log lines are caught here meanwhile.
    const QString runtime = QDir::cleanPath(PenvoraDir::runtime());
    QVERIFY(QDir(runtime).removeRecursively());
    // cleanPath() removed the trailing slash, so the path can name a regular file. Every folder or
    // file below it then fails to be created.
    QFile blocker(runtime);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    unlogged.clear();
    const QtMessageHandler logger = qInstallMessageHandler(keepMessage);
    DiagnosticMenu menu(nullptr);
    toggleEntry(menu)->trigger();
    qInstallMessageHandler(logger);
    QVERIFY(QFile::remove(runtime));
    // The blocking file has to go first, then the folder is made, then the capture's file:
    // setEnabled() creates the file but not its folder.
    QVERIFY(QDir().mkpath(logDir()));
    _log->setEnabled(true);

    QVERIFY(unlogged.contains(QStringLiteral("Unable to construct the path to logs directory")));
    for (const QString& name : kLogs)
        QVERIFY2(unlogged.contains(QStringLiteral("Unable to open the log file ") + logDir() + name),
                 qPrintable(unlogged.join(QLatin1Char('\n'))));
    // One click, one box; its details name the folder and every file with the reason.
    const QStringList boxes = unlogged.filter(QStringLiteral("Showing error"));
    // Six failures, one for the folder and five for the files, must end in a single box.
    QCOMPARE(boxes.size(), 1);
    QStringList details{QStringLiteral("Unable to construct the path to logs directory ") + logDir()};
    // The system's reason when a part of the path is a regular file. The order of the lines
    // follows kLogs, because the whole text is compared.
    for (const QString& name : kLogs)
        details << QStringLiteral("Unable to open the log file ") + logDir() + name
                       + QStringLiteral(": Not a directory");
    QCOMPARE(boxes.first(), QStringLiteral("Showing error with hidden message: ") + details.join(QLatin1Char('\n')));
}

void DiagnosticMenuTest::browsing()
{
    const QString opener = _dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(opener));
    QFile stub(opener + QStringLiteral("/xdg-open"));
    QVERIFY(stub.open(QIODevice::WriteOnly));
    // The stub writes its first argument to opened.txt, which shows the address handed to the
    // opener without starting a real file manager.
    stub.write(QStringLiteral("#!/bin/sh\necho \"$1\" > %1/opened.txt\n").arg(_dir.path()).toUtf8());
    stub.close();
    QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Put in front, so the stub is found before an installed xdg-open. The old PATH stays behind
    // it because the stub needs sh, and the change lasts until the program ends.
    qputenv("PATH", opener.toUtf8() + ':' + qgetenv("PATH"));

    DiagnosticMenu menu(nullptr);
    menu.actions().at(1)->trigger();
    // The opener runs detached: its file can exist before the line is written.
    const auto openedUrl = [this] {
        QFile opened(_dir.filePath(QStringLiteral("opened.txt")));
        if (!opened.open(QIODevice::ReadOnly))
            return QUrl();
        const QByteArray text = opened.readAll();
        return text.endsWith('\n') ? QUrl(QString::fromUtf8(text).trimmed()) : QUrl();
    };
    // Polls until the address arrives. A missing or half-written file gives an empty QUrl, which
    // differs from the expected one and leads to another try.
    QTRY_COMPARE(openedUrl(), QUrl::fromLocalFile(logDir()));
    QVERIFY(_log->messages().filter(QStringLiteral("Showing error")).isEmpty());

    // Without the folder nothing is logged to it; the messages are caught here instead.
    QVERIFY(QDir(logDir()).removeRecursively());
    unlogged.clear();
    const QtMessageHandler logger = qInstallMessageHandler(keepMessage);
    menu.actions().at(1)->trigger();
    qInstallMessageHandler(logger);
    _log->setEnabled(true);
    QVERIFY2(
        unlogged.contains(QStringLiteral("Showing error with message: There are no logs yet. Turn logging on first.")),
        qPrintable(unlogged.join(QLatin1Char('\n'))));
}

// The test class is declared in a .cpp file, so its moc output is included at the end, where the
// class is already defined.
QTEST_MAIN(DiagnosticMenuTest)
#include "tst_diagnosticmenu.moc"
