// One signature on the SoftHSM2 token "Penvora Test", RSA 2048 and EC P-256, two comparisons each:
// - Pkcs11Library::signHash against the same three Cryptoki calls made straight through the module's
//   function list (C_SignInit, C_Sign asking the length, C_Sign). Both sides sign the same bytes with
//   the same key in the same logged-in session, so only the per-signature cost is compared: the
//   library's call log (off), result checks and buffers.
// - Pkcs11SignatureGenerator::signHash in batch mode (slot, key and key type found by the first call
//   and kept) against the same work done bare: a session opened and closed around the signature, the
//   DigestInfo (RSA) or the DER encoding of r || s (EC), and the check of the signature with the
//   certificate's public key, decoded from the certificate for every signature as the generator does.
//   A second bare side decodes the key once, so the difference shows what that decoding costs.
#include "bench/library/barecryptoki.h"
#include "bench/library/benchrun.h"
#include "core/cowner.h"
#include "core/pkcs11library.h"
#include "core/pkcs11signaturegenerator.h"
#include "tests/support/softhsmtoken.h"

#include <QCryptographicHash>
#include <QLibrary>

#include <QFile>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

using testsupport::SoftHsmToken;

namespace {

struct Key
{
    const char* name;
    QByteArray id;
    CK_MECHANISM_TYPE mechanism;
    const char* certificate;
};

CK_OBJECT_HANDLE privateKey(Pkcs11Library& library, CK_SESSION_HANDLE session, QByteArray id)
{
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &keyClass, sizeof(keyClass)},
                             {CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())}};
    const QList<CK_OBJECT_HANDLE> found = library.findObjects(session, search, 2);
    if (found.size() != 1)
        benchrun::fail(
            QStringLiteral("no single private key with id %1 on the token").arg(QString::fromLatin1(id.toHex())));
    return found.first();
}

QByteArray fixtureBytes(const QString& name)
{
    QFile file(SoftHsmToken::fixtureFile(name));
    if (!file.open(QIODevice::ReadOnly))
        benchrun::fail(QStringLiteral("no fixture file ") + file.fileName());
    return file.readAll();
}

QByteArray ecdsaDer(const QByteArray& raw)
{
    const int half = static_cast<int>(raw.size() / 2);
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    const EcdsaSigPtr signature(ECDSA_SIG_new());
    BignumPtr r(BN_bin2bn(bytes, half, nullptr));
    BignumPtr s(BN_bin2bn(bytes + half, half, nullptr));
    if (!signature || !r || !s || ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1)
        benchrun::fail(QStringLiteral("cannot encode the ECDSA signature"));
    r.release();
    s.release();
    QByteArray der(i2d_ECDSA_SIG(signature.get(), nullptr), '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    i2d_ECDSA_SIG(signature.get(), &out);
    return der;
}

// The whole signature of one hash done bare, as the generator does it: its own session, the
// signature, its encoding and its check with the certificate's key, which is decoded from the
// certificate for every signature unless the signer is told to keep it.
class BareSigner
{
public:
    enum class KeyDecoding { PerSignature, Once };

    BareSigner(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot, const QByteArray& certificateDer, KeyDecoding decoding)
        : _f(f), _slot(slot), _certificateDer(certificateDer)
    {
        if (decoding == KeyDecoding::Once)
            _keptKey = publicKey();
    }
    BareSigner(const BareSigner&) = delete;
    BareSigner& operator=(const BareSigner&) = delete;

    QByteArray sign(CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE type, const QByteArray& hash) const
    {
        CK_SESSION_HANDLE session = 0;
        if (_f->C_OpenSession(_slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK)
            benchrun::fail(QStringLiteral("C_OpenSession failed"));
        CK_MECHANISM mechanism{type, nullptr, 0};
        const QByteArray raw = benchrun::bareSign(
            _f, session, key, &mechanism,
            type == CKM_RSA_PKCS ? Pkcs11SignatureGenerator::createPkcs1DigestInfo(hash, NID_sha256) : hash);
        if (_f->C_CloseSession(session) != CKR_OK)
            benchrun::fail(QStringLiteral("C_CloseSession failed"));
        const QByteArray signature = type == CKM_RSA_PKCS ? raw : ecdsaDer(raw);

        const EvpPkeyPtr decoded = _keptKey ? nullptr : publicKey();
        const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(_keptKey ? _keptKey.get() : decoded.get(), nullptr));
        bool good = context && EVP_PKEY_verify_init(context.get()) > 0;
        if (good && type == CKM_RSA_PKCS)
            good = EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) > 0
                   && EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) > 0;
        good = good
               && EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                  static_cast<size_t>(signature.size()),
                                  reinterpret_cast<const unsigned char*>(hash.constData()),
                                  static_cast<size_t>(hash.size()))
                      == 1;
        if (!good)
            benchrun::fail(QStringLiteral("the bare signature does not verify"));
        return signature;
    }

private:
    EvpPkeyPtr publicKey() const
    {
        const auto* data = reinterpret_cast<const unsigned char*>(_certificateDer.constData());
        const X509Ptr certificate(d2i_X509(nullptr, &data, static_cast<long>(_certificateDer.size())));
        EvpPkeyPtr key(certificate ? X509_get_pubkey(certificate.get()) : nullptr);
        if (!key)
            benchrun::fail(QStringLiteral("no public key in the certificate"));
        return key;
    }

    CK_FUNCTION_LIST_PTR _f;
    CK_SLOT_ID _slot;
    QByteArray _certificateDer;
    EvpPkeyPtr _keptKey;
};

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const benchrun::Options options = benchrun::options(application.arguments());
    return benchrun::guarded([&] {
        SoftHsmToken token;
        if (!token.isValid())
            benchrun::fail(QStringLiteral("no SoftHSM2 fixture in %1: run `ctest --preset default -L fixture` first")
                               .arg(SoftHsmToken::fixtureFile(QString())));
        const benchrun::QuietLogging logging;
        Pkcs11Library library(SoftHsmToken::modulePath(), SignatureType::Single, false, QStringLiteral("PIN"),
                              QStringLiteral("PIN"), QString());
        CK_SLOT_ID slot = 0;
        bool found = false;
        for (const CK_SLOT_ID candidate : library.getSlots(CK_TRUE)) {
            if (library.getTokenInfo(candidate).getLabel() == QStringLiteral("Penvora Test")) {
                slot = candidate;
                found = true;
            }
        }
        if (!found)
            benchrun::fail(QStringLiteral("no token \"Penvora Test\""));
        const Pkcs11SlotInfo slotInfo = library.getSlotInfo(slot);
        const Pkcs11TokenInfo tokenInfo = library.getTokenInfo(slot);
        const CK_SESSION_HANDLE session = library.openReadOnlySession(slot);
        if (token.loginDirectly(session) != CKR_OK)
            benchrun::fail(QStringLiteral("login on the token failed"));

        // The module is already initialised by the library object; the same file gives the same list.
        QLibrary module(SoftHsmToken::modulePath());
        CK_FUNCTION_LIST_PTR f = benchrun::functionList(module);

        const QByteArray hash = QCryptographicHash::hash("document to sign", QCryptographicHash::Sha256);
        const QString sha256Oid = QStringLiteral("2.16.840.1.101.3.4.2.1");
        const Key keys[] = {
            {"RSA 2048, CKM_RSA_PKCS over a SHA-256 DigestInfo", QByteArray::fromHex("01"), CKM_RSA_PKCS,
             "rsa.cert.der"},
            {"EC P-256, CKM_ECDSA over a SHA-256 hash", QByteArray::fromHex("02"), CKM_ECDSA, "ec.cert.der"}};
        for (const Key& key : keys) {
            const CK_OBJECT_HANDLE handle = privateKey(library, session, key.id);
            const QByteArray input = key.mechanism == CKM_RSA_PKCS
                                         ? Pkcs11SignatureGenerator::createPkcs1DigestInfo(hash, NID_sha256)
                                         : hash;
            CK_MECHANISM mechanism{key.mechanism, nullptr, 0};
            const auto ours = [&] {
                return library.signHash(session, handle, &mechanism, input, false, slotInfo, tokenInfo);
            };
            const auto bare = [&] { return benchrun::bareSign(f, session, handle, &mechanism, input); };
            // PKCS #1 v1.5 is deterministic: both sides must give the very same bytes; ECDSA the same length.
            const QByteArray first = ours();
            const QByteArray second = bare();
            if (key.mechanism == CKM_RSA_PKCS ? first != second : first.size() != second.size())
                benchrun::fail(QStringLiteral("the two sides signed differently with ") + QLatin1String(key.name));

            benchrun::Comparison comparison(QStringLiteral("Token signature, ") + QLatin1String(key.name)
                                            + QStringLiteral(", %1-byte input").arg(input.size()));
            const int a = comparison.side(QStringLiteral("ours: Pkcs11Library::signHash"), [&] {
                if (ours().isEmpty())
                    benchrun::fail(QStringLiteral("empty signature"));
            });
            const int b = comparison.side(QStringLiteral("bare: C_SignInit + C_Sign (length) + C_Sign"), [&] {
                if (bare().isEmpty())
                    benchrun::fail(QStringLiteral("empty signature"));
            });
            comparison.ratio(a, b);
            comparison.run(options);

            const QByteArray certificateDer = fixtureBytes(QLatin1String(key.certificate));
            Pkcs11SignatureGenerator generator(&library, tokenInfo.getLabel().trimmed(),
                                               tokenInfo.getSerialNumber().trimmed(),
                                               X509Certificate2Ultra(certificateDer, QSsl::Der), SignatureType::Batch);
            const BareSigner bareSigner(f, slot, certificateDer, BareSigner::KeyDecoding::PerSignature);
            const BareSigner keptKeySigner(f, slot, certificateDer, BareSigner::KeyDecoding::Once);
            const QByteArray whole = generator.signHash(hash, sha256Oid);
            for (const BareSigner* signer : {&bareSigner, &keptKeySigner}) {
                const QByteArray wholeBare = signer->sign(handle, key.mechanism, hash);
                if (key.mechanism == CKM_RSA_PKCS ? whole != wholeBare : whole.isEmpty())
                    benchrun::fail(QStringLiteral("the two sides signed differently with ") + QLatin1String(key.name));
            }

            benchrun::Comparison documents(QStringLiteral("Document signature, ") + QLatin1String(key.name)
                                           + QStringLiteral(", session, encoding and check included"));
            const int c = documents.side(QStringLiteral("ours: Pkcs11SignatureGenerator::signHash, batch"), [&] {
                if (generator.signHash(hash, sha256Oid).isEmpty())
                    benchrun::fail(QStringLiteral("empty signature"));
            });
            const auto bareSide = [&](const QString& label, const BareSigner& signer) {
                return documents.side(label, [&, s = &signer] {
                    if (s->sign(handle, key.mechanism, hash).isEmpty())
                        benchrun::fail(QStringLiteral("empty signature"));
                });
            };
            const int d = bareSide(QStringLiteral("bare: open, sign, close, encode, decode key, verify"), bareSigner);
            const int e =
                bareSide(QStringLiteral("bare, key decoded once: open, sign, close, encode, verify"), keptKeySigner);
            documents.ratio(c, d);
            documents.ratio(c, e);
            documents.run(options);
        }
        library.closeSession(session);
    });
}
