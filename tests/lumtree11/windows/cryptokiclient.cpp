// cryptokiclient MODULE DIGESTINFO SIGNATURE CERTIFICATE -- a Cryptoki client as Windows programs are:
// loads the module by path, lists its slots, tokens and objects, signs the DER DigestInfo in the file
// DIGESTINFO with CKM_RSA_PKCS and the first private key, and writes the signature and the value of
// the first certificate to the files SIGNATURE and CERTIFICATE. Exits 1 on the first failing call.
#include "core/cryptoki.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The one exception type main catches; its text becomes the line on stderr, and the exit code is
// 1.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Turns any return value but CKR_OK into a Failure, so callers need no error branches and
// unwinding closes the session and frees the module. A code of 0x30 from C_Sign reads "C_Sign
// failed: 0x00000030".
void check(CK_RV rv, const char* call)
{
    if (rv != CKR_OK) {
        char text[96];
        std::snprintf(text, sizeof text, "%s failed: 0x%08lX", call, static_cast<unsigned long>(rv));
        throw Failure(text);
    }
}

Bytes readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure(std::string("cannot read ") + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const char* path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw Failure(std::string("cannot write ") + path);
}

// Blank-padded Cryptoki text without its padding.
template <std::size_t N>
std::string text(const CK_UTF8CHAR (&field)[N])
{
    // The field has no terminating zero, so the length comes from the array type.
    std::string value(reinterpret_cast<const char*>(field), N);
    // "AB" followed by blanks finds index 1 and is cut from index 2. If the field is all blanks,
    // find_last_not_of gives npos, npos + 1 wraps to 0, and the whole text goes.
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
}

std::string hex(const Bytes& bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string value;
    for (const unsigned char byte : bytes) {
        // High nibble first: 0x4F gives "4" and then "F".
        value += digits[byte >> 4];
        value += digits[byte & 0xF];
    }
    return value;
}

const char* className(CK_OBJECT_CLASS objectClass)
{
    switch (objectClass) {
    case CKO_CERTIFICATE:
        return "certificate";
    case CKO_PUBLIC_KEY:
        return "public-key";
    case CKO_PRIVATE_KEY:
        return "private-key";
    default:
        return "other";
    }
}

struct LibraryFree
{
    void operator()(HMODULE library) const { FreeLibrary(library); }
};
using LibraryOwner = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFree>;

class Client
{
public:
    explicit Client(CK_FUNCTION_LIST_PTR functions) : _f(functions)
    {
        // If this throws, the object was not fully constructed and its destructor does not run, so
        // C_Finalize only follows a successful C_Initialize.
        check(_f->C_Initialize(nullptr), "C_Initialize");
    }
    ~Client()
    {
        // The handle is still invalid when run failed before or in C_OpenSession, and then only
        // C_Finalize is due. Both return values are ignored, because a destructor must not throw.
        if (_session != CK_INVALID_HANDLE)
            _f->C_CloseSession(_session);
        _f->C_Finalize(nullptr);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Meant for one call per object: a second one would overwrite the _session that the destructor
    // closes.
    void run(const Bytes& digestInfo, const char* signaturePath, const char* certificatePath)
    {
        CK_INFO info;
        check(_f->C_GetInfo(&info), "C_GetInfo");
        std::printf("library: %s, %s %u.%u\n", text(info.manufacturerID).c_str(), text(info.libraryDescription).c_str(),
                    info.libraryVersion.major, info.libraryVersion.minor);
        const CK_SLOT_ID slot = firstSlot();
        // The session is read-only, as CKF_RW_SESSION is not set. No C_Login follows, so the
        // module has to show the private key and sign with it without a PIN from this client.
        check(_f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &_session), "C_OpenSession");
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        Bytes certificate;
        // The handles are all collected first, so the search is finished before any attribute is
        // read.
        for (const CK_OBJECT_HANDLE object : allObjects()) {
            CK_OBJECT_CLASS objectClass = 0;
            CK_ATTRIBUTE classAttribute{CKA_CLASS, &objectClass, sizeof objectClass};
            check(_f->C_GetAttributeValue(_session, object, &classAttribute, 1), "C_GetAttributeValue");
            const Bytes label = attribute(object, CKA_LABEL);
            std::printf("object: %s label=%s id=%s\n", className(objectClass),
                        std::string(label.begin(), label.end()).c_str(), hex(attribute(object, CKA_ID)).c_str());
            // The first private key is kept; later ones are only printed.
            if (objectClass == CKO_PRIVATE_KEY && key == CK_INVALID_HANDLE)
                key = object;
            // A certificate object with an empty CKA_VALUE leaves this empty, so the next
            // certificate object is tried.
            if (objectClass == CKO_CERTIFICATE && certificate.empty())
                certificate = attribute(object, CKA_VALUE);
        }
        if (key == CK_INVALID_HANDLE || certificate.empty())
            throw Failure("no certificate with a private key");
        // The certificate goes out first and stays on disk if signing fails. The signature is
        // computed before writeFile opens its path, so a failed signing leaves that file
        // untouched.
        writeFile(certificatePath, certificate);
        writeFile(signaturePath, sign(key, digestInfo));
    }

private:
    CK_SLOT_ID firstSlot()
    {
        CK_ULONG count = 0;
        // CK_TRUE limits the list to slots with a token present; the null buffer asks for the
        // count alone.
        check(_f->C_GetSlotList(CK_TRUE, nullptr, &count), "C_GetSlotList");
        std::vector<CK_SLOT_ID> slots(count);
        // Here count goes in as the capacity and comes back as the number of slots written, so the
        // check and the loop below rely on this second value.
        check(_f->C_GetSlotList(CK_TRUE, slots.data(), &count), "C_GetSlotList");
        if (count == 0)
            throw Failure("no slot with a token");
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_SLOT_INFO slotInfo;
            check(_f->C_GetSlotInfo(slots[i], &slotInfo), "C_GetSlotInfo");
            CK_TOKEN_INFO tokenInfo;
            check(_f->C_GetTokenInfo(slots[i], &tokenInfo), "C_GetTokenInfo");
            std::printf("slot %lu: %s\n", static_cast<unsigned long>(slots[i]), text(slotInfo.slotDescription).c_str());
            std::printf("token: %s, %s, %s\n", text(tokenInfo.label).c_str(), text(tokenInfo.model).c_str(),
                        text(tokenInfo.serialNumber).c_str());
        }
        return slots[0];
    }

    std::vector<CK_OBJECT_HANDLE> allObjects()
    {
        // A template of zero attributes matches every object the session can see.
        check(_f->C_FindObjectsInit(_session, nullptr, 0), "C_FindObjectsInit");
        std::vector<CK_OBJECT_HANDLE> objects;
        CK_OBJECT_HANDLE batch[8];
        CK_ULONG found = 0;
        // Only an empty batch ends the loop, not a short one: ten objects arrive as 8, then 2,
        // then 0.
        do {
            check(_f->C_FindObjects(_session, batch, 8, &found), "C_FindObjects");
            objects.insert(objects.end(), batch, batch + found);
        } while (found > 0);
        check(_f->C_FindObjectsFinal(_session), "C_FindObjectsFinal");
        return objects;
    }

    // Asks for the length with a null pValue, then fetches the bytes. An error code from either
    // call throws, so an object without the requested attribute stops run instead of yielding an
    // empty value.
    Bytes attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        CK_ATTRIBUTE query{type, nullptr, 0};
        check(_f->C_GetAttributeValue(_session, object, &query, 1), "C_GetAttributeValue");
        Bytes value(query.ulValueLen);
        if (value.empty())
            return value;
        query.pValue = value.data();
        check(_f->C_GetAttributeValue(_session, object, &query, 1), "C_GetAttributeValue");
        // The second call sets ulValueLen to the number of bytes it stored, which replaces the
        // announced length.
        value.resize(query.ulValueLen);
        return value;
    }

    // The digest is taken by value because C_Sign wants a pointer to non-const data.
    Bytes sign(CK_OBJECT_HANDLE key, Bytes digestInfo)
    {
        // This mechanism pads and signs but does not hash, so the input must already be a
        // DigestInfo.
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        check(_f->C_SignInit(_session, &mechanism, key), "C_SignInit");
        CK_ULONG size = 0;
        // With a null output buffer C_Sign reports the size and keeps the operation active, so the
        // second call needs no new C_SignInit. A 2048-bit key gives 256 bytes.
        check(_f->C_Sign(_session, digestInfo.data(), static_cast<CK_ULONG>(digestInfo.size()), nullptr, &size),
              "C_Sign");
        Bytes signature(size);
        check(
            _f->C_Sign(_session, digestInfo.data(), static_cast<CK_ULONG>(digestInfo.size()), signature.data(), &size),
            "C_Sign");
        signature.resize(size);
        std::printf("signature: %lu bytes\n", static_cast<unsigned long>(size));
        return signature;
    }

    CK_FUNCTION_LIST_PTR _f;
    CK_SESSION_HANDLE _session = CK_INVALID_HANDLE;
};

void run(const char* modulePath, const char* digestInfoPath, const char* signaturePath, const char* certificatePath)
{
    // Read first, so an unreadable input is reported before the module is loaded.
    const Bytes digestInfo = readFile(digestInfoPath);
    // The Client temporary at the end dies with its own statement, before this owner does, so
    // C_Finalize still finds the module loaded, also when a call throws.
    LibraryOwner library(LoadLibraryA(modulePath));
    if (!library)
        throw Failure("LoadLibrary failed: " + std::to_string(GetLastError()));
    const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(
        reinterpret_cast<void*>(GetProcAddress(library.get(), "C_GetFunctionList")));
    if (!getFunctionList)
        throw Failure("the module has no C_GetFunctionList");
    CK_FUNCTION_LIST_PTR functions = nullptr;
    check(getFunctionList(&functions), "C_GetFunctionList");
    Client(functions).run(digestInfo, signaturePath, certificatePath);
}

}

int main(int argc, char** argv)
{
    // The program name and four paths. Wrong usage exits with 2, apart from the 1 of a failing
    // call.
    if (argc != 5) {
        std::fprintf(stderr, "usage: cryptokiclient MODULE DIGESTINFO SIGNATURE CERTIFICATE\n");
        return 2;
    }
    try {
        run(argv[1], argv[2], argv[3], argv[4]);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
