#include "core/weakalgorithms.h"

#include "core/cowner.h"
#include "core/opensslsupport.h"

#include <QDebug>

#include <openssl/objects.h>
#include <openssl/rsa.h>

namespace weakalgorithms {

namespace {

constexpr int minimumSecurityBits = 112;
// OpenSSL rates RSA keys from about 1960 bits at 112 bits of security; the rule is the modulus.
constexpr int minimumRsaModulusBits = 2048;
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

QString nameOf(const X509* certificate)
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) < 0)
        return QString();
    return bioText(bio.get());
}

// Why OpenSSL's security level refused the certificate, in the words of the checks above.
QString weaknessOf(const X509* certificate, int error)
{
    if (error == X509_V_ERR_EE_KEY_TOO_SMALL || error == X509_V_ERR_CA_KEY_TOO_SMALL)
        return weakKey(X509_get0_pubkey(certificate));
    if (error != X509_V_ERR_CA_MD_TOO_WEAK)
        return QString();
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(nullptr, &algorithm, certificate);
    const QString weak = weakSignatureAlgorithm(algorithm);
    return weak.isEmpty() ? QString::fromLatin1(OBJ_nid2sn(nidOf(algorithm))) : weak;
}

// The verification callback of the stores that refuse weak chains. The security level judges RSA
// keys by an estimate, so each certificate that passed is judged again by its key; a certificate
// refused for its key or signature is named in the log, since the caller's message says only that
// the chain was refused. OpenSSL calls this with ok 1 for each certificate of a chain that verified.
// Nothing may be thrown through OpenSSL: a failure here refuses the chain.
int judgeChainCertificate(int ok, X509_STORE_CTX* context) noexcept
{
    try {
        const X509* certificate = X509_STORE_CTX_get_current_cert(context);
        if (!certificate)
            return ok;
        QString weak;
        if (ok == 0) {
            weak = weaknessOf(certificate, X509_STORE_CTX_get_error(context));
        } else if (ok == 1) {
            weak = weakKey(X509_get0_pubkey(certificate));
            if (!weak.isEmpty())
                X509_STORE_CTX_set_error(context, X509_STORE_CTX_get_error_depth(context) == 0
                                                      ? X509_V_ERR_EE_KEY_TOO_SMALL
                                                      : X509_V_ERR_CA_KEY_TOO_SMALL);
        }
        if (weak.isEmpty())
            return ok;
        qWarning().noquote() << QStringLiteral("Certificate chain of %1 is refused: %2 uses a weak algorithm: %3")
                                    .arg(nameOf(X509_STORE_CTX_get0_cert(context)), nameOf(certificate), weak);
        return 0;
    } catch (...) {
        return 0;
    }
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
    if (!key)
        return QString();
    const bool rsa = EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS");
    if (rsa ? EVP_PKEY_get_bits(key) >= minimumRsaModulusBits : EVP_PKEY_get_security_bits(key) >= minimumSecurityBits)
        return QString();
    const char* type = EVP_PKEY_get0_type_name(key);
    return QStringLiteral("%1 %2 bits")
        .arg(QString::fromLatin1(type ? type : OBJ_nid2sn(EVP_PKEY_get_base_id(key))))
        .arg(EVP_PKEY_get_bits(key));
}

void refuseWeakChains(X509_STORE* store)
{
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_get0_param(store), authenticationLevel);
    X509_STORE_set_verify_cb(store, judgeChainCertificate);
}

}
