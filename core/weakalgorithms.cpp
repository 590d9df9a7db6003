#include "core/weakalgorithms.h"

#include "core/cowner.h"

#include <openssl/objects.h>
#include <openssl/rsa.h>

namespace weakalgorithms {

namespace {

constexpr int minimumSecurityBits = 112;
// OpenSSL's authentication level of 112 bits
constexpr int authenticationLevel = 2;

using PssParamsPtr = COwner<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free>;

// Collision resistance is half the digest's size.
QString weakDigest(int digestNid)
{
    const EVP_MD* digest = EVP_get_digestbynid(digestNid);
    if (!digest || EVP_MD_get_size(digest) * 4 >= minimumSecurityBits)
        return QString();
    return QString::fromLatin1(OBJ_nid2sn(digestNid));
}

int nidOf(const X509_ALGOR* algorithm)
{
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    return OBJ_obj2nid(oid);
}

// RSA-PSS names its digest in its parameters; absent, it is SHA-1.
QString weakPssDigest(const X509_ALGOR* algorithm)
{
    const PssParamsPtr parameters(
        static_cast<RSA_PSS_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_PSS_PARAMS), algorithm->parameter)));
    if (!parameters)
        return QStringLiteral("RSASSA-PSS");
    return weakDigest(parameters->hashAlgorithm ? nidOf(parameters->hashAlgorithm) : NID_sha1);
}

}

QString weakSignatureAlgorithm(const X509_ALGOR* algorithm)
{
    const int nid = nidOf(algorithm);
    if (nid == NID_rsassaPss)
        return weakPssDigest(algorithm);
    int digestNid = NID_undef;
    // a bare key type (rsaEncryption in a signer info) or an algorithm with a digest of its own (Ed25519)
    if (OBJ_find_sigid_algs(nid, &digestNid, nullptr) != 1 || digestNid == NID_undef)
        return QString();
    return weakDigest(digestNid);
}

QString weakDigestAlgorithm(const X509_ALGOR* algorithm)
{
    return weakDigest(nidOf(algorithm));
}

QString weakKey(const EVP_PKEY* key)
{
    if (!key || EVP_PKEY_get_security_bits(key) >= minimumSecurityBits)
        return QString();
    const char* type = EVP_PKEY_get0_type_name(key);
    return QStringLiteral("%1 %2 bits")
        .arg(QString::fromLatin1(type ? type : OBJ_nid2sn(EVP_PKEY_get_base_id(key))))
        .arg(EVP_PKEY_get_bits(key));
}

void refuseWeakChains(X509_STORE* store)
{
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_get0_param(store), authenticationLevel);
}

}
