// The signed-message check and the request validation share what they prepare once per process (the
// built-in trust, the compiled schemas, the signers seen last). Several pool threads run both at
// once, from the very first use, and every call must give what a call alone gives.
#include "core/appexception.h"
#include "core/cowner.h"
#include "core/responsecryptoprocessor.h"
#include "pkcs11/XmlParser/pkcs11operationdataparser.h"
#include "tests/pkcs11/operationdocuments.h"
#include "tests/support/devpki.h"

#include <QFile>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <atomic>
#include <mutex>

using docs::Version;

namespace {

const QByteArray content("<SignInitResponse><Nonce>5f0c</Nonce></SignInitResponse>");

// DER CMS SignedData over content by one signer of the development PKI, as `openssl cms -sign -nodetach
// -binary` makes it; signed in process, since a child process after the test's threads have started
// is more than the thread sanitizer allows.
QByteArray signedBy(const QString& signer)
{
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray certificatePem = read(devpki::pemPath(signer));
    const QByteArray keyPem = read(devpki::dir() + QLatin1Char('/') + signer + QStringLiteral(".key"));
    const BioPtr certificateBio(BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size())));
    const BioPtr keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
    const X509Ptr certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
    const EvpPkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    const BioPtr data(BIO_new_mem_buf(content.constData(), int(content.size())));
    const CmsPtr cms(certificate && key ? CMS_sign(certificate.get(), key.get(), nullptr, data.get(), CMS_BINARY)
                                        : nullptr);
    unsigned char* der = nullptr;
    const int length = cms ? i2d_CMS_ContentInfo(cms.get(), &der) : 0;
    const OpensslBytesPtr owner(der);
    return length > 0 ? QByteArray(reinterpret_cast<const char*>(der), length) : QByteArray();
}

struct Message
{
    QString base64;
    QString envelope;
    QByteArray anchor; // DER of the admitting chain's root; empty: refused
    int chainLength;
};

struct Request
{
    QString xml;
    QString xmlNamespace;
    bool valid;
};

// What one call gave, for comparing with the expectation: the content and chain, or the message.
QString checked(const Message& message, bool envelope)
{
    try {
        ResponseCryptoProcessor processor;
        if (envelope)
            processor.processResponse(message.envelope);
        else
            processor.processSignedContent(message.base64);
        const QList<X509Certificate2Ultra> chain = processor.getCertificateChain();
        if (processor.getServerCertificate().isNull() || chain.isEmpty())
            return QStringLiteral("admitted without signer or chain");
        return processor.getContent() + QLatin1Char(' ') + QString::number(chain.size()) + QLatin1Char(' ')
               + QString::fromLatin1(chain.first().toDer().toHex());
    } catch (const AppException& e) {
        return e.getMessage();
    }
}

QString expected(const Message& message)
{
    if (message.anchor.isEmpty())
        return QStringLiteral("CommunicationMismatchUnstrustedServer");
    return QString::fromUtf8(content) + QLatin1Char(' ') + QString::number(message.chainLength) + QLatin1Char(' ')
           + QString::fromLatin1(message.anchor.toHex());
}

}

class ParallelChecksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messagesAndRequestsOnPoolThreads();
};

void ParallelChecksTest::messagesAndRequestsOnPoolThreads()
{
    if (!devpki::available())
        QSKIP("this build names its own trust anchors; the tests need the development PKI");
    QList<Message> messages;
    for (const auto& [signer, root, length] : {std::tuple{"signer1", "root1", 1}, std::tuple{"signer2", "root2", 2},
                                               std::tuple{"nopol2", "", 0}, std::tuple{"untrusted", "", 0}}) {
        const QByteArray cms = signedBy(QString::fromLatin1(signer));
        QVERIFY2(!cms.isEmpty(), signer);
        messages.append({QString::fromLatin1(cms.toBase64()), devpki::envelope(QStringLiteral("n"), cms),
                         *root ? devpki::der(QString::fromLatin1(root)) : QByteArray(), length});
    }
    QList<Request> requests;
    for (const Version version : {Version::V2022, Version::V2026}) {
        requests.append({docs::request(version, docs::generateCsr(version)), docs::ns(version), true});
        requests.append({docs::request(version, docs::getSlots(), QString(), QStringLiteral("too-short")),
                         docs::ns(version), false});
    }
    // The refused ones warn on every call; the counts are the point here, not the lines.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    constexpr int threads = 8;
    constexpr int rounds = 6;
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    QSemaphore ready;
    QSemaphore go;
    // Standard atomics and mutexes, not Qt's: the thread sanitizer sees only these synchronise.
    std::atomic<int> wrong{0};
    std::atomic<int> finished{0};
    QStringList firstWrong;
    std::mutex firstWrongMutex;
    for (int t = 0; t < threads; ++t) {
        pool.start([&, t] {
            ready.release();
            go.acquire();
            for (int round = 0; round < rounds; ++round) {
                // Each thread starts elsewhere in the lists, so different work overlaps.
                for (int i = 0; i < messages.size(); ++i) {
                    const Message& message = messages.at((i + t) % messages.size());
                    const QString got = checked(message, (round + t) % 2 == 0);
                    if (got != expected(message)) {
                        ++wrong;
                        const std::lock_guard<std::mutex> lock(firstWrongMutex);
                        firstWrong << got;
                    }
                }
                for (int i = 0; i < requests.size(); ++i) {
                    const Request& request = requests.at((i + t) % requests.size());
                    if (Pkcs11OperationDataParser::validate(request.xml, request.xmlNamespace) != request.valid) {
                        ++wrong;
                        const std::lock_guard<std::mutex> lock(firstWrongMutex);
                        firstWrong << QStringLiteral("request valid: %1").arg(!request.valid);
                    }
                }
            }
            // Qt's wait for the pool ends before the thread's own end frees OpenSSL's state of the
            // thread, so the leak check at the exit could find it; freed here instead.
            OPENSSL_thread_stop();
            finished.fetch_add(1, std::memory_order_release);
        });
    }
    ready.acquire(threads);
    go.release(threads);
    pool.waitForDone();
    QCOMPARE(finished.load(std::memory_order_acquire), threads);
    qInstallMessageHandler(previous);
    QVERIFY2(wrong == 0, qPrintable(firstWrong.mid(0, 3).join(QStringLiteral("\n"))));
}

QTEST_GUILESS_MAIN(ParallelChecksTest)
#include "tst_parallelchecks.moc"
