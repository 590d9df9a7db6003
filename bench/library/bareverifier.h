#pragma once

#include "bench/library/benchrun.h"
#include "core/builtintrust.h"
#include "core/opensslsupport.h"

#include <QSslCertificate>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ocsp.h>

namespace benchrun {

// A bare CMS_verify of a server message with the built-in trust anchors and the required policy, its
// store made once (every certificate of the trust groups, policy explicit, any purpose), as a program
// that checks many messages would keep it; each call decodes the base64, parses the CMS and verifies it.
class BareVerifier
{
public:
    // CMS_verify of OpenSSL 3.0 builds the signer's chain from the message's certificates and the store
    // only, so the intermediates go into the store; a chain must still end at a self-signed root.
    BareVerifier() : _store(X509_STORE_new())
    {
        if (!_store)
            fail(QStringLiteral("out of memory"));
        for (const QByteArray& group : builtintrust::groups()) {
            for (const QSslCertificate& member : QSslCertificate::fromData(group, QSsl::Pem)) {
                const X509Ptr certificate(X509Certificate2Ultra(member).toX509());
                if (!certificate || X509_STORE_add_cert(_store.get(), certificate.get()) != 1)
                    fail(QStringLiteral("cannot build the trust store"));
            }
        }
        ASN1_OBJECT* policy = OBJ_txt2obj(builtintrust::policy().toLatin1().constData(), 1);
        X509_VERIFY_PARAM* parameters = X509_STORE_get0_param(_store.get());
        if (!policy || X509_VERIFY_PARAM_add0_policy(parameters, policy) != 1
            || X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_POLICY_CHECK | X509_V_FLAG_EXPLICIT_POLICY) != 1
            || X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_ANY) != 1)
            fail(QStringLiteral("cannot set the verification policy"));
    }

    // The content when the message is admitted, a null array when not.
    QByteArray verify(const QByteArray& base64) const
    {
        const QByteArray der = QByteArray::fromBase64(base64);
        const BioPtr in(BIO_new_mem_buf(der.constData(), static_cast<int>(der.size())));
        const CmsPtr cms(in ? d2i_CMS_bio(in.get(), nullptr) : nullptr);
        const BioPtr out(BIO_new(BIO_s_mem()));
        QByteArray content;
        if (cms && out && CMS_verify(cms.get(), nullptr, _store.get(), nullptr, out.get(), CMS_BINARY) == 1) {
            char* data = nullptr;
            const long length = BIO_get_mem_data(out.get(), &data);
            content = QByteArray(data, length);
        }
        ERR_clear_error();
        return content;
    }

private:
    X509StorePtr _store;
};

// The bare revocation checks of one certificate, with the certificate, its issuer and the store of the
// root decoded once, as a program that holds them would keep them; each call parses the revocation
// data and makes OpenSSL's checks of it.
class BareRevocation
{
public:
    // chain: root first; its last entry issued the certificate.
    BareRevocation(const X509Certificate2Ultra& certificate, const QList<X509Certificate2Ultra>& chain)
        : _certificate(certificate.toX509()), _issuer(chain.last().toX509()), _store(X509_STORE_new()),
          _untrusted(intermediatesOf(chain))
    {
        const X509Ptr root(chain.first().toX509());
        if (!_certificate || !_issuer || !root)
            fail(QStringLiteral("cannot decode a certificate"));
        if (!_store || X509_STORE_add_cert(_store.get(), root.get()) != 1)
            fail(QStringLiteral("cannot build the revocation store"));
    }

    // d2i_X509_CRL, X509_CRL_verify with the issuer's key, both times, X509_CRL_get0_by_cert.
    bool crl(const QByteArray& der) const
    {
        const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
        const X509CrlPtr crl(d2i_X509_CRL(nullptr, &data, static_cast<long>(der.size())));
        X509_REVOKED* entry = nullptr;
        const bool good = crl && X509_CRL_verify(crl.get(), X509_get0_pubkey(_issuer.get())) == 1
                          && X509_cmp_current_time(X509_CRL_get0_lastUpdate(crl.get())) < 0
                          && X509_CRL_get0_nextUpdate(crl.get())
                          && X509_cmp_current_time(X509_CRL_get0_nextUpdate(crl.get())) > 0
                          && X509_CRL_get0_by_cert(crl.get(), &entry, _certificate.get()) == 0;
        ERR_clear_error();
        return good;
    }

    // d2i_OCSP_BASICRESP, OCSP_basic_verify, OCSP_cert_to_id (SHA-1), OCSP_resp_find_status,
    // OCSP_check_validity with an hour of clock skew and a day of age.
    bool ocsp(const QByteArray& der) const
    {
        const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
        const OcspBasicRespPtr response(d2i_OCSP_BASICRESP(nullptr, &data, static_cast<long>(der.size())));
        bool good = response && OCSP_basic_verify(response.get(), _untrusted.get(), _store.get(), 0) == 1;
        const OcspCertIdPtr id(good ? OCSP_cert_to_id(EVP_sha1(), _certificate.get(), _issuer.get()) : nullptr);
        int status = 0;
        int reason = 0;
        ASN1_GENERALIZEDTIME* revokedAt = nullptr;
        ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
        ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
        good =
            id
            && OCSP_resp_find_status(response.get(), id.get(), &status, &reason, &revokedAt, &thisUpdate, &nextUpdate)
                   == 1
            && status == V_OCSP_CERTSTATUS_GOOD && OCSP_check_validity(thisUpdate, nextUpdate, 3600, 86400) == 1;
        ERR_clear_error();
        return good;
    }

private:
    X509Ptr _certificate;
    X509Ptr _issuer;
    X509StorePtr _store;
    X509StackPtr _untrusted;
};

}
