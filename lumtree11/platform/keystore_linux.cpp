/*
 * Signs with private keys kept in files, behind the same functions as the Windows key APIs, with
 * OpenSSL doing the arithmetic. Both routes load a key through openKeyFile: the CryptoAPI one
 * keeps it in the provider, hashes data piece by piece and signs the result, while the CNG one
 * keeps it in the key object and signs a hash the caller has finished. A CapiHash only points to
 * its provider, which therefore has to stay alive for as long as the hash is used to sign. Signing
 * checks the key file again, so a loaded key stops working once its file is gone or readable by
 * others.
 */
#include "lumtree11/platform/certstore_linux.h"

#include "core/cowner.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// CryptoAPI and CNG key storage over the key files of the folder store. Keys are found by container
// name; a provider's prompt for a key's PIN cannot be answered here, so a key file protected by a
// pass phrase counts as a cancelled prompt. Statuses and byte orders are those of the Windows calls.
namespace platform {

namespace {

// The capi functions answer this for a buffer that is too short; cngSignHash answers
// nteBufferTooSmall for the same case.
constexpr Status errorMoreData = 234;
constexpr Status nteBadKey = 0x80090003;
constexpr Status nteBadHash = 0x80090002;
constexpr Status nteBadHashState = 0x8009000B;
constexpr Status nteNoKey = 0x8009000D;
constexpr Status nteBadProvider = 0x80090013;
constexpr Status nteBadKeyset = 0x80090016;
constexpr Status nteProvTypeNotDef = 0x80090017;
constexpr Status nteKeysetNotDef = 0x80090019;
constexpr Status nteProvTypeNoMatch = 0x8009001B;
constexpr Status nteInvalidParameter = 0x80090027;
constexpr Status nteBufferTooSmall = 0x80090028;
constexpr Status nteNotSupported = 0x80090029;

constexpr std::uint32_t provRsaFull = 1;
// On Windows a container can hold a key pair for each of these two values. Here it is one file, so
// both lead to the same key.
constexpr std::uint32_t atKeyExchange = 1;
constexpr std::uint32_t atSignature = 2;

struct CapiProviderKind
{
    const wchar_t* name;
    std::uint32_t type;
    bool sha2;
};

// The RSA_FULL providers know no SHA-2 hashes, as on Windows.
constexpr CapiProviderKind capiProviders[] = {
    {L"Microsoft Base Cryptographic Provider v1.0", provRsaFull, false},
    {L"Microsoft Enhanced Cryptographic Provider v1.0", provRsaFull, false},
    {L"Microsoft Strong Cryptographic Provider", provRsaFull, false},
    {L"Microsoft Enhanced RSA and AES Cryptographic Provider", provRsaAes, true},
};

// Each of these names opens the same key folder, since CngProvider keeps nothing of the name.
constexpr const wchar_t* cngProviders[] = {
    L"Microsoft Software Key Storage Provider",
    L"Microsoft Smart Card Key Storage Provider",
    L"Microsoft Platform Crypto Provider",
};

// The path stays beside the loaded key so that the signing functions can check the file again.
struct KeyFile
{
    std::string path;
    EvpPkeyPtr key;
};

// A container name names a file in the key folder and nothing outside it.
bool validContainer(const std::string& name)
{
    // A NUL inside the name would end the path early at the open call and drop the extension.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos
           && name.find('\0') == std::string::npos;
}

// Only the owner may read a key file; a copy that others can read is refused.
Status checkKeyFile(int fd)
{
    struct stat status
    { };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return nteBadKeyset;
    // Modes 0600 and 0400 pass; 0640 and 0644 answer ntePerm.
    return (status.st_mode & (S_IRGRP | S_IROTH)) ? ntePerm : statusOk;
}

// Opened without blocking: a pipe in place of a key file would wait for a writer, and fails the
// regular-file check instead.
Status checkKeyFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // Only a denied permission gets its own status; a file that does not exist counts as a missing
    // key set.
    if (fd < 0)
        return errno == EACCES ? ntePerm : nteBadKeyset;
    const Status status = checkKeyFile(fd);
    ::close(fd);
    return status;
}

// Without a name, the default provider of the type.
const CapiProviderKind* findCapiProvider(const wchar_t* name, std::uint32_t type)
{
    // The type matters only when name is null. A given name is looked up whatever its type, and
    // capiAcquireContext compares the types afterwards. An unknown type without a name leaves
    // wanted null, which matches nothing.
    const wchar_t* wanted = name                  ? name
                            : type == provRsaFull ? L"Microsoft Strong Cryptographic Provider"
                            : type == provRsaAes  ? L"Microsoft Enhanced RSA and AES Cryptographic Provider"
                                                  : nullptr;
    for (const CapiProviderKind& candidate : capiProviders) {
        if (wanted && std::wcscmp(wanted, candidate.name) == 0)
            return &candidate;
    }
    return nullptr;
}

// OpenSSL calls this when a PEM key is encrypted; without a callback it would prompt on the host's
// terminal. The flag tells openKeyFile why the read failed, and -1 ends it.
int refusePassPhrase(char*, int, int, void* asked)
{
    *static_cast<bool*>(asked) = true;
    return -1;
}

// A bad name or missing file answers nteBadKeyset, wrong permissions ntePerm, and content that is
// no usable key nteBadKey. file.key is set only on success.
Status openKeyFile(const wchar_t* container, KeyFile& file)
{
    if (!container || !validContainer(toUtf8(container)))
        return nteBadKeyset;
    file.path = storeFolder() + "Keys/" + toUtf8(container) + ".key";
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == EACCES ? ntePerm : nteBadKeyset;
    const Status status = checkKeyFile(fd);
    ::close(fd);
    if (status != statusOk)
        return status;
    std::vector<unsigned char> content;
    if (!readSmallFile(file.path, content))
        return nteBadKeyset;
    // Trying a DER file as PEM leaves errors in the queue even when the key then loads; the scope
    // removes them.
    OpenSslErrorScope errors;
    bool asked = false;
    // The BIO reads content in place, so content must stay unchanged until parsing ends. The cast
    // to int fits because readSmallFile stops at a megabyte.
    const BioPtr bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassPhrase, &asked) : nullptr);
    // DER is tried only if no pass phrase was asked for: a request means the PEM was recognised,
    // and the answer must then be cancelledByUser and not nteBadKey.
    if (!key && !asked) {
        const unsigned char* der = content.data();
        key.reset(d2i_AutoPrivateKey(nullptr, &der, static_cast<long>(content.size())));
    }
    // Wipes the private key's file bytes whether or not parsing worked. It has to follow both
    // attempts, which read this buffer; the parsed key has memory of its own.
    OPENSSL_cleanse(content.data(), content.size());
    if (!key)
        return asked ? cancelledByUser : nteBadKey;
    file.key = std::move(key);
    return statusOk;
}

// Null for an unknown algorithm, which capiCreateHash turns into nteBadAlgId.
const EVP_MD* digestOf(AlgorithmId algorithm)
{
    switch (algorithm) {
    case calgSha1:
        return EVP_sha1();
    case calgSha256:
        return EVP_sha256();
    case calgSha384:
        return EVP_sha384();
    case calgSha512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// The match is exact: "SHA256" is found, while "sha256" and "SHA-256" give null.
const EVP_MD* digestNamed(const wchar_t* name)
{
    if (!name)
        return nullptr;
    const std::wstring text = name;
    return text == L"SHA1"     ? EVP_sha1()
           : text == L"SHA256" ? EVP_sha256()
           : text == L"SHA384" ? EVP_sha384()
           : text == L"SHA512" ? EVP_sha512()
                               : nullptr;
}

// PKCS#1 v1.5 with the DigestInfo of md, most significant byte first.
bool rsaSign(EVP_PKEY* key, const EVP_MD* md, const unsigned char* hash, std::size_t hashSize, unsigned char* out,
             std::size_t& outSize)
{
    // hash is a finished digest and is not hashed again; naming md makes OpenSSL put the matching
    // DigestInfo before it. Padding and digest can be set only after the sign_init call. outSize
    // is the capacity on the way in and the length on the way out.
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    return context && EVP_PKEY_sign_init(context.get()) == 1
           && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1
           && EVP_PKEY_CTX_set_signature_md(context.get(), md) == 1
           && EVP_PKEY_sign(context.get(), out, &outSize, hash, hashSize) == 1;
}

std::size_t ecFieldSize(EVP_PKEY* key)
{
    // Rounds up to whole bytes: 256 bits give 32, and 521 bits give (521 + 7) / 8 = 66.
    return static_cast<std::size_t>((EVP_PKEY_get_bits(key) + 7) / 8);
}

// ECDSA over the hash as given, as r||s of the field size each.
bool ecSign(EVP_PKEY* key, const unsigned char* hash, std::size_t hashSize, unsigned char* out)
{
    // OpenSSL writes an ECDSA signature as DER, whose length varies with the two numbers. The
    // buffer has the largest possible size, and derSize then drops to the real one.
    std::vector<unsigned char> der(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
    std::size_t derSize = der.size();
    {
        const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
        if (!context || EVP_PKEY_sign_init(context.get()) != 1
            || EVP_PKEY_sign(context.get(), der.data(), &derSize, hash, hashSize) != 1)
            return false;
    }
    const unsigned char* cursor = der.data();
    const EcdsaSigPtr signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize)));
    const std::size_t field = ecFieldSize(key);
    // Each number is padded with leading zeros to the field size, so the split is fixed: with a
    // 256-bit key a 31-byte r gets one zero byte and s starts at out + 32. out must hold twice the
    // field size.
    return signature && BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), out, static_cast<int>(field)) > 0
           && BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), out + field, static_cast<int>(field)) > 0;
}

}

struct CapiProvider
{
    bool sha2 = false;
    // Empty for a verify-only context.
    KeyFile key;
};

// Starts open, with data going into context. capiHashValue or capiSetHashValue then fills value
// and sets done, after which context is not used again.
struct CapiHash
{
    CapiProvider* provider = nullptr;
    const EVP_MD* md = nullptr;
    EvpMdCtxPtr context;
    // Once the value is read or set, no more data can be hashed.
    bool done = false;
    // Kept because a context can be finished only once, while the value may be read several times
    // and then signed.
    std::vector<unsigned char> value;
};

Status capiAcquireContext(CapiProvider** provider, const wchar_t* container, const wchar_t* providerName,
                          std::uint32_t providerType, std::uint32_t flags)
{
    const CapiProviderKind* kind = findCapiProvider(providerName, providerType);
    if (!kind)
        return providerName ? nteKeysetNotDef : nteProvTypeNotDef;
    // A known name with the wrong type ends here: the Strong provider asked for with provRsaAes
    // answers nteProvTypeNoMatch, before a key file is touched.
    if (kind->type != providerType)
        return nteProvTypeNoMatch;
    auto acquired = std::make_unique<CapiProvider>();
    acquired->sha2 = kind->sha2;
    // A verify-only context ignores container and holds no key: it can hash, but capiSignHash
    // answers nteNoKey.
    if (!(flags & cryptVerifyContext)) {
        if (const Status status = openKeyFile(container, acquired->key); status != statusOk)
            return status;
    }
    *provider = acquired.release();
    return statusOk;
}

void capiReleaseContext(CapiProvider* provider)
{
    delete provider;
}

Status capiCreateHash(CapiProvider* provider, AlgorithmId algorithm, CapiHash** hash)
{
    const EVP_MD* md = digestOf(algorithm);
    // SHA-1 works with each provider of the table, the others only where sha2 is set: calgSha256
    // on the Strong provider answers nteBadAlgId.
    if (!md || (algorithm != calgSha1 && !provider->sha2))
        return nteBadAlgId;
    auto created = std::make_unique<CapiHash>();
    created->provider = provider;
    created->md = md;
    created->context.reset(EVP_MD_CTX_new());
    OpenSslErrorScope errors;
    if (!created->context || EVP_DigestInit_ex(created->context.get(), md, nullptr) != 1)
        return nteFail;
    *hash = created.release();
    return statusOk;
}

void capiDestroyHash(CapiHash* hash)
{
    delete hash;
}

Status capiHashData(CapiHash* hash, const unsigned char* data, std::uint32_t size)
{
    if (hash->done)
        return nteBadHashState;
    OpenSslErrorScope errors;
    return EVP_DigestUpdate(hash->context.get(), data, size) == 1 ? statusOk : nteFail;
}

// Depends on the algorithm alone, so it can be asked at any time and leaves the hash open.
Status capiHashSize(CapiHash* hash, std::uint32_t* size)
{
    *size = static_cast<std::uint32_t>(EVP_MD_get_size(hash->md));
    return statusOk;
}

Status capiHashValue(CapiHash* hash, unsigned char* value, std::uint32_t* size)
{
    const auto needed = static_cast<std::uint32_t>(EVP_MD_get_size(hash->md));
    // A null value is a question and succeeds; a short buffer fails, and both report the length. A
    // capacity of 20 for SHA-256 sets *size to 32 and answers errorMoreData. Neither finishes the
    // hash, so more data can still follow.
    if (!value || *size < needed) {
        const bool query = !value;
        *size = needed;
        return query ? statusOk : errorMoreData;
    }
    if (!hash->done) {
        hash->value.resize(needed);
        unsigned int written = 0;
        OpenSslErrorScope errors;
        if (EVP_DigestFinal_ex(hash->context.get(), hash->value.data(), &written) != 1)
            return nteFail;
        hash->done = true;
    }
    std::memcpy(value, hash->value.data(), needed);
    *size = needed;
    return statusOk;
}

// Replaces whatever was hashed so far. No length is passed, so value must hold the full digest,
// such as 32 bytes for SHA-256.
Status capiSetHashValue(CapiHash* hash, const unsigned char* value)
{
    hash->value.assign(value, value + EVP_MD_get_size(hash->md));
    hash->done = true;
    return statusOk;
}

Status capiSignHash(CapiHash* hash, std::uint32_t keySpec, unsigned char* signature, std::uint32_t* size)
{
    EVP_PKEY* key = hash->provider->key.key.get();
    if (!key || (keySpec != atKeyExchange && keySpec != atSignature))
        return nteNoKey;
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        return nteBadKey;
    // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key.
    const auto needed = static_cast<std::uint32_t>(EVP_PKEY_get_size(key));
    if (!signature || *size < needed) {
        const bool query = !signature;
        *size = needed;
        return query ? statusOk : errorMoreData;
    }
    // The key stays in memory after loading, so the file's presence and permissions are checked
    // again for each signature. Size queries have returned before this.
    if (const Status status = checkKeyFile(hash->provider->key.path); status != statusOk)
        return status;
    if (!hash->done) {
        // Called for its effect of filling hash->value and setting done; the copy in the local
        // buffer is dropped. A buffer of the signature's size has room for the digest, such as 256
        // bytes against 32.
        std::uint32_t valueSize = needed;
        std::vector<unsigned char> value(needed);
        if (const Status status = capiHashValue(hash, value.data(), &valueSize); status != statusOk)
            return status;
    }
    OpenSslErrorScope errors;
    std::size_t written = needed;
    if (!rsaSign(key, hash->md, hash->value.data(), hash->value.size(), signature, written))
        return nteFail;
    // OpenSSL writes the most significant byte first and CryptoAPI the least, so the whole
    // signature is turned round. cngSignHash leaves it as it is.
    std::reverse(signature, signature + written);
    *size = static_cast<std::uint32_t>(written);
    return statusOk;
}

// Holds nothing, as cngOpenKey ignores its provider.
struct CngProvider
{ };

struct CngKey
{
    KeyFile file;
};

Status cngOpenStorageProvider(CngProvider** provider, const wchar_t* providerName)
{
    // No name stands for the default provider and is accepted; a given name must match the table
    // exactly.
    const bool known =
        !providerName
        || std::any_of(std::begin(cngProviders), std::end(cngProviders),
                       [providerName](const wchar_t* name) { return std::wcscmp(providerName, name) == 0; });
    if (!known)
        return nteBadProvider;
    *provider = new CngProvider;
    return statusOk;
}

Status cngOpenKey(CngProvider*, CngKey** key, const wchar_t* container, std::uint32_t keySpec)
{
    // keySpec may be 0, 1 or 2. It is checked but not used further, since the container alone
    // decides the key.
    if (!container || keySpec > atSignature)
        return nteInvalidParameter;
    auto opened = std::make_unique<CngKey>();
    if (const Status status = openKeyFile(container, opened->file); status != statusOk)
        return status;
    *key = opened.release();
    return statusOk;
}

Status cngSignHash(CngKey* key, const wchar_t* hashAlgorithm, const unsigned char* hash, std::uint32_t hashSize,
                   unsigned char* signature, std::uint32_t signatureCapacity, std::uint32_t* size, std::uint32_t flags)
{
    EVP_PKEY* pkey = key->file.key.get();
    const int type = EVP_PKEY_get_base_id(pkey);
    std::uint32_t needed = 0;
    const EVP_MD* md = nullptr;
    if (type == EVP_PKEY_RSA) {
        md = digestNamed(hashAlgorithm);
        if (!(flags & cngPadPkcs1) || !md)
            return nteInvalidParameter;
        // The hash must be as long as the named digest: 20 bytes passed with "SHA256" answer
        // nteBadHash.
        if (hashSize != static_cast<std::uint32_t>(EVP_MD_get_size(md)))
            return nteBadHash;
        needed = static_cast<std::uint32_t>(EVP_PKEY_get_size(pkey));
    } else if (type == EVP_PKEY_EC) {
        // ECDSA takes no padding: a PKCS#1 request on an EC key is refused, as the key storage does
        if ((flags & cngPadPkcs1) || hashAlgorithm)
            return nteInvalidParameter;
        // r and s take one field size each: 64 bytes for a 256-bit key, 132 for a 521-bit one.
        needed = static_cast<std::uint32_t>(2 * ecFieldSize(pkey));
    } else {
        return nteNotSupported;
    }
    *size = needed;
    // *size is already set, so a call without a buffer has its answer, and one with a short buffer
    // also learns the length it needs.
    if (!signature)
        return statusOk;
    if (signatureCapacity < needed)
        return nteBufferTooSmall;
    if (const Status status = checkKeyFile(key->file.path); status != statusOk)
        return status;
    OpenSslErrorScope errors;
    std::size_t written = needed;
    // md is set only for RSA keys, so it picks the routine. ecSign reports no length; written then
    // keeps needed, which is exact for r and s.
    const bool signedHash =
        md ? rsaSign(pkey, md, hash, hashSize, signature, written) : ecSign(pkey, hash, hashSize, signature);
    if (!signedHash)
        return nteFail;
    *size = static_cast<std::uint32_t>(written);
    return statusOk;
}

void cngFreeProvider(CngProvider* provider)
{
    delete provider;
}

// Frees the loaded key along with the object; the key file stays in its folder.
void cngFreeKey(CngKey* key)
{
    delete key;
}

}
