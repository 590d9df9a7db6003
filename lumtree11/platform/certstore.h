#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// What the module needs of the user's certificate store and of the platform's two key interfaces
// (CryptoAPI and CNG key storage). The calls follow the Windows functions one for one: each returns
// the Windows status of the call (0 for success), so the module maps the same codes on every platform.
namespace platform {

using Status = std::uint32_t;
// A CryptoAPI hash algorithm identifier (CALG_*).
using AlgorithmId = std::uint32_t;

constexpr Status statusOk = 0;
constexpr Status errorCancelled = 1223;
constexpr Status nteBadAlgId = 0x80090008;
constexpr Status ntePerm = 0x80090010;
constexpr Status nteFail = 0x80090020;
// The user cancelled the key's prompt.
constexpr Status cancelledByUser = 0x8010006E;

constexpr AlgorithmId calgSha1 = 0x8004;
constexpr AlgorithmId calgSha256 = 0x800C;
constexpr AlgorithmId calgSha384 = 0x800D;
constexpr AlgorithmId calgSha512 = 0x800E;

// CryptoAPI provider type of the RSA-AES providers.
constexpr std::uint32_t provRsaAes = 24;

struct Bytes
{
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

struct Store;
struct CertificateContext;

// What the module reads of a certificate; valid while the context is referenced.
struct CertificateFields
{
    Bytes encoded;
    Bytes subject;
    Bytes issuer;
    // Least significant byte first, as the store decodes it.
    Bytes serialNumber;
    // Dotted OID of the public-key algorithm.
    const char* publicKeyAlgorithm = "";
    // DER of the algorithm's parameters (the curve for EC keys); empty when absent.
    Bytes publicKeyParameters;
    // The subject public key bits: a DER RSAPublicKey for RSA keys.
    Bytes publicKey;
};

// The certificate's key-provider property (CRYPT_KEY_PROV_INFO).
struct KeyProviderInfo
{
    bool hasContainerName = false;
    std::wstring containerName;
    bool hasProviderName = false;
    std::wstring providerName;
    std::uint32_t providerType = 0;
    std::uint32_t flags = 0;
    std::uint32_t keySpec = 0;
};

// The current user's "MY" store, opened read-only as it exists.
Status openUserStore(Store** store);
Status closeStore(Store* store);
// The store's certificates in its own order: the first for previous nullptr, then the one after
// previous, whose reference this call releases; nullptr after the last.
CertificateContext* nextCertificate(Store* store, CertificateContext* previous);
// A reference of the caller's own; nullptr when it cannot be taken.
CertificateContext* duplicateCertificate(CertificateContext* certificate);
void freeCertificate(CertificateContext* certificate);
CertificateFields certificateFields(const CertificateContext* certificate);

// The certificate's SHA-1 thumbprint property (CERT_HASH_PROP_ID). With value nullptr only size is set.
Status certificateHash(const CertificateContext* certificate, unsigned char* value, std::uint32_t* size);
bool hasKeyProviderInfo(const CertificateContext* certificate);
Status keyProviderInfo(const CertificateContext* certificate, KeyProviderInfo* info);

// CryptoAPI: providers, hash objects, signatures.
struct CapiProvider;
struct CapiHash;
constexpr std::uint32_t cryptVerifyContext = 0xF0000000;
// container and providerName may be nullptr.
Status capiAcquireContext(CapiProvider** provider, const wchar_t* container, const wchar_t* providerName,
                          std::uint32_t providerType, std::uint32_t flags);
void capiReleaseContext(CapiProvider* provider);
Status capiCreateHash(CapiProvider* provider, AlgorithmId algorithm, CapiHash** hash);
void capiDestroyHash(CapiHash* hash);
Status capiHashData(CapiHash* hash, const unsigned char* data, std::uint32_t size);
// HP_HASHSIZE.
Status capiHashSize(CapiHash* hash, std::uint32_t* size);
// HP_HASHVAL: with value nullptr only size is set; reading the value finishes the hash.
Status capiHashValue(CapiHash* hash, unsigned char* value, std::uint32_t* size);
Status capiSetHashValue(CapiHash* hash, const unsigned char* value);
// Signs the hash object's value with the container's key keySpec. With signature nullptr only size
// is set. The signature comes least significant byte first.
Status capiSignHash(CapiHash* hash, std::uint32_t keySpec, unsigned char* signature, std::uint32_t* size);

// CNG key storage.
struct CngProvider;
struct CngKey;
// BCRYPT_PAD_PKCS1.
constexpr std::uint32_t cngPadPkcs1 = 0x2;
Status cngOpenStorageProvider(CngProvider** provider, const wchar_t* providerName);
Status cngOpenKey(CngProvider* provider, CngKey** key, const wchar_t* container, std::uint32_t keySpec);
// hashAlgorithm is the padding's algorithm name ("SHA256", ...) with cngPadPkcs1, nullptr otherwise.
// With signature nullptr only size is set. RSA signatures and ECDSA r||s come most significant
// byte first.
Status cngSignHash(CngKey* key, const wchar_t* hashAlgorithm, const unsigned char* hash, std::uint32_t hashSize,
                   unsigned char* signature, std::uint32_t signatureCapacity, std::uint32_t* size, std::uint32_t flags);
void cngFreeProvider(CngProvider* provider);
void cngFreeKey(CngKey* key);

}
