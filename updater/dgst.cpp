/*
 * Checks a signature over a block of bytes with SHA-256 and the built-in public key. Each verify
 * call parses the PEM text into a new key, then runs OpenSSL's init, update and final steps in
 * that order, and a failure at any of them yields false. getOpenSslErrors serves both to log the
 * reason and to empty the thread's error queue.
 */
#include "updater/dgst.h"
#include "updater/updatepublickey.h"

#include "core/cowner.h"

#include <QDebug>

#include <openssl/err.h>
#include <openssl/pem.h>

dgst::dgst() : _publicKey(updatePublicKeyPem()) { }

EVP_PKEY* dgst::getCdnPublicKey()
{
    // The BIO reads _publicKey in place without copying it, so the bytes must outlive the BIO.
    const BioPtr source(BIO_new_mem_buf(_publicKey.constData(), static_cast<int>(_publicKey.size())));
    if (!source) {
        qCritical() << "Unable to create BIO for public key";
        getOpenSslErrors();
        return nullptr;
    }
    EVP_PKEY* key = PEM_read_bio_PUBKEY(source.get(), nullptr, nullptr, nullptr);
    if (!key)
        qCritical().noquote() << QStringLiteral("Unable to load public key: %1").arg(getOpenSslErrors());
    return key;
}

bool dgst::verify(const QByteArray& data, const QByteArray& signature)
{
    qInfo() << "Signature verification started";
    // Takes ownership of the new key, so each return below frees it. A null key has already been
    // logged.
    const EvpPkeyPtr key(getCdnPublicKey());
    if (!key)
        return false;
    const EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (!context) {
        qCritical().noquote() << QStringLiteral("Unable to initialize digest context: %1").arg(getOpenSslErrors());
        return false;
    }
    // No EVP_PKEY_CTX is requested, so the key type's default settings apply; for an RSA key that
    // means PKCS#1 v1.5 padding.
    if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        qCritical().noquote()
            << QStringLiteral("Unable to initialize verification context: %1").arg(getOpenSslErrors());
        return false;
    }
    if (EVP_DigestVerifyUpdate(context.get(), data.constData(), static_cast<size_t>(data.size())) != 1) {
        qCritical().noquote() << QStringLiteral("Unable to update verification context: %1").arg(getOpenSslErrors());
        return false;
    }
    const int result =
        EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                              static_cast<size_t>(signature.size()));
    // Compare with 1 exactly: 0 means a mismatch and a negative value an error, so a plain
    // non-zero test would accept errors as valid.
    if (result == 1) {
        qInfo() << "Signature is VALID";
        return true;
    }
    if (result == 0) {
        qInfo() << "Signature is INVALID";
        // A wrong signature can leave entries behind; the next check must start from an empty queue.
        getOpenSslErrors();
        return false;
    }
    qCritical().noquote() << QStringLiteral("Unable to verify signature: %1").arg(getOpenSslErrors());
    return false;
}

QString dgst::getOpenSslErrors()
{
    const BioPtr sink(BIO_new(BIO_s_mem()));
    if (!sink) {
        // Without a sink the text is lost, but the queue must still end up empty.
        ERR_clear_error();
        return QString();
    }
    ERR_print_errors(sink.get());
    char* text = nullptr;
    // The text belongs to the BIO and has no terminating zero, so it is copied by length while
    // sink is alive.
    const long length = BIO_get_mem_data(sink.get(), &text);
    const QString errors = QString::fromUtf8(text, static_cast<qsizetype>(length)).trimmed();
    return errors;
}
