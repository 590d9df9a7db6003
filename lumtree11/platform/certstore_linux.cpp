#include "lumtree11/platform/certstore.h"

#include "lumtree11/platform/certstore_linux.h"

#include "core/cowner.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

// The user's store is a folder of certificate files (DER or PEM), each with an optional key-provider
// record beside it; see certstore_linux.h.
namespace platform {

namespace {

constexpr Status errorAccessDenied = 5;
constexpr Status errorInvalidData = 13;
constexpr Status errorDirectory = 267;
constexpr Status errorOpenFailed = 110;
constexpr Status cryptNotFound = 0x80092004;

const char* const certificateExtensions[] = {".cer", ".crt", ".der", ".pem"};

bool hasCertificateExtension(const std::string& name, std::string& base)
{
    for (const char* extension : certificateExtensions) {
        const std::size_t length = std::strlen(extension);
        if (name.size() > length && name.compare(name.size() - length, length, extension) == 0) {
            base = name.substr(0, name.size() - length);
            return true;
        }
    }
    return false;
}

std::vector<unsigned char> encoded(const X509_NAME* name)
{
    const unsigned char* der = nullptr;
    std::size_t size = 0;
    if (X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &size) != 1)
        return {};
    return std::vector<unsigned char>(der, der + size);
}

// The content octets of the serial's DER INTEGER, least significant first.
std::vector<unsigned char> littleEndianSerial(const ASN1_INTEGER* serial)
{
    unsigned char* bytes = nullptr;
    const int size = i2d_ASN1_INTEGER(serial, &bytes);
    const OpensslBytesPtr der(bytes);
    std::vector<unsigned char> value;
    if (size > 2) {
        const unsigned char* content = der.get() + 1;
        std::size_t length = *content++;
        if (length & 0x80) {
            const std::size_t count = length & 0x7F;
            length = 0;
            for (std::size_t index = 0; index < count; ++index)
                length = (length << 8) | *content++;
        }
        value.assign(content, content + std::min<std::size_t>(length, der.get() + size - content));
        std::reverse(value.begin(), value.end());
    }
    return value;
}

Bytes view(const std::vector<unsigned char>& value)
{
    return Bytes{value.data(), value.size()};
}

}

struct CertificateContext
{
    std::atomic<int> references{1};
    std::string recordPath;
    std::vector<unsigned char> der;
    std::vector<unsigned char> subject;
    std::vector<unsigned char> issuer;
    std::vector<unsigned char> serial;
    std::string algorithm;
    std::vector<unsigned char> parameters;
    std::vector<unsigned char> publicKey;
};

struct Store
{
    std::vector<CertificateContext*> certificates;
};

namespace {

bool readCertificate(const std::string& path, CertificateContext& context)
{
    std::vector<unsigned char> content;
    if (!readSmallFile(path, content))
        return false;
    OpenSslErrorScope errors;
    X509Ptr certificate;
    static const char pemStart[] = "-----BEGIN";
    const auto found = std::search(content.begin(), content.end(), pemStart, pemStart + sizeof pemStart - 1);
    if (found != content.end()) {
        const BioPtr bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        certificate.reset(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    } else {
        const unsigned char* der = content.data();
        certificate.reset(d2i_X509(nullptr, &der, static_cast<long>(content.size())));
    }
    if (!certificate)
        return false;
    unsigned char* derBytes = nullptr;
    const int derSize = i2d_X509(certificate.get(), &derBytes);
    const OpensslBytesPtr der(derBytes);
    bool read = derSize > 0;
    if (read) {
        context.der.assign(der.get(), der.get() + derSize);
        context.subject = encoded(X509_get_subject_name(certificate.get()));
        context.issuer = encoded(X509_get_issuer_name(certificate.get()));
        context.serial = littleEndianSerial(X509_get0_serialNumber(certificate.get()));
        const unsigned char* key = nullptr;
        int keySize = 0;
        X509_ALGOR* algorithm = nullptr;
        X509_PUBKEY* publicKey = X509_get_X509_PUBKEY(certificate.get());
        read = publicKey && X509_PUBKEY_get0_param(nullptr, &key, &keySize, &algorithm, publicKey) == 1;
        if (read) {
            context.publicKey.assign(key, key + keySize);
            const ASN1_OBJECT* oid = nullptr;
            int parameterType = 0;
            const void* parameter = nullptr;
            X509_ALGOR_get0(&oid, &parameterType, &parameter, algorithm);
            char text[128];
            read = OBJ_obj2txt(text, sizeof text, oid, 1) > 0;
            context.algorithm = text;
            if (parameterType != V_ASN1_UNDEF) {
                const Asn1TypePtr value(ASN1_TYPE_new());
                unsigned char* parameterBytes = nullptr;
                int parameterSize = 0;
                if (value && ASN1_TYPE_set1(value.get(), parameterType, parameter) == 1)
                    parameterSize = i2d_ASN1_TYPE(value.get(), &parameterBytes);
                const OpensslBytesPtr parameterDer(parameterBytes);
                if (parameterSize > 0)
                    context.parameters.assign(parameterDer.get(), parameterDer.get() + parameterSize);
            }
        }
    }
    return read;
}

void release(CertificateContext* context)
{
    if (context && --context->references == 0)
        delete context;
}

}

Status openUserStore(Store** store)
{
    auto opened = std::make_unique<Store>();
    const std::string folder = storeFolder();
    const DirPtr directory(::opendir(folder.c_str()));
    if (!directory) {
        // A user who never put a certificate there has an empty store, as on a fresh system.
        if (errno == ENOENT) {
            *store = opened.release();
            return statusOk;
        }
        return errno == EACCES ? errorAccessDenied : errno == ENOTDIR ? errorDirectory : errorOpenFailed;
    }
    std::vector<std::pair<std::string, std::string>> files;
    while (const dirent* entry = ::readdir(directory.get())) {
        std::string base;
        const std::string name = entry->d_name;
        struct stat status
        { };
        if (hasCertificateExtension(name, base) && ::stat((folder + name).c_str(), &status) == 0
            && S_ISREG(status.st_mode))
            files.emplace_back(name, base);
    }
    // Store order is file-name order.
    std::sort(files.begin(), files.end());
    for (const auto& [name, base] : files) {
        auto context = std::make_unique<CertificateContext>();
        // A file that holds no certificate is no part of the store, as the system store holds none;
        // the other certificates stay usable.
        if (!readCertificate(folder + name, *context)) {
            reportStoreProblem("platform::openUserStore",
                               "Unable to read certificate file, left out of the store:", (folder + name).c_str());
            continue;
        }
        context->recordPath = folder + base + keyProviderRecordExtension;
        opened->certificates.push_back(context.release());
    }
    *store = opened.release();
    return statusOk;
}

Status closeStore(Store* store)
{
    for (CertificateContext* context : store->certificates)
        release(context);
    delete store;
    return statusOk;
}

CertificateContext* nextCertificate(Store* store, CertificateContext* previous)
{
    auto position = store->certificates.begin();
    if (previous) {
        position = std::find(store->certificates.begin(), store->certificates.end(), previous);
        if (position != store->certificates.end())
            ++position;
        release(previous);
    }
    if (position == store->certificates.end())
        return nullptr;
    ++(*position)->references;
    return *position;
}

CertificateContext* duplicateCertificate(CertificateContext* certificate)
{
    if (certificate)
        ++certificate->references;
    return certificate;
}

void freeCertificate(CertificateContext* certificate)
{
    release(certificate);
}

CertificateFields certificateFields(const CertificateContext* certificate)
{
    CertificateFields fields;
    fields.encoded = view(certificate->der);
    fields.subject = view(certificate->subject);
    fields.issuer = view(certificate->issuer);
    fields.serialNumber = view(certificate->serial);
    fields.publicKeyAlgorithm = certificate->algorithm.c_str();
    fields.publicKeyParameters = view(certificate->parameters);
    fields.publicKey = view(certificate->publicKey);
    return fields;
}

Status certificateHash(const CertificateContext* certificate, unsigned char* value, std::uint32_t* size)
{
    if (!value) {
        *size = SHA_DIGEST_LENGTH;
        return statusOk;
    }
    if (*size < SHA_DIGEST_LENGTH) {
        *size = SHA_DIGEST_LENGTH;
        return 234;
    }
    OpenSslErrorScope errors;
    unsigned int written = 0;
    if (EVP_Digest(certificate->der.data(), certificate->der.size(), value, &written, EVP_sha1(), nullptr) != 1)
        return nteFail;
    *size = written;
    return statusOk;
}

bool hasKeyProviderInfo(const CertificateContext* certificate)
{
    struct stat status
    { };
    return ::stat(certificate->recordPath.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

Status keyProviderInfo(const CertificateContext* certificate, KeyProviderInfo* info)
{
    std::vector<unsigned char> content;
    if (!readSmallFile(certificate->recordPath, content))
        return cryptNotFound;
    if (!parseKeyProviderRecord(std::string(content.begin(), content.end()), *info)) {
        reportStoreProblem("platform::keyProviderInfo", "Unable to read key-provider record",
                           certificate->recordPath.c_str());
        return errorInvalidData;
    }
    return statusOk;
}

}
