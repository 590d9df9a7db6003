// Checking one signed server message of the development PKI: ResponseCryptoProcessor against a bare
// CMS_verify with the same trust anchors and the same required policy. The bare side gets a store made
// once (every certificate of the trust groups, policy explicit, any purpose), as a program that checks
// many messages would keep it; each of its calls decodes the base64, parses the CMS and verifies it.
// Before anything is timed, both sides must agree on which signers they admit.
#include "bench/library/bareverifier.h"
#include "bench/library/benchrun.h"
#include "core/responsecryptoprocessor.h"
#include "tests/support/devpki.h"

namespace {

// A signing-session answer of usual size.
QByteArray messageContent()
{
    QByteArray content("<SignInitResponse><Nonce>4b1e2c70-9a1d-4f3e-8c55-1d2e3f405162</Nonce><Documents>");
    for (int i = 0; i < 4; ++i)
        content += "<Document><Id>" + QByteArray::number(i) + "</Id><Name>Contract " + QByteArray::number(i)
                   + ".pdf</Name><Hash>" + QByteArray(44, 'A')
                   + "</Hash><HashAlgorithm>2.16.840.1.101.3.4.2.1"
                     "</HashAlgorithm></Document>";
    return content + "</Documents></SignInitResponse>";
}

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

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const benchrun::Options options = benchrun::options(application.arguments());
    return benchrun::guarded([&] {
        if (!devpki::available()) {
            benchrun::print(QStringLiteral("bench_cmsverify: skipped, this build names its own trust anchors"));
            return;
        }
        const benchrun::QuietLogging logging;
        const benchrun::BareVerifier bare;
        const QByteArray content = messageContent();

        // Admitted, issued through an intermediate, no policy, foreign root, expired.
        QStringList agreement;
        for (const QString& signer : {QStringLiteral("signer1"), QStringLiteral("signer2"), QStringLiteral("nopol2"),
                                      QStringLiteral("untrusted"), QStringLiteral("expired2")}) {
            const QByteArray base64 = devpki::signCms(content, {signer}).toBase64();
            if (base64.isEmpty())
                benchrun::fail(QStringLiteral("openssl could not sign with ") + signer);
            const bool ours = admittedByOurs(base64);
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
        for (const auto& item : cases) {
            const QByteArray cms = devpki::signCms(content, {QString::fromLatin1(item.signer)});
            const QByteArray base64 = cms.toBase64();
            const QString text = QString::fromLatin1(base64);
            const QString envelope = devpki::envelope(QStringLiteral("4b1e2c70"), cms);
            const QString expected = QString::fromUtf8(content);
            ResponseCryptoProcessor reused;

            benchrun::Comparison comparison(QStringLiteral("Signed server message, %1 (%2), %3-byte CMS")
                                                .arg(QLatin1String(item.signer), QLatin1String(item.path))
                                                .arg(cms.size()));
            const auto check = [&](const QString& got) {
                if (got != expected)
                    benchrun::fail(QStringLiteral("wrong content"));
            };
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
    });
}
