#pragma once

#include "core/appexception.h"
#include "core/cowner.h"
#include "core/weakalgorithms.h"
#include "core/x509certificate2ultra.h"

// A technical failure of a certificate check: plain English for the log, the general text for the user.
// Throw sites pass PENVORA_SITE.
inline AppException technicalFailure(const char* message, QString file, unsigned long line, QString function)
{
    return AppException(QString::fromLatin1(message), std::move(file), line, std::move(function),
                        AppException::defaultGeneralMessage());
}

// What a memory BIO holds, as UTF-8 text; empty when it holds nothing.
inline QString bioText(BIO* bio)
{
    char* text = nullptr;
    const long length = BIO_get_mem_data(bio, &text);
    return length > 0 && text ? QString::fromUtf8(text, length) : QString();
}

// The untrusted intermediates of a chain: every entry after the first; null for a one-entry chain.
inline X509StackPtr intermediatesOf(const QList<X509Certificate2Ultra>& chain)
{
    if (chain.size() < 2)
        return X509StackPtr();
    X509StackPtr intermediates(sk_X509_new_null());
    if (!intermediates)
        throw technicalFailure("Unable create stack of intermediate certificates", PENVORA_SITE);
    for (qsizetype i = 1; i < chain.size(); ++i) {
        X509Ptr intermediate(chain.at(i).toX509());
        if (!intermediate || !sk_X509_push(intermediates.get(), intermediate.get()))
            throw technicalFailure("Unable to add issuer to stack of intermediate certificates", PENVORA_SITE);
        intermediate.release();
    }
    return intermediates;
}

// A store that trusts the anchor alone and refuses weak chains.
inline X509StorePtr anchorStoreOf(X509* anchor)
{
    X509StorePtr store(X509_STORE_new());
    if (!store)
        throw technicalFailure("Unable create store for root certificates", PENVORA_SITE);
    if (X509_STORE_add_cert(store.get(), anchor) != 1)
        throw technicalFailure("Unable to add root certificate to the store", PENVORA_SITE);
    weakalgorithms::refuseWeakChains(store.get());
    return store;
}
