#pragma once

#include "bench/library/benchrun.h"
#include "core/builtintrust.h"
#include "core/opensslsupport.h"

#include <QSslCertificate>

#include <openssl/err.h>
#include <openssl/objects.h>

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
                const QByteArray der = member.toDer();
                const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
                const X509Ptr certificate(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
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

}
