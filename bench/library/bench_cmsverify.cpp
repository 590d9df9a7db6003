// Checking one signed server message of the development PKI: ResponseCryptoProcessor against a bare
// CMS_verify with the same trust anchors and the same required policy. The bare side gets a store made
// once (every certificate of the trust groups, policy explicit, any purpose), as a program that checks
// many messages would keep it; each of its calls decodes the base64, parses the CMS and verifies it.
// Before anything is timed, both sides must agree on which signers they admit.
//
// Then the revocation check that follows the first answer of a session: CertificateValidator with the
// signer and chain that the processor handed out, against the bare OpenSSL checks of the same CRL or
// OCSP response with the certificates decoded once. The CRLs are int2's, made here with its key; the
// OCSP response is ocsp2's, the test fixture "ocsp-good" (CTest fixture devpki).
#include "bench/library/bareverifier.h"
#include "bench/library/benchrun.h"
#include "core/certificatevalidator.h"
#include "core/responsecryptoprocessor.h"
#include "tests/support/devpki.h"

#include <openssl/pem.h>

namespace {

using Asn1TimePtr = COwner<ASN1_TIME, ASN1_TIME_free>;

// A signing-session answer of usual size.
QByteArray messageContent()
{
    QByteArray content("<SignInitResponse><Nonce>4b1e2c70-9a1d-4f3e-8c55-1d2e3f405162</Nonce><Documents>");
    // Four documents; 44 characters is the length of a 32-byte digest in base64.
    for (int i = 0; i < 4; ++i)
        content += "<Document><Id>" + QByteArray::number(i) + "</Id><Name>Contract " + QByteArray::number(i)
                   + ".pdf</Name><Hash>" + QByteArray(44, 'A')
                   + "</Hash><HashAlgorithm>2.16.840.1.101.3.4.2.1"
                     "</HashAlgorithm></Document>";
    return content + "</Documents></SignInitResponse>";
}

// A certificate that does not decode goes to fail() here, so callers pass the result on to OpenSSL
// without a null test.
X509Ptr decodedCertificate(const QString& name)
{
    X509Ptr certificate(X509Certificate2Ultra(devpki::der(name), QSsl::Der).toX509());
    if (!certificate)
        benchrun::fail(QStringLiteral("cannot decode ") + name);
    return certificate;
}

QByteArray derOf(X509_CRL* crl)
{
    unsigned char* bytes = nullptr;
    // Because bytes starts as null, i2d_X509_CRL allocates the buffer itself and leaves bytes at
    // its start.
    const int length = i2d_X509_CRL(crl, &bytes);
    // Takes the buffer before the length is tested; the returned array is a copy, so the buffer
    // can go when the function ends.
    const OpensslBytesPtr owner(bytes);
    if (length <= 0)
        benchrun::fail(QStringLiteral("cannot encode the CRL"));
    return QByteArray(reinterpret_cast<const char*>(bytes), length);
}

// int2's CRL of the given number of entries, revoked2 the first of them, valid from an hour ago.
QByteArray int2Crl(int entries)
{
    const X509Ptr issuer = decodedCertificate(QStringLiteral("int2"));
    const X509Ptr revoked = decodedCertificate(QStringLiteral("revoked2"));
    const BioPtr keyFile(BIO_new_file(qPrintable(devpki::dir() + QStringLiteral("/int2.key")), "r"));
    // A key file that cannot be opened leaves the key null, which the combined test below reports.
    const EvpPkeyPtr key(keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr) : nullptr);
    const X509CrlPtr crl(X509_CRL_new());
    // With null as first and last argument the call makes a new time counted from now: 3600
    // seconds back here, 30 days ahead for nextUpdate. Both bare time tests therefore hold for the
    // whole run.
    const Asn1TimePtr lastUpdate(X509_time_adj_ex(nullptr, 0, -3600, nullptr));
    const Asn1TimePtr nextUpdate(X509_time_adj_ex(nullptr, 30, 0, nullptr));
    // X.509 encodes a version as one less than its name, so 1 makes this a v2 CRL.
    if (!key || !crl || !lastUpdate || !nextUpdate || X509_CRL_set_version(crl.get(), 1) != 1
        || X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(issuer.get())) != 1
        || X509_CRL_set1_lastUpdate(crl.get(), lastUpdate.get()) != 1
        || X509_CRL_set1_nextUpdate(crl.get(), nextUpdate.get()) != 1)
        benchrun::fail(QStringLiteral("cannot start the CRL"));
    // Entry 0 carries revoked2's serial, on which the refusals depend. The rest are filler that
    // gives the CRL its size: 10 entries use 0x100001 to 0x100009, 20000 entries go up to
    // 0x104E1F.
    for (int i = 0; i < entries; ++i) {
        X509_REVOKED* entry = X509_REVOKED_new();
        const Asn1IntegerPtr serial(i == 0 ? ASN1_INTEGER_dup(X509_get0_serialNumber(revoked.get()))
                                           : ASN1_INTEGER_new());
        // The entry copies the serial and the date, so serial may be freed at the end of each
        // round and lastUpdate serves all entries.
        if (!entry || !serial || (i > 0 && ASN1_INTEGER_set_int64(serial.get(), 0x100000 + i) != 1)
            || X509_REVOKED_set_serialNumber(entry, serial.get()) != 1
            || X509_REVOKED_set_revocationDate(entry, lastUpdate.get()) != 1
            || X509_CRL_add0_revoked(crl.get(), entry) != 1) {
            // X509_CRL_add0_revoked takes the entry over only when it succeeds. After a failure at
            // any point of the condition the entry still belongs to this function; freeing null is
            // harmless.
            X509_REVOKED_free(entry);
            benchrun::fail(QStringLiteral("cannot add a CRL entry"));
        }
    }
    // Sorting must come before signing, since the signature covers the entries in their encoded
    // order. X509_CRL_sign returns the signature's length, hence the test against zero instead of
    // 1.
    if (X509_CRL_sort(crl.get()) != 1 || X509_CRL_sign(crl.get(), key.get(), EVP_sha256()) <= 0)
        benchrun::fail(QStringLiteral("cannot sign the CRL"));
    return derOf(crl.get());
}

// What a session holds once the processor admitted a message of the signer.
struct Admitted
{
    X509Certificate2Ultra certificate;
    // Root first and the certificate's issuer last, the order on which BareRevocation relies when
    // it takes first() as the trust anchor and last() as the issuer.
    QList<X509Certificate2Ultra> chain;
};

// Signs the content as the signer and lets the processor check it, so the revocation checks start
// from the certificate and chain that it found. A refused signer throws, and the exception passes
// on to the caller.
Admitted admitted(const QString& signer, const QByteArray& content)
{
    ResponseCryptoProcessor processor;
    processor.processSignedContent(QString::fromLatin1(devpki::signCms(content, {signer}).toBase64()));
    return {processor.getServerCertificate(), processor.getCertificateChain()};
}

// The validator reports a refusal by throwing, so returning normally counts as a pass. Only
// AppException is read as a refusal; another exception leaves this function.
bool passedByOurs(RevocationData kind, const QByteArray& data, const Admitted& signer)
{
    QPair<RevocationData, QByteArray> revocation(kind, data);
    try {
        CertificateValidator().isCertificateValid(revocation, signer.certificate, signer.chain);
        return true;
    } catch (const AppException&) {
        return false;
    }
}

void compareRevocation(const QString& title, RevocationData kind, const QByteArray& data, const QByteArray& content,
                       const benchrun::Options& options)
{
    const Admitted signer2 = admitted(QStringLiteral("signer2"), content);
    const Admitted revoked2 = admitted(QStringLiteral("revoked2"), content);
    // Built before the timing, so decoding certificates and filling the root's store cost the bare
    // side nothing per call.
    const benchrun::BareRevocation bare(signer2.certificate, signer2.chain);
    const benchrun::BareRevocation bareRevoked(revoked2.certificate, revoked2.chain);
    const auto bareCheck = [&](const benchrun::BareRevocation& side) {
        return kind == RevocationData::CRL ? side.crl(data) : side.ocsp(data);
    };
    // All four outcomes must be right before timing: signer2 passes on both sides and revoked2 on
    // neither. On the bare side a CRL refuses revoked2 by its entry, while the OCSP response,
    // being about signer2, has no status to find for it.
    if (!passedByOurs(kind, data, signer2) || !bareCheck(bare) || passedByOurs(kind, data, revoked2)
        || bareCheck(bareRevoked))
        benchrun::fail(QStringLiteral("the two sides disagree: ") + title);

    benchrun::Comparison comparison(title + QStringLiteral(", signer2 passes, revoked2 does not on either side"));
    QPair<RevocationData, QByteArray> revocation(kind, data);
    const int ours = comparison.side(QStringLiteral("ours: new CertificateValidator, isCertificateValid"), [&] {
        // A refusal would throw out of the timed call, so there is no result to test.
        CertificateValidator().isCertificateValid(revocation, signer2.certificate, signer2.chain);
    });
    const int plain = comparison.side(kind == RevocationData::CRL
                                          ? QStringLiteral("bare: d2i_X509_CRL + verify + times + get0_by_cert")
                                          : QStringLiteral("bare: d2i + OCSP_basic_verify + find_status + validity"),
                                      [&] {
                                          // The bare check answers with a bool, which must be
                                          // tested here to stop the run as an exception would on
                                          // the other side.
                                          if (!bareCheck(bare))
                                              benchrun::fail(QStringLiteral("bare check failed"));
                                      });
    // The ratio needs the numbers that side() returned, and run() comes last, once both sides and
    // the ratio are known.
    comparison.ratio(ours, plain);
    comparison.run(options);
}

// Tells only whether the message was admitted; the content is compared later, in the timed sides.
bool admittedByOurs(const QByteArray& base64)
{
    try {
        ResponseCryptoProcessor processor;
        processor.processSignedContent(QString::fromLatin1(base64));
        return true;
    } catch (const AppException&) {
        return false;
    }
}

}

// Three stages follow each other: agreement on five signers, timed message checks for two of them,
// then the revocation checks by CRL and OCSP.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const benchrun::Options options = benchrun::options(application.arguments());
    return benchrun::guarded([&] {
        // Stands before any signing, because the messages below come from development signers that
        // other trust anchors would not admit.
        if (!devpki::available()) {
            benchrun::print(QStringLiteral("bench_cmsverify: skipped, this build names its own trust anchors"));
            return;
        }
        // Lives until the lambda ends, so it spans the timed runs as well as the agreement test.
        const benchrun::QuietLogging logging;
        // The trust store is filled here, once, and serves both the agreement test and the bare
        // side of each message comparison.
        const benchrun::BareVerifier bare;
        const QByteArray content = messageContent();

        // Admitted, issued through an intermediate, no policy, foreign root, expired.
        QStringList agreement;
        for (const QString& signer : {QStringLiteral("signer1"), QStringLiteral("signer2"), QStringLiteral("nopol2"),
                                      QStringLiteral("untrusted"), QStringLiteral("expired2")}) {
            const QByteArray base64 = devpki::signCms(content, {signer}).toBase64();
            // Without this test a failed signature would look like agreement, as both sides would
            // refuse the empty message.
            if (base64.isEmpty())
                benchrun::fail(QStringLiteral("openssl could not sign with ") + signer);
            const bool ours = admittedByOurs(base64);
            // verify() gives a null array for a refusal. For an expired signer ours is false and
            // !isNull() is false too, so the sides agree; one admission against one refusal stops
            // the run.
            if (ours != !bare.verify(base64).isNull())
                benchrun::fail(QStringLiteral("the two sides disagree on a message of ") + signer);
            agreement << signer + (ours ? QStringLiteral(" admitted") : QStringLiteral(" refused"));
        }
        benchrun::print(QStringLiteral("Both sides agree: ") + agreement.join(QStringLiteral(", ")));
        benchrun::print(QString());

        const struct
        {
            const char* signer;
            const char* path;
        } cases[] = {{"signer1", "trust group 1, root -> signer"},
                     {"signer2", "trust group 2, root -> intermediate -> signer"}};
        // The second case has an intermediate in its chain, so it shows what one more certificate
        // costs.
        for (const auto& item : cases) {
            const QByteArray cms = devpki::signCms(content, {QString::fromLatin1(item.signer)});
            // The same CMS is prepared in the form each side takes: base64 bytes, the same text as
            // QString, and an envelope with a nonce. Doing it here keeps these conversions out of
            // the timings.
            const QByteArray base64 = cms.toBase64();
            const QString text = QString::fromLatin1(base64);
            const QString envelope = devpki::envelope(QStringLiteral("4b1e2c70"), cms);
            const QString expected = QString::fromUtf8(content);
            // Kept across the calls of side C, while A and B make a processor per call; the gap
            // between B and C is thus the cost of a new processor.
            ResponseCryptoProcessor reused;

            benchrun::Comparison comparison(QStringLiteral("Signed server message, %1 (%2), %3-byte CMS")
                                                .arg(QLatin1String(item.signer), QLatin1String(item.path))
                                                .arg(cms.size()));
            // Each side ends in this comparison, so all pay for it alike and a wrong result cannot
            // be timed as a fast one.
            const auto check = [&](const QString& got) {
                if (got != expected)
                    benchrun::fail(QStringLiteral("wrong content"));
            };
            // Differs from the next side only in starting from the envelope, so A against B shows
            // what unwrapping it costs.
            const auto answer = [&] {
                ResponseCryptoProcessor processor;
                processor.processResponse(envelope);
                check(processor.getContent());
            };
            const auto signedContent = [&] {
                ResponseCryptoProcessor processor;
                processor.processSignedContent(text);
                check(processor.getContent());
            };
            const auto kept = [&] {
                reused.processSignedContent(text);
                check(reused.getContent());
            };
            // A refused message becomes an empty string here and fails the comparison.
            const auto plain = [&] { check(QString::fromUtf8(bare.verify(base64))); };
            const int a = comparison.side(QStringLiteral("ours A: new processor, processResponse(envelope)"), answer);
            const int b = comparison.side(QStringLiteral("ours B: new processor, processSignedContent"), signedContent);
            const int c = comparison.side(QStringLiteral("ours C: one processor kept, processSignedContent"), kept);
            const int d = comparison.side(QStringLiteral("bare: base64 + d2i_CMS_bio + CMS_verify, store kept"), plain);
            comparison.ratio(a, d);
            comparison.ratio(b, d);
            comparison.ratio(c, d);
            comparison.run(options);
        }

        // The short CRL shows the fixed cost of the checks, the long one how parsing and hashing
        // grow, since the signature covers the whole list.
        for (const int entries : {10, 20000}) {
            const QByteArray crl = int2Crl(entries);
            compareRevocation(QStringLiteral("Revocation by CRL, %1 entries, %2-byte CRL").arg(entries).arg(crl.size()),
                              RevocationData::CRL, crl, content, options);
        }
        // ocsp2's answer about signer2, good for a day, as the BasicOCSPResponse that a host passes.
        const QByteArray ocsp = devpki::fixture(QStringLiteral("ocsp-good"));
        // An empty response would otherwise be reported by compareRevocation() as a disagreement
        // of the two sides, hiding that the fixture is absent.
        if (ocsp.isEmpty())
            benchrun::fail(QStringLiteral("no OCSP response about signer2: the devpki fixtures are not made"));
        compareRevocation(QStringLiteral("Revocation by OCSP, %1-byte basic response").arg(ocsp.size()),
                          RevocationData::OCSP, ocsp, content, options);
    });
}
