#pragma once

#include "core/appexception.h"
#include "core/x509certificate2ultra.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

// A technical failure of a certificate check: plain English for the log, the general text for the user.
// Throw sites pass PENVORA_SITE.
inline AppException technicalFailure(const char* message, QString file, unsigned long line, QString function)
{
    return AppException(QString::fromLatin1(message), std::move(file), line, std::move(function),
                        AppException::defaultGeneralMessage());
}

// Owners of OpenSSL objects, so that every path out of a check frees what the check made.
template <typename T, void (*Free)(T*)>
struct OpensslDeleter
{
    void operator()(T* object) const { Free(object); }
};

namespace opensslptr_detail {
inline void freeX509Stack(STACK_OF(X509) * stack)
{
    sk_X509_pop_free(stack, X509_free);
}
inline void freeX509StackShallow(STACK_OF(X509) * stack)
{
    sk_X509_free(stack);
}
inline void freeBio(BIO* bio)
{
    BIO_free(bio);
}
inline void freePolicies(CERTIFICATEPOLICIES* policies)
{
    CERTIFICATEPOLICIES_free(policies);
}
}

using X509Ptr = std::unique_ptr<X509, OpensslDeleter<X509, X509_free>>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OpensslDeleter<STACK_OF(X509), opensslptr_detail::freeX509Stack>>;
// A stack whose certificates belong to someone else.
using X509RefStackPtr =
    std::unique_ptr<STACK_OF(X509), OpensslDeleter<STACK_OF(X509), opensslptr_detail::freeX509StackShallow>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpensslDeleter<X509_STORE, X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpensslDeleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, OpensslDeleter<X509_CRL, X509_CRL_free>>;
using BioPtr = std::unique_ptr<BIO, OpensslDeleter<BIO, opensslptr_detail::freeBio>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpensslDeleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using OcspBasicRespPtr = std::unique_ptr<OCSP_BASICRESP, OpensslDeleter<OCSP_BASICRESP, OCSP_BASICRESP_free>>;
using OcspCertIdPtr = std::unique_ptr<OCSP_CERTID, OpensslDeleter<OCSP_CERTID, OCSP_CERTID_free>>;
using PoliciesPtr =
    std::unique_ptr<CERTIFICATEPOLICIES, OpensslDeleter<CERTIFICATEPOLICIES, opensslptr_detail::freePolicies>>;
using GeneralizedTimePtr =
    std::unique_ptr<ASN1_GENERALIZEDTIME, OpensslDeleter<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free>>;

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
