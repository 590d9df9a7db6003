/*
 * Wraps a Windows certificate context and turns it into the attributes of a PKCS#11 certificate
 * object. The thumbprint, its hex form and the key-provider record are read on first use and then
 * kept, so the pointers handed out refer to members of this object and must not outlive it. Failed
 * reads are logged, give null and are not remembered, so a later call tries again.
 * getPkcs11Attributes builds on these getters and copies everything into the map.
 */
#include "lumtree11/certificate.h"

#include "lumtree11/logger.h"

#include <algorithm>

namespace lumtree11 {

namespace {

// Copies the view into a buffer of its own, so the attributes do not depend on the certificate
// context.
Buffer bytes(platform::Bytes value)
{
    return Buffer(value.data, value.data + value.size);
}

}

// Takes over the context, which the destructor frees; the caller must not free it as well.
Certificate::Certificate(platform::CertificateContext* context) : _context(context) { }

Certificate::~Certificate()
{
    platform::freeCertificate(_context);
}

platform::CertificateFields Certificate::fields() const
{
    return platform::certificateFields(_context);
}

const Buffer* Certificate::getSha1Digest()
{
    if (_sha1)
        return _sha1.get();
    // The first call, without a buffer, asks for the size and the second fetches the value. If the
    // size query fails, the second call is skipped and its status reaches the common error branch
    // below.
    std::uint32_t size = 0;
    platform::Status status = platform::certificateHash(_context, nullptr, &size);
    if (status == platform::statusOk && size == 0) {
        LUMTREE11_LOG_ERROR("Certificate::getSha1Digest", "CERT_HASH_PROP_ID has invalid size %d",
                            static_cast<int>(size));
        return nullptr;
    }
    Buffer value(size);
    if (status == platform::statusOk)
        status = platform::certificateHash(_context, value.data(), &size);
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("Certificate::getSha1Digest",
                            "CertGetCertificateContextProperty for CERT_HASH_PROP_ID failed with error 0x%08X", status);
        return nullptr;
    }
    // The second call may report fewer bytes than were reserved, so the buffer is cut to what was
    // written.
    value.resize(size);
    _sha1 = std::make_unique<Buffer>(std::move(value));
    return _sha1.get();
}

const char* Certificate::getSha1DigestHex()
{
    // An empty string means not yet computed.
    if (!_sha1Hex.empty())
        return _sha1Hex.c_str();
    const Buffer* sha1 = getSha1Digest();
    if (!sha1) {
        LUMTREE11_LOG_ERROR("Certificate::getSha1DigestHex", "Unable to get certificate thumbprint");
        return nullptr;
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(sha1->size() * 2);
    for (const CK_BYTE byte : *sha1) {
        // The high half of the byte comes first: 0xA7 gives 'A' and then '7'. A 20-byte SHA-1
        // becomes 40 characters.
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    _sha1Hex = std::move(hex);
    return _sha1Hex.c_str();
}

bool Certificate::hasPrivateKey() const
{
    return platform::hasKeyProviderInfo(_context);
}

const platform::KeyProviderInfo* Certificate::getPrivateKey()
{
    if (_keyProvider)
        return _keyProvider.get();
    // Filled in a local and stored only on success, so a half-read record never becomes the kept
    // one.
    auto info = std::make_unique<platform::KeyProviderInfo>();
    const platform::Status status = platform::keyProviderInfo(_context, info.get());
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("Certificate::getPrivateKey",
                            "CertGetCertificateContextProperty for CERT_KEY_PROV_INFO_PROP_ID failed with error 0x%08X",
                            status);
        return nullptr;
    }
    _keyProvider = std::move(info);
    return _keyProvider.get();
}

bool Certificate::getPkcs11Attributes(AttributeMap& attributes)
{
    // Whatever can fail is fetched before the first insert, so a false return leaves the map as it
    // was.
    const platform::CertificateFields certificate = fields();
    if (!certificate.encoded.data || certificate.encoded.size == 0) {
        LUMTREE11_LOG_ERROR("Certificate::getPkcs11Attributes", "Unable to get certificate raw data");
        return false;
    }
    const Buffer* sha1 = getSha1Digest();
    if (!sha1) {
        LUMTREE11_LOG_ERROR("Certificate::getPkcs11Attributes", "Unable to get certificate thumbprint");
        return false;
    }
    const char* hex = getSha1DigestHex();
    if (!hex) {
        LUMTREE11_LOG_ERROR("Certificate::getPkcs11Attributes", "Unable to get hex endoded certificate thumbprint");
        return false;
    }
    insertAttribute(attributes, CKA_CLASS, ulongValue(CKO_CERTIFICATE));
    insertAttribute(attributes, CKA_TOKEN, boolValue(true));
    insertAttribute(attributes, CKA_PRIVATE, boolValue(false));
    insertAttribute(attributes, CKA_MODIFIABLE, boolValue(false));
    // hex points into _sha1Hex, which the call above has filled, so its size gives the end; the
    // terminating zero is not part of the label.
    insertAttribute(attributes, CKA_LABEL, Buffer(hex, hex + _sha1Hex.size()));
    insertAttribute(attributes, CKA_CERTIFICATE_TYPE, ulongValue(CKC_X_509));
    insertAttribute(attributes, CKA_TRUSTED, boolValue(false));
    insertAttribute(attributes, CKA_CERTIFICATE_CATEGORY, ulongValue(0));
    // The check value is the first three bytes of the thumbprint; the minimum keeps the range
    // inside a shorter hash.
    insertAttribute(attributes, CKA_CHECK_VALUE,
                    Buffer(sha1->begin(), sha1->begin() + std::min<std::size_t>(3, sha1->size())));
    // An empty value leaves the attribute present but without content, here and for the URL and
    // the two key hashes below.
    insertAttribute(attributes, CKA_START_DATE, {});
    insertAttribute(attributes, CKA_END_DATE, {});
    insertAttribute(attributes, CKA_SUBJECT, bytes(certificate.subject));
    // The ID holds the raw thumbprint bytes, while the label holds the same thumbprint as hex
    // text.
    insertAttribute(attributes, CKA_ID, *sha1);
    insertAttribute(attributes, CKA_ISSUER, bytes(certificate.issuer));
    insertAttribute(attributes, CKA_SERIAL_NUMBER, bytes(certificate.serialNumber));
    insertAttribute(attributes, CKA_VALUE, bytes(certificate.encoded));
    insertAttribute(attributes, CKA_URL, {});
    insertAttribute(attributes, CKA_HASH_OF_SUBJECT_PUBLIC_KEY, {});
    insertAttribute(attributes, CKA_HASH_OF_ISSUER_PUBLIC_KEY, {});
    insertAttribute(attributes, CKA_JAVA_MIDP_SECURITY_DOMAIN, ulongValue(0));
    return true;
}

}
