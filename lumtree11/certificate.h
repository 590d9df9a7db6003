#pragma once

#include "lumtree11/pkcs11object.h"
#include "lumtree11/platform/certstore.h"

#include <memory>
#include <string>

namespace lumtree11 {

// A certificate of the store: its own reference to the store's context and the values read from
// it, each read once.
class Certificate
{
public:
    // Takes over the reference.
    explicit Certificate(platform::CertificateContext* context);
    ~Certificate();
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    platform::CertificateFields fields() const;
    const Buffer* getSha1Digest();
    const char* getSha1DigestHex();
    bool hasPrivateKey() const;
    // The key-provider record; nullptr (logged) when it cannot be read.
    const platform::KeyProviderInfo* getPrivateKey();
    bool getPkcs11Attributes(AttributeMap& attributes);

private:
    platform::CertificateContext* _context;
    std::unique_ptr<Buffer> _sha1;
    std::string _sha1Hex;
    std::unique_ptr<platform::KeyProviderInfo> _keyProvider;
};

}
