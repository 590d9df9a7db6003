/*
 * Clears secrets with OPENSSL_cleanse, which the compiler does not drop as it may a plain memset.
 */
#include "core/securewipe.h"

#include <openssl/crypto.h>

void wipeSecret(QByteArray& secret)
{
    // On shared data, the non-const data() would detach and wipe only a fresh copy.
    if (!secret.isEmpty() && !secret.isDetached())
        secret = QByteArray();
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
    secret.clear();
}

void wipeSecret(QString& secret)
{
    if (!secret.isEmpty() && !secret.isDetached())
        secret = QString();
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()) * sizeof(QChar));
    secret.clear();
}
