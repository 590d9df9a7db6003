#pragma once

// Owners of C objects: one type per C free function, so that every path out of a function frees what
// it made and no function frees by hand. Free of Qt, so the module and the seams can use it too.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#if __has_include(<libxml/tree.h>)
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlschemas.h>
#define PENVORA_COWNER_LIBXML2 1
#endif

#include <cstdio>
#include <memory>
#include <utility>

#if __has_include(<dirent.h>)
#include <dirent.h>
#define PENVORA_COWNER_DIRENT 1
#endif

template <auto Free>
struct CFree
{
    template <typename T>
    void operator()(T* object) const
    {
        Free(object);
    }
};

template <typename T, auto Free>
using COwner = std::unique_ptr<T, CFree<Free>>;

namespace cowner_detail {
// Free functions that are macros or need a second argument.
inline void freeOpensslBytes(unsigned char* bytes)
{
    OPENSSL_free(bytes);
}
inline void freeX509Stack(STACK_OF(X509) * stack)
{
    sk_X509_pop_free(stack, X509_free);
}
inline void freeX509StackShallow(STACK_OF(X509) * stack)
{
    sk_X509_free(stack);
}
#ifdef PENVORA_COWNER_LIBXML2
inline void freeXmlChar(xmlChar* text)
{
    xmlFree(text);
}
#endif
}

using OpensslBytesPtr = COwner<unsigned char, cowner_detail::freeOpensslBytes>;
using BioPtr = COwner<BIO, BIO_free>;
using BignumPtr = COwner<BIGNUM, BN_free>;
using X509Ptr = COwner<X509, X509_free>;
using X509StackPtr = COwner<STACK_OF(X509), cowner_detail::freeX509Stack>;
// A stack whose certificates belong to someone else.
using X509RefStackPtr = COwner<STACK_OF(X509), cowner_detail::freeX509StackShallow>;
using X509StorePtr = COwner<X509_STORE, X509_STORE_free>;
using X509StoreCtxPtr = COwner<X509_STORE_CTX, X509_STORE_CTX_free>;
using X509CrlPtr = COwner<X509_CRL, X509_CRL_free>;
using X509NamePtr = COwner<X509_NAME, X509_NAME_free>;
using X509AttributePtr = COwner<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;
using X509ReqPtr = COwner<X509_REQ, X509_REQ_free>;
using X509AlgorPtr = COwner<X509_ALGOR, X509_ALGOR_free>;
using CmsPtr = COwner<CMS_ContentInfo, CMS_ContentInfo_free>;
using OcspBasicRespPtr = COwner<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspCertIdPtr = COwner<OCSP_CERTID, OCSP_CERTID_free>;
using PoliciesPtr = COwner<CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free>;
using GeneralizedTimePtr = COwner<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free>;
using Asn1ObjectPtr = COwner<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1IntegerPtr = COwner<ASN1_INTEGER, ASN1_INTEGER_free>;
using Asn1BmpStringPtr = COwner<ASN1_BMPSTRING, ASN1_BMPSTRING_free>;
using Asn1BitStringPtr = COwner<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using Asn1OctetStringPtr = COwner<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using Asn1TypePtr = COwner<ASN1_TYPE, ASN1_TYPE_free>;
using EvpPkeyPtr = COwner<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = COwner<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpMdCtxPtr = COwner<EVP_MD_CTX, EVP_MD_CTX_free>;
using EcdsaSigPtr = COwner<ECDSA_SIG, ECDSA_SIG_free>;
using ParamBuildPtr = COwner<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamsPtr = COwner<OSSL_PARAM, OSSL_PARAM_free>;

#ifdef PENVORA_COWNER_LIBXML2
using XmlDocumentPtr = COwner<xmlDoc, xmlFreeDoc>;
using XmlCharPtr = COwner<xmlChar, cowner_detail::freeXmlChar>;
using XmlSchemaPtr = COwner<xmlSchema, xmlSchemaFree>;
using XmlSchemaParserCtxtPtr = COwner<xmlSchemaParserCtxt, xmlSchemaFreeParserCtxt>;
using XmlSchemaValidCtxtPtr = COwner<xmlSchemaValidCtxt, xmlSchemaFreeValidCtxt>;
#endif

using CFilePtr = COwner<std::FILE, std::fclose>;
#ifdef PENVORA_COWNER_DIRENT
using DirPtr = COwner<DIR, closedir>;
#endif

// Runs a cleanup that is not the freeing of one pointer (closing a handle, a session) on every way out
// of a scope, unless dismissed.
template <typename Cleanup>
class ScopeGuard
{
public:
    explicit ScopeGuard(Cleanup cleanup) : _cleanup(std::move(cleanup)) { }
    ~ScopeGuard()
    {
        if (_active)
            _cleanup();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    void dismiss() { _active = false; }

private:
    Cleanup _cleanup;
    bool _active = true;
};

template <typename Cleanup>
ScopeGuard<Cleanup> onScopeExit(Cleanup cleanup)
{
    return ScopeGuard<Cleanup>(std::move(cleanup));
}
