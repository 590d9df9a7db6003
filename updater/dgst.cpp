#include "updater/dgst.h"
#include "updater/updatepublickey.h"

#include <QDebug>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct ContextFree
{
    void operator()(EVP_MD_CTX* context) const
    {
        EVP_MD_CTX_reset(context);
        EVP_MD_CTX_free(context);
    }
};

}

dgst::dgst() : _publicKey(updatePublicKeyPem()) { }

EVP_PKEY* dgst::getCdnPublicKey()
{
    BIO* source = BIO_new_mem_buf(_publicKey.constData(), static_cast<int>(_publicKey.size()));
    if (!source) {
        qCritical() << "Unable to create BIO for public key";
        getOpenSslErrors();
        return nullptr;
    }
    EVP_PKEY* key = PEM_read_bio_PUBKEY(source, nullptr, nullptr, nullptr);
    if (!key)
        qCritical().noquote() << QStringLiteral("Unable to load public key: %1").arg(getOpenSslErrors());
    BIO_free(source);
    return key;
}

bool dgst::verify(const QByteArray& data, const QByteArray& signature)
{
    qInfo() << "Signature verification started";
    const std::unique_ptr<EVP_PKEY, KeyFree> key(getCdnPublicKey());
    if (!key)
        return false;
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context) {
        qCritical().noquote() << QStringLiteral("Unable to initialize digest context: %1").arg(getOpenSslErrors());
        return false;
    }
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
    BIO* sink = BIO_new(BIO_s_mem());
    if (!sink) {
        ERR_clear_error();
        return QString();
    }
    ERR_print_errors(sink);
    char* text = nullptr;
    const long length = BIO_get_mem_data(sink, &text);
    const QString errors = QString::fromUtf8(text, static_cast<qsizetype>(length)).trimmed();
    BIO_free(sink);
    return errors;
}
