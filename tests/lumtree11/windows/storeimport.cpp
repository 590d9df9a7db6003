// storeimport PFX PASSWORD -- imports the certificates of a PKCS#12 file, with their keys, into the
// current user's "My" store, as a user's import does: the keys go to the default CryptoAPI provider,
// and each certificate keeps the record of its key's container. Prints one line per certificate.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct StoreClose
{
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using StoreOwner = std::unique_ptr<std::remove_pointer_t<HCERTSTORE>, StoreClose>;

bool fail(const char* call)
{
    std::fprintf(stderr, "%s failed: 0x%08lX\n", call, static_cast<unsigned long>(GetLastError()));
    return false;
}

std::wstring wide(const char* text)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring value(length > 0 ? length : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, value.data(), length);
    value.resize(value.size() - 1);
    return value;
}

// The dwKeySpec of the key that the record's container holds, 0 when it holds none.
DWORD heldKeySpec(const CRYPT_KEY_PROV_INFO& record)
{
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, record.pwszContainerName, record.pwszProvName, record.dwProvType, 0))
        return 0;
    DWORD held = 0;
    for (const DWORD keySpec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        HCRYPTKEY key = 0;
        if (CryptGetUserKey(provider, keySpec, &key)) {
            CryptDestroyKey(key);
            held = keySpec;
            break;
        }
    }
    CryptReleaseContext(provider, 0);
    return held;
}

// Wine records the dwKeySpec of an imported key as AT_KEYEXCHANGE | AT_SIGNATURE, which no CryptoAPI
// call takes; Windows records the dwKeySpec of the key in the container, as this does.
bool keepKeyRecord(PCCERT_CONTEXT certificate)
{
    char subject[256];
    CertGetNameStringA(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject, sizeof subject);
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
        std::printf("imported: %s without a key\n", subject);
        return true;
    }
    std::vector<BYTE> buffer(size);
    if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size))
        return fail("CertGetCertificateContextProperty");
    auto* record = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
    if (record->dwKeySpec != AT_KEYEXCHANGE && record->dwKeySpec != AT_SIGNATURE) {
        std::printf("recorded keyspec=%lu\n", static_cast<unsigned long>(record->dwKeySpec));
        record->dwKeySpec = heldKeySpec(*record);
        if (!CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, record))
            return fail("CertSetCertificateContextProperty");
    }
    std::printf("imported: %s container=%ls provider=%ls type=%lu keyspec=%lu\n", subject,
                record->pwszContainerName ? record->pwszContainerName : L"<none>",
                record->pwszProvName ? record->pwszProvName : L"<none>", static_cast<unsigned long>(record->dwProvType),
                static_cast<unsigned long>(record->dwKeySpec));
    return true;
}

bool import(const char* path, const char* password)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<BYTE> pfx{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (pfx.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    CRYPT_DATA_BLOB blob{static_cast<DWORD>(pfx.size()), pfx.data()};
    const StoreOwner imported(PFXImportCertStore(&blob, wide(password).c_str(), CRYPT_USER_KEYSET));
    if (!imported)
        return fail("PFXImportCertStore");
    const StoreOwner my(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My"));
    if (!my)
        return fail("CertOpenStore");
    int count = 0;
    for (PCCERT_CONTEXT certificate = CertEnumCertificatesInStore(imported.get(), nullptr); certificate;
         certificate = CertEnumCertificatesInStore(imported.get(), certificate)) {
        // The record is put right before the certificate enters the store, which copies it.
        if (!keepKeyRecord(certificate)) {
            CertFreeCertificateContext(certificate);
            return false;
        }
        if (!CertAddCertificateContextToStore(my.get(), certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            CertFreeCertificateContext(certificate);
            return fail("CertAddCertificateContextToStore");
        }
        ++count;
    }
    if (count == 0) {
        std::fprintf(stderr, "%s holds no certificate\n", path);
        return false;
    }
    return true;
}

}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: storeimport PFX PASSWORD\n");
        return 2;
    }
    return import(argv[1], argv[2]) ? 0 : 1;
}
