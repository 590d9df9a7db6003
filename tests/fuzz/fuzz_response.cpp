#include "core/appexception.h"
#include "core/certificatevalidator.h"
#include "core/responsecryptoprocessor.h"

#include <QFile>
#include <QString>

#include <cstdint>

namespace {

// signer2 and its chain from the development PKI named by PENVORA_DEVPKI_DIR; empty without it.
struct DevChain
{
    X509Certificate2Ultra signer;
    QList<X509Certificate2Ultra> chain;
};

X509Certificate2Ultra load(const QString& name)
{
    QFile file(qEnvironmentVariable("PENVORA_DEVPKI_DIR") + QStringLiteral("/") + name + QStringLiteral(".der"));
    return file.open(QIODevice::ReadOnly) ? X509Certificate2Ultra(file.readAll(), QSsl::Der) : X509Certificate2Ultra();
}

const DevChain& devChain()
{
    static const DevChain chain{load(QStringLiteral("signer2")),
                                {load(QStringLiteral("root2")), load(QStringLiteral("int2"))}};
    return chain;
}

template <typename Check>
void survive(Check check)
{
    try {
        check();
    } catch (const AppException&) {
    }
}

}

// One input, every way in: the XML envelope of a server answer, the bytes of a CMS message, and
// the OCSP response or CRL that comes with a response-signing certificate.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    Q_UNUSED(quiet);
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    survive([&] { ResponseCryptoProcessor().processResponse(QString::fromUtf8(input)); });
    survive([&] { ResponseCryptoProcessor().processSignedContent(QString::fromLatin1(input.toBase64())); });
    if (devChain().signer.isNull())
        return 0;
    for (RevocationData kind : {RevocationData::OCSP, RevocationData::CRL}) {
        QPair<RevocationData, QByteArray> revocation(kind, input);
        survive([&] { CertificateValidator().isCertificateValid(revocation, devChain().signer, devChain().chain); });
    }
    return 0;
}
