// The heap that signing and viewing sessions leave behind in one host process. A host drives the
// generation-3 signing API as the test signing host does: properties with the SoftHSM2 store, a
// session of three documents answered by the scripted server (signed with the development PKI), and
// for a signing session Sign, the certificate dialog confirmed, the PIN typed and one signature for
// all three; then the session ends and the API object goes. The heap in use (mallinfo2) is read
// after each session, once the deletions are done and the pool is idle. The figure is the growth per
// session after the first 40 sessions, when the caches of Qt, OpenSSL and the module have filled.
// "--sessions N" runs N sessions of each kind instead of 60.
#include "api/penvora3.h"
#include "bench/library/benchrun.h"
#include "tests/api/apitestsupport.h"
#include "tests/protocol/scriptedserver.h"
#include "tests/support/softhsmtoken.h"
#include "tests/ui/signingtestsupport.h"
#include "ui/msgbox.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include <malloc.h>

#include <memory>

namespace {

constexpr int settledSessions = 40;

qint64 heapInUse()
{
    malloc_trim(0);
    return static_cast<qint64>(mallinfo2().uordblks);
}

QByteArray whitePage(const QString&, int)
{
    QImage page(595, 842, QImage::Format_RGB32);
    page.fill(Qt::white);
    return signingtest::pngBytes(page);
}

// One session: its end event seen, or false.
bool session(bool signing, const QString& pin, const QString& module)
{
    auto api = std::make_unique<Penvora3>();
    ScriptedServer server(api.get(), 3, apitest::answersThrough(api.get()));
    server.pageData = whitePage;
    server.signedData = [](const QStringList& docIds) { return docIds.join(QLatin1Char(',')).toUtf8(); };
    QJsonArray documents;
    for (const char* docId : {"d1", "d2", "d3"}) {
        server.addDocument(QString::fromLatin1(docId));
        documents.append(
            QJsonObject{{"docId", docId}, {"docName", QStringLiteral("%1.pdf").arg(docId)}, {"viewable", true}});
    }
    bool ended = false;
    QObject::connect(api.get(), &Penvora3::signingProcessFinishedEvent, [&ended] { ended = true; });
    QObject::connect(api.get(), &Penvora3::signedDocumentProgressEvent, [] {});
    QString properties =
        QString::fromUtf8(QJsonDocument(QJsonObject{{"CertStores", QJsonArray{apitest::softHsmStore(module)}},
                                                    {"Language", "en"},
                                                    {"ShowSuccessDialog", false},
                                                    {"ResponseSigningCertificate", apitest::responseCertificate()}})
                              .toJson(QJsonDocument::Compact));
    api->setProperty(properties);
    QString id = QStringLiteral("session-1");
    QString docs = QString::fromUtf8(QJsonDocument(documents).toJson(QJsonDocument::Compact));
    QString selected = QStringLiteral("d1");
    QString type = QStringLiteral("single");
    if (signing)
        api->signDocument(id, docs, type, selected);
    else
        api->viewDocument(id, docs, selected);
    const auto settled = [] { return WaitDialog::_waitDialogInstances.isEmpty() && apitest::shownWindow(); };
    if (!QTest::qWaitFor(settled, 30000))
        return false;
    if (signing) {
        signingtest::PinTyper typer(pin);
        signingtest::whenCertDialogOpensConfirm();
        apitest::shownWindow()->findChild<QPushButton*>(QStringLiteral("btnSign"))->click();
        if (!QTest::qWaitFor([&ended] { return ended; }, 60000))
            return false;
    } else {
        api->terminate();
    }
    api.reset();
    QThreadPool::globalInstance()->waitForDone();
    return ended && apitest::windowsLeft() == 0;
}

// Runs sessions of one kind; prints the heap growth per session after the first 40.
void measure(bool signing, int sessions, const QString& pin, const QString& module)
{
    QList<qint64> heap;
    for (int i = 0; i < sessions; ++i) {
        if (!session(signing, pin, module))
            benchrun::fail(QStringLiteral("session %1 did not end").arg(i + 1));
        heap.append(heapInUse());
    }
    const QString kind = signing ? QStringLiteral("signing") : QStringLiteral("viewing");
    benchrun::print(QStringLiteral("  %1 sessions: heap after session 1: %2 KiB, after %3: %4 KiB, after %5: %6 KiB")
                        .arg(kind)
                        .arg(heap.first() / 1024)
                        .arg(qMin(settledSessions, sessions))
                        .arg(heap.at(qMin(settledSessions, sessions) - 1) / 1024)
                        .arg(sessions)
                        .arg(heap.last() / 1024));
    if (sessions > settledSessions)
        benchrun::print(
            QStringLiteral("  %1 sessions: growth per session after the first %2: %3 KiB")
                .arg(kind)
                .arg(settledSessions)
                .arg(double(heap.last() - heap.at(settledSessions - 1)) / (sessions - settledSessions) / 1024, 0, 'f',
                     2));
}

}

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const benchrun::Options options = benchrun::options(application.arguments());
    return benchrun::guarded([&] {
        benchrun::QuietLogging logging;
        testsupport::SoftHsmToken token;
        if (!token.isValid() || !signingtest::putSignerCertificate(token))
            benchrun::fail(QStringLiteral("the SoftHSM2 token could not be made"));
        // The API finds its catalogue beside the programs, relative to the working directory.
        QDir::setCurrent(qEnvironmentVariable("PENVORA_BIN_DIR"));
        QTimer boxCloser;
        QObject::connect(&boxCloser, &QTimer::timeout, [] {
            if (MsgBox* box = MsgBox::_msgBoxInstances.value(0))
                box->close();
        });
        boxCloser.start(10);
        const QStringList arguments = application.arguments();
        const int asked = arguments.value(arguments.indexOf(QStringLiteral("--sessions")) + 1).toInt();
        const int sessions = options.quick ? 1 : asked > 0 ? asked : 60;
        benchrun::print(QStringLiteral("Heap left by signing sessions of one host process, %1 sessions of each kind")
                            .arg(sessions));
        measure(true, sessions, QString::fromLatin1(token.pin()), testsupport::SoftHsmToken::modulePath());
        measure(false, sessions, QString(), testsupport::SoftHsmToken::modulePath());
        benchrun::print(QString());
    });
}
