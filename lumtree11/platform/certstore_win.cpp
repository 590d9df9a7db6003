/*
 * Reads the current user's certificates and signs with their private keys by passing each call on
 * to Windows: certificates go through CryptoAPI, keys through CryptoAPI or CNG. A caller opens the
 * store, walks its certificates and reads a key-provider record, whose container and provider
 * names can then open the key in one of the two APIs. Certificate pointers are the system's own
 * counted contexts under another type. Stores, providers, hashes and keys are small heap objects
 * around one system handle, and each needs its matching close, release, destroy or free call.
 * Failures come back as the system's own codes.
 */
#include "lumtree11/platform/certstore.h"

#include "lumtree11/logger.h"

#include <windows.h>

#include <bcrypt.h>
#include <ncrypt.h>
#include <wincrypt.h>

#include <mutex>
#include <new>
#include <vector>

// The "CurrentUser\My" system store, CryptoAPI, and CNG key storage, whose library is loaded from
// the system folder at first use.
namespace platform {

namespace {

// Has to run straight after the failing call, since a further system call can replace the thread's
// error code.
Status lastError()
{
    return static_cast<Status>(GetLastError());
}

Bytes bytes(const CRYPT_DATA_BLOB& blob)
{
    return Bytes{blob.pbData, blob.cbData};
}

// The four entry points of ncrypt.dll; an entry point that could not be found answers NTE_FAIL.
class NCryptWrapper
{
public:
    using OpenStorageProvider = SECURITY_STATUS(WINAPI*)(NCRYPT_PROV_HANDLE*, LPCWSTR, DWORD);
    using OpenKey = SECURITY_STATUS(WINAPI*)(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE*, LPCWSTR, DWORD, DWORD);
    using SignHash = SECURITY_STATUS(WINAPI*)(NCRYPT_KEY_HANDLE, VOID*, PBYTE, DWORD, PBYTE, DWORD, DWORD*, DWORD);
    using FreeObject = SECURITY_STATUS(WINAPI*)(NCRYPT_HANDLE);

    // A missing library or entry point is logged and leaves its pointer null instead of failing
    // the construction, so the cng functions test the one pointer they need before calling it.
    NCryptWrapper()
    {
        // The flag limits the search to the system folder, so a file of the same name beside the
        // host program or in its working directory is not picked up.
        _library = LoadLibraryExW(L"ncrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!_library) {
            LUMTREE11_LOG_ERROR("NCryptWrapper::NCryptWrapper", "LoadLibraryEx failed with error 0x%08X", lastError());
            return;
        }
        openStorageProvider = resolve<OpenStorageProvider>("NCryptOpenStorageProvider");
        openKey = resolve<OpenKey>("NCryptOpenKey");
        signHash = resolve<SignHash>("NCryptSignHash");
        freeObject = resolve<FreeObject>("NCryptFreeObject");
    }

    // The pointers lead into the library's code, so they are cleared before it is released.
    ~NCryptWrapper()
    {
        openStorageProvider = nullptr;
        openKey = nullptr;
        signHash = nullptr;
        freeObject = nullptr;
        if (_library)
            FreeLibrary(_library);
    }

    // A copy would hold the same library handle and release it a second time.
    NCryptWrapper(const NCryptWrapper&) = delete;
    NCryptWrapper& operator=(const NCryptWrapper&) = delete;

    OpenStorageProvider openStorageProvider = nullptr;
    OpenKey openKey = nullptr;
    SignHash signHash = nullptr;
    FreeObject freeObject = nullptr;

private:
    template <typename Function>
    Function resolve(const char* name)
    {
        FARPROC address = GetProcAddress(_library, name);
        if (!address)
            LUMTREE11_LOG_ERROR("NCryptWrapper::NCryptWrapper", "GetProcAddress failed for %s with error 0x%08X", name,
                                lastError());
        // A null address stays null through both casts, which is what lets callers test for a
        // missing entry point.
        return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    }

    HMODULE _library = nullptr;
};

// Made at first use, safely against two threads at once, and destroyed when the library is unloaded.
NCryptWrapper& ncrypt()
{
    static NCryptWrapper wrapper;
    return wrapper;
}

}

struct Store
{
    HCERTSTORE handle;
};

// The open-existing flag makes a missing store an error where the system would otherwise create an
// empty one. *store is set only on success.
Status openUserStore(Store** store)
{
    HCERTSTORE handle =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, L"MY");
    if (!handle)
        return lastError();
    *store = new Store{handle};
    return statusOk;
}

Status closeStore(Store* store)
{
    // Flag 0 closes without force: certificates a caller still holds keep their memory until their
    // own references are freed.
    if (!CertCloseStore(store->handle, 0))
        return lastError();
    delete store;
    return statusOk;
}

// Null starts the walk. The system frees previous on each call, also on the one that ends the walk
// with null, so a caller must not free a certificate it passes back. One that is to outlast the
// next step needs duplicateCertificate first, and a walk left early must free its current
// certificate.
CertificateContext* nextCertificate(Store* store, CertificateContext* previous)
{
    return reinterpret_cast<CertificateContext*>(const_cast<CERT_CONTEXT*>(
        CertEnumCertificatesInStore(store->handle, reinterpret_cast<PCCERT_CONTEXT>(previous))));
}

// Adds a reference and returns the same context, not a second certificate; each reference needs
// its own freeCertificate.
CertificateContext* duplicateCertificate(CertificateContext* certificate)
{
    return reinterpret_cast<CertificateContext*>(
        const_cast<CERT_CONTEXT*>(CertDuplicateCertificateContext(reinterpret_cast<PCCERT_CONTEXT>(certificate))));
}

void freeCertificate(CertificateContext* certificate)
{
    if (certificate)
        CertFreeCertificateContext(reinterpret_cast<PCCERT_CONTEXT>(certificate));
}

CertificateFields certificateFields(const CertificateContext* certificate)
{
    const auto* context = reinterpret_cast<PCCERT_CONTEXT>(certificate);
    const CERT_INFO* info = context->pCertInfo;
    CertificateFields fields;
    fields.encoded = Bytes{context->pbCertEncoded, context->cbCertEncoded};
    fields.subject = bytes(info->Subject);
    fields.issuer = bytes(info->Issuer);
    // CryptoAPI holds the serial number as an integer with its least significant byte first, the
    // reverse of its order in the encoded certificate.
    fields.serialNumber = bytes(info->SerialNumber);
    fields.publicKeyAlgorithm = info->SubjectPublicKeyInfo.Algorithm.pszObjId;
    fields.publicKeyParameters = bytes(info->SubjectPublicKeyInfo.Algorithm.Parameters);
    // The key is a bit string in the certificate; its count of unused bits is not passed on.
    fields.publicKey = Bytes{info->SubjectPublicKeyInfo.PublicKey.pbData, info->SubjectPublicKeyInfo.PublicKey.cbData};
    return fields;
}

// The property is the SHA-1 hash of the encoded certificate, so 20 bytes. *size is the capacity on
// the way in and the length on the way out; a null value asks for the length alone.
Status certificateHash(const CertificateContext* certificate, unsigned char* value, std::uint32_t* size)
{
    // DWORD and std::uint32_t are different types here, so the size goes through a local, which
    // also leaves *size untouched on failure.
    DWORD length = *size;
    if (!CertGetCertificateContextProperty(reinterpret_cast<PCCERT_CONTEXT>(certificate), CERT_HASH_PROP_ID, value,
                                           &length))
        return lastError();
    *size = length;
    return statusOk;
}

// Asks for the record's size alone. True means that the record exists, not that the key it names
// can be opened.
bool hasKeyProviderInfo(const CertificateContext* certificate)
{
    DWORD size = 0;
    return CertGetCertificateContextProperty(reinterpret_cast<PCCERT_CONTEXT>(certificate), CERT_KEY_PROV_INFO_PROP_ID,
                                             nullptr, &size)
           != FALSE;
}

Status keyProviderInfo(const CertificateContext* certificate, KeyProviderInfo* info)
{
    const auto* context = reinterpret_cast<PCCERT_CONTEXT>(certificate);
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
        return lastError();
    // The first call gave the size of the whole record: the structure and, behind it, the strings
    // that its pointers lead to. Those strings end with this buffer.
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
        return lastError();
    const auto* record = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    // A null name and an empty one both become an empty string; the flag keeps them apart.
    info->hasContainerName = record->pwszContainerName != nullptr;
    info->containerName = record->pwszContainerName ? record->pwszContainerName : L"";
    info->hasProviderName = record->pwszProvName != nullptr;
    info->providerName = record->pwszProvName ? record->pwszProvName : L"";
    info->providerType = record->dwProvType;
    info->flags = record->dwFlags;
    info->keySpec = record->dwKeySpec;
    return statusOk;
}

// Hashes created from this context become invalid when it is released, so they have to be
// destroyed first.
struct CapiProvider
{
    HCRYPTPROV handle;
};

struct CapiHash
{
    HCRYPTHASH handle;
};

Status capiAcquireContext(CapiProvider** provider, const wchar_t* container, const wchar_t* providerName,
                          std::uint32_t providerType, std::uint32_t flags)
{
    HCRYPTPROV handle = 0;
    if (!CryptAcquireContextW(&handle, container, providerName, providerType, flags))
        return lastError();
    *provider = new CapiProvider{handle};
    return statusOk;
}

void capiReleaseContext(CapiProvider* provider)
{
    CryptReleaseContext(provider->handle, 0);
    delete provider;
}

Status capiCreateHash(CapiProvider* provider, AlgorithmId algorithm, CapiHash** hash)
{
    HCRYPTHASH handle = 0;
    // The first zero means no key, as this is a plain hash and not a keyed one. Whether the
    // algorithm is accepted depends on the provider behind the handle.
    if (!CryptCreateHash(provider->handle, algorithm, 0, 0, &handle))
        return lastError();
    *hash = new CapiHash{handle};
    return statusOk;
}

void capiDestroyHash(CapiHash* hash)
{
    CryptDestroyHash(hash->handle);
    delete hash;
}

Status capiHashData(CapiHash* hash, const unsigned char* data, std::uint32_t size)
{
    return CryptHashData(hash->handle, data, size, 0) ? statusOk : lastError();
}

Status capiHashSize(CapiHash* hash, std::uint32_t* size)
{
    DWORD value = 0;
    // The property is itself a DWORD read through a byte pointer, so length is the size of that
    // number and not of the hash.
    DWORD length = sizeof value;
    if (!CryptGetHashParam(hash->handle, HP_HASHSIZE, reinterpret_cast<BYTE*>(&value), &length, 0))
        return lastError();
    *size = value;
    return statusOk;
}

// Reading the value finishes the hash, after which the system refuses more data. A null value asks
// for the length only.
Status capiHashValue(CapiHash* hash, unsigned char* value, std::uint32_t* size)
{
    DWORD length = *size;
    if (!CryptGetHashParam(hash->handle, HP_HASHVAL, value, &length, 0))
        return lastError();
    *size = length;
    return statusOk;
}

// Puts in a digest computed elsewhere so that capiSignHash can sign it. No length is passed: the
// system reads as many bytes as the hash's algorithm yields, such as 20 for SHA-1 or 32 for
// SHA-256.
Status capiSetHashValue(CapiHash* hash, const unsigned char* value)
{
    return CryptSetHashParam(hash->handle, HP_HASHVAL, value, 0) ? statusOk : lastError();
}

// keySpec picks the container's exchange or signature key pair. CryptoAPI returns the signature
// least significant byte first; a null signature asks for its size.
Status capiSignHash(CapiHash* hash, std::uint32_t keySpec, unsigned char* signature, std::uint32_t* size)
{
    DWORD length = *size;
    if (!CryptSignHashW(hash->handle, keySpec, nullptr, 0, signature, &length))
        return lastError();
    *size = length;
    return statusOk;
}

struct CngProvider
{
    NCRYPT_PROV_HANDLE handle;
};

struct CngKey
{
    NCRYPT_KEY_HANDLE handle;
};

Status cngOpenStorageProvider(CngProvider** provider, const wchar_t* providerName)
{
    if (!ncrypt().openStorageProvider)
        return nteFail;
    NCRYPT_PROV_HANDLE handle = 0;
    const SECURITY_STATUS status = ncrypt().openStorageProvider(&handle, providerName, 0);
    // CNG calls return their status directly, so the thread's last error plays no part.
    if (status != ERROR_SUCCESS)
        return static_cast<Status>(status);
    *provider = new CngProvider{handle};
    return statusOk;
}

Status cngOpenKey(CngProvider* provider, CngKey** key, const wchar_t* container, std::uint32_t keySpec)
{
    if (!ncrypt().openKey)
        return nteFail;
    NCRYPT_KEY_HANDLE handle = 0;
    const SECURITY_STATUS status = ncrypt().openKey(provider->handle, &handle, container, keySpec, 0);
    if (status != ERROR_SUCCESS)
        return static_cast<Status>(status);
    *key = new CngKey{handle};
    return statusOk;
}

Status cngSignHash(CngKey* key, const wchar_t* hashAlgorithm, const unsigned char* hash, std::uint32_t hashSize,
                   unsigned char* signature, std::uint32_t signatureCapacity, std::uint32_t* size, std::uint32_t flags)
{
    if (!ncrypt().signHash)
        return nteFail;
    // Used only when a hash name is given, as PKCS#1 padding needs one; ECDSA takes no padding
    // record, so its callers pass null. The flags must agree with that choice.
    BCRYPT_PKCS1_PADDING_INFO padding{hashAlgorithm};
    DWORD written = 0;
    const SECURITY_STATUS status =
        ncrypt().signHash(key->handle, hashAlgorithm ? &padding : nullptr, const_cast<PBYTE>(hash), hashSize, signature,
                          signature ? signatureCapacity : 0, &written, flags);
    if (status != ERROR_SUCCESS)
        return static_cast<Status>(status);
    *size = written;
    return statusOk;
}

void cngFreeProvider(CngProvider* provider)
{
    // The entry points are looked up one by one, so this one can be null although the provider was
    // opened; the wrapper is deleted either way.
    if (ncrypt().freeObject)
        ncrypt().freeObject(provider->handle);
    delete provider;
}

void cngFreeKey(CngKey* key)
{
    if (ncrypt().freeObject)
        ncrypt().freeObject(key->handle);
    delete key;
}

}
