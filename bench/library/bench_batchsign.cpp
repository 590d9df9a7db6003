// A 200-document batch as the signing window signs it, time per document. Ours: the server's SignInit
// answer checked (ResponseCryptoProcessor on its envelope, the record read, the signer compared with the
// pinned one), the server's digest signed on the SoftHSM2 token "Penvora Test" through the certificate
// store's generator in batch mode (slot, key and key type kept since the first document; its own session,
// the DigestInfo and the check of the signature included), and the SignFinish answer checked the same way.
// Bare: the calls that work needs, CMS_verify of both answers with a store made once, and C_SignInit +
// C_Sign (length) + C_Sign with the key found once, in a session kept open. Every answer is signed by the
// development PKI's server certificate before anything is timed; the documents are taken in turn.
#include "bench/library/barecryptoki.h"
#include "bench/library/bareverifier.h"
#include "bench/library/benchrun.h"
#include "core/pkcs11certstore.h"
#include "core/pkcs11library.h"
#include "core/pkcs11signaturegenerator.h"
#include "core/responsecryptoprocessor.h"
#include "protocol/signfinishresponse.h"
#include "protocol/signinitresponse.h"
#include "tests/support/devpki.h"
#include "tests/support/softhsmtoken.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QXmlStreamReader>

#include <openssl/cms.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <vector>

using testsupport::SoftHsmToken;

namespace {

const int kDocuments = 200;
const char* const kSha256Oid = "2.16.840.1.101.3.4.2.1";

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        benchrun::fail(QStringLiteral("cannot read ") + path);
    return file.readAll();
}

// Signs answers as the page's server does: CMS SignedData with the content, SHA-256, the signer's
// certificate included.
class ServerSigner
{
public:
    explicit ServerSigner(const QString& name)
    {
        const QByteArray certificate = fileBytes(devpki::pemPath(name));
        const QByteArray key = fileBytes(devpki::dir() + QLatin1Char('/') + name + QStringLiteral(".key"));
        const BioPtr certificateIn(BIO_new_mem_buf(certificate.constData(), static_cast<int>(certificate.size())));
        const BioPtr keyIn(BIO_new_mem_buf(key.constData(), static_cast<int>(key.size())));
        _certificate.reset(certificateIn ? PEM_read_bio_X509(certificateIn.get(), nullptr, nullptr, nullptr) : nullptr);
        _key.reset(keyIn ? PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!_certificate || !_key)
            benchrun::fail(QStringLiteral("cannot read the server certificate and key of ") + name);
    }

    QByteArray sign(const QByteArray& content) const
    {
        const BioPtr in(BIO_new_mem_buf(content.constData(), static_cast<int>(content.size())));
        const CmsPtr cms(in ? CMS_sign(_certificate.get(), _key.get(), nullptr, in.get(), CMS_BINARY) : nullptr);
        const BioPtr out(BIO_new(BIO_s_mem()));
        if (!cms || !out || i2d_CMS_bio(out.get(), cms.get()) != 1)
            benchrun::fail(QStringLiteral("cannot sign an answer"));
        char* data = nullptr;
        const long length = BIO_get_mem_data(out.get(), &data);
        return QByteArray(data, length);
    }

private:
    X509Ptr _certificate;
    EvpPkeyPtr _key;
};

// One document's two answers, signed, and what the bare side signs for it.
struct DocumentAnswers
{
    QString signInitEnvelope;
    QString signFinishEnvelope;
    QByteArray signInitCms;
    QByteArray signFinishCms;
    QByteArray digestInfo;
};

QString answerXml(const char* root, const QString& nonce, const QString& docId, const QString& body)
{
    const QByteArray hash = QCryptographicHash::hash(docId.toUtf8(), QCryptographicHash::Sha256).toBase64();
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><%1><Nonce>%2</Nonce><SessionId>batch-session"
                          "</SessionId><ProvingData><ProvingData><DocId>%3</DocId><HashOid>%4</HashOid><HashValue>%5"
                          "</HashValue></ProvingData></ProvingData>%6</%1>")
        .arg(QLatin1String(root), nonce, docId, QLatin1String(kSha256Oid), QString::fromLatin1(hash), body);
}

std::vector<DocumentAnswers> signedDocuments(const ServerSigner& server)
{
    std::vector<DocumentAnswers> documents;
    for (int i = 0; i < kDocuments; ++i) {
        const QString docId = QStringLiteral("doc-%1").arg(i + 1, 3, 10, QLatin1Char('0'));
        const QByteArray digest =
            QCryptographicHash::hash("Content of document " + docId.toUtf8(), QCryptographicHash::Sha256);
        const QString initNonce = QStringLiteral("4b1e2c70-9a1d-4f3e-8c55-%1").arg(2 * i, 12, 10, QLatin1Char('0'));
        const QString finishNonce =
            QStringLiteral("4b1e2c70-9a1d-4f3e-8c55-%1").arg(2 * i + 1, 12, 10, QLatin1Char('0'));
        DocumentAnswers document;
        document.signInitCms =
            server.sign(answerXml("SignInitResponse", initNonce, docId,
                                  QStringLiteral("<SignInitOutput><DataToSign>%1</DataToSign><SignatureAlgorithmOID>%2"
                                                 "</SignatureAlgorithmOID></SignInitOutput>")
                                      .arg(QString::fromLatin1(digest.toHex()), QLatin1String(kSha256Oid)))
                            .toUtf8());
        document.signFinishCms = server.sign(
            answerXml("SignFinishResponse", finishNonce, docId,
                      QStringLiteral("<SignedDocument><Document><DocId>signed-%1</DocId></Document></SignedDocument>")
                          .arg(docId))
                .toUtf8());
        document.signInitEnvelope = devpki::envelope(initNonce, document.signInitCms);
        document.signFinishEnvelope = devpki::envelope(finishNonce, document.signFinishCms);
        document.signInitCms = document.signInitCms.toBase64();
        document.signFinishCms = document.signFinishCms.toBase64();
        document.digestInfo = Pkcs11SignatureGenerator::createPkcs1DigestInfo(digest, NID_sha256);
        documents.push_back(document);
    }
    return documents;
}

// An answer checked as the protocol manager checks it: the envelope's CMS against the trust anchors,
// the record read, the signer compared with the pinned server.
template <class Record>
Record checkedAnswer(const QString& envelope, const X509Certificate2Ultra& server)
{
    ResponseCryptoProcessor processor;
    processor.processResponse(envelope);
    if (!processor.getServerCertificate().equals(server))
        benchrun::fail(QStringLiteral("an answer of another signer"));
    QXmlStreamReader reader(processor.getContent());
    Record record;
    record.deserialize(&reader);
    return record;
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const benchrun::Options options = benchrun::options(application.arguments());
    return benchrun::guarded([&] {
        if (!devpki::available()) {
            benchrun::print(QStringLiteral("bench_batchsign: skipped, this build names its own trust anchors"));
            return;
        }
        SoftHsmToken token;
        if (!token.isValid())
            benchrun::fail(QStringLiteral("no SoftHSM2 fixture in %1: run `ctest --preset default -L fixture` first")
                               .arg(SoftHsmToken::fixtureFile(QString())));
        const benchrun::QuietLogging logging;
        const std::vector<DocumentAnswers> documents = signedDocuments(ServerSigner(QStringLiteral("signer2")));
        const X509Certificate2Ultra server(devpki::der(QStringLiteral("signer2")), QSsl::Der);
        const benchrun::BareVerifier bare;

        // The store as the certificate dialog leaves it: listed in batch mode, the module loaded.
        Pkcs11CertStore store(QStringLiteral("SoftHSM"), SoftHsmToken::modulePath(), false, QStringLiteral("both"),
                              false, QStringLiteral("PIN"), QStringLiteral("PIN"), 2);
        store.setSignatureType(SignatureType::Batch);
        store.setSavePinOption(true);
        QString label;
        QString serial;
        CK_SLOT_ID slot = 0;
        for (const Pkcs11CertContainer& container : store.getContainers()) {
            if (container.getTokenInfo().getLabel().trimmed() == QLatin1String("Penvora Test")) {
                label = container.getTokenInfo().getLabel().trimmed();
                serial = container.getTokenInfo().getSerialNumber().trimmed();
                slot = container.getSlotInfo().getSlotId();
            }
        }
        if (label.isEmpty())
            benchrun::fail(QStringLiteral("no token \"Penvora Test\" in the listing"));
        const X509Certificate2Ultra certificate(fileBytes(SoftHsmToken::fixtureFile(QStringLiteral("rsa.cert.der"))),
                                                QSsl::Der);

        // The module is initialised by the store's module object; the same file gives the same list. The
        // user login holds for every session of the process, the store's included.
        QLibrary module(SoftHsmToken::modulePath());
        CK_FUNCTION_LIST_PTR f = benchrun::functionList(module);
        CK_SESSION_HANDLE session = 0;
        if (f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK
            || token.loginDirectly(session) != CKR_OK)
            benchrun::fail(QStringLiteral("login on the token failed"));
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        CK_BYTE id = 0x01;
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)}, {CKA_ID, &id, sizeof(id)}};
        CK_OBJECT_HANDLE key = 0;
        CK_ULONG found = 0;
        if (f->C_FindObjectsInit(session, search, 2) != CKR_OK || f->C_FindObjects(session, &key, 1, &found) != CKR_OK
            || f->C_FindObjectsFinal(session) != CKR_OK || found != 1)
            benchrun::fail(QStringLiteral("no private key with id 01 on the token"));
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};

        std::size_t next = 0;
        const auto ours = [&](const DocumentAnswers& document) {
            const SignInitResponse init = checkedAnswer<SignInitResponse>(document.signInitEnvelope, server);
            Pkcs11SignatureGenerator* generator = store.getSignatureGenerator(label, serial, certificate);
            const QByteArray signature =
                generator->signHash(init.signInitOutput.dataToSign, init.signInitOutput.signatureAlgorithmOid);
            if (checkedAnswer<SignFinishResponse>(document.signFinishEnvelope, server)
                    .signedDocument.document.docId.isEmpty())
                benchrun::fail(QStringLiteral("no signed document in the answer"));
            return signature;
        };
        const auto plain = [&](const DocumentAnswers& document) {
            if (bare.verify(document.signInitCms).isNull())
                benchrun::fail(QStringLiteral("the bare check refused a SignInit answer"));
            const QByteArray signature = benchrun::bareSign(f, session, key, &mechanism, document.digestInfo);
            if (bare.verify(document.signFinishCms).isNull())
                benchrun::fail(QStringLiteral("the bare check refused a SignFinish answer"));
            return signature;
        };

        // The first document also finds the slot and the key; PKCS #1 v1.5 is deterministic, so both
        // sides must give the very same bytes.
        QElapsedTimer first;
        first.start();
        const QByteArray firstSignature = ours(documents.front());
        const qint64 firstNanoseconds = first.nsecsElapsed();
        if (firstSignature.isEmpty() || firstSignature != plain(documents.front()))
            benchrun::fail(QStringLiteral("the two sides signed the first document differently"));
        benchrun::print(QStringLiteral("First document of the batch, slot and key search included: %1")
                            .arg(benchrun::duration(firstNanoseconds / 1e9)));

        benchrun::Comparison comparison(
            QStringLiteral("Document of a %1-document batch, RSA 2048 on SoftHSM2, two signed answers checked")
                .arg(kDocuments));
        const int a = comparison.side(QStringLiteral("ours: answers checked, store's generator signs, batch"), [&] {
            if (ours(documents[next++ % documents.size()]).isEmpty())
                benchrun::fail(QStringLiteral("empty signature"));
        });
        const int b =
            comparison.side(QStringLiteral("bare: CMS_verify x2, C_SignInit + C_Sign (length) + C_Sign"), [&] {
                if (plain(documents[next++ % documents.size()]).isEmpty())
                    benchrun::fail(QStringLiteral("empty signature"));
            });
        comparison.ratio(a, b);
        comparison.run(options);
        f->C_CloseSession(session);
    });
}
