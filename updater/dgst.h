#pragma once

#include <QByteArray>
#include <QString>

typedef struct evp_pkey_st EVP_PKEY;

// Checks the detached RSA-SHA256 signatures of the update files against the built-in key.
class dgst
{
public:
    dgst();

    // A new key object that the caller frees; null when the key cannot be read.
    EVP_PKEY* getCdnPublicKey();
    bool verify(const QByteArray& data, const QByteArray& signature);
    // Empties the calling thread's OpenSSL error queue and returns its entries, one per line.
    static QString getOpenSslErrors();

private:
    QByteArray _publicKey;
};
