/*
 * Wraps one PKCS#11 module: the constructor loads the file, fetches its function list and
 * initialises it, and the destructor finalises and unloads it. Once the function list is known,
 * calls go through the logger object, and check turns a return value other than CKR_OK into a
 * Pkcs11Exception. Output of unknown size is fetched in two calls, one for the size and one for
 * the content, and a length reported beyond the buffer is not used. Sessions are plain handles
 * that the caller must close, except where a method opens its own.
 */
#include "core/pkcs11library.h"
#include "core/appexception.h"
#include "core/boundary.h"
#include "core/cowner.h"
#include "core/pkcs11exception.h"
#include "core/pkcs11logger.h"

#include <QDebug>
#include <QLibrary>

#include <cstring>
#include <limits>
#include <vector>

namespace {

const CK_ULONG kFindBatch = 8;
// Compared as one whole text; it is not split into single extensions.
const char* const kSupportedVendorExtensions = "Monet+ ProID+Q";
const CK_ATTRIBUTE_TYPE kTokenPlatformAttribute = CKA_VENDOR_DEFINED | 0x1070;
// Zero is not a valid object handle in PKCS#11; the vendor's attribute is asked for with it in
// place of a found object.
const CK_OBJECT_HANDLE kTokenObject = 0;
// Where the vendor's structure keeps the pointer to the platform name, and how far that name is read.
const std::size_t kPlatformPointerOffset = 16;
// Eight bytes whatever the pointer size of this build, so the structure must hold at least 16 + 8
// = 24 bytes.
const std::size_t kPlatformPointerSize = 8;
const std::size_t kPlatformNameLimit = 256;

QString generalMessage()
{
    return QObject::tr("Pkcs11GeneralExceptionMessage");
}

// A plain AppException without a return value, so handlers for Pkcs11Exception do not take a
// cancelled operation for a failed module call.
AppException canceled(QString file, unsigned long line, QString function)
{
    return AppException(QObject::tr("OperationCanceled"), std::move(file), line, std::move(function), QString());
}

// The non-const data() detaches a shared array, so the module writes to this array's own bytes.
// The pointer holds until the array is changed or destroyed.
CK_BYTE_PTR bytes(QByteArray& array)
{
    return reinterpret_cast<CK_BYTE_PTR>(array.data());
}

// The zero-filled buffer for a length a module asked for. A length no byte array can hold would
// otherwise reach the module as the size of an empty one.
QByteArray bufferOf(CK_ULONG length, const char* function, QString file, unsigned long line, QString caller)
{
    // Where both types have 64 bits, an all-ones length would turn into -1 as a qsizetype;
    // compared as unsigned numbers it is caught before the cast.
    if (static_cast<quint64>(length) > static_cast<quint64>(std::numeric_limits<qsizetype>::max()))
        throw Pkcs11Exception(QStringLiteral("PKCS#11 method %1 returned length %2 that no buffer can hold")
                                  .arg(QLatin1String(function))
                                  .arg(length),
                              CKR_BUFFER_TOO_SMALL, std::move(file), line, std::move(caller));
    return QByteArray(static_cast<qsizetype>(length), '\0');
}

}

Pkcs11Library::Pkcs11Library(const QString& path, SignatureType signatureType, bool savePinOption, QString pin1Name,
                             QString pin2Name, QString vendorExtensions)
    : libraryPath(path), signatureType(signatureType), savePinOption(savePinOption), pin1Name(std::move(pin1Name)),
      pin2Name(std::move(pin2Name)), vendorExtensions(std::move(vendorExtensions))
{
    qInfo().noquote() << QStringLiteral("Loading PKCS#11 library ") + libraryPath;
    module = std::make_unique<QLibrary>(libraryPath);
    if (!module->load())
        throw AppException(QObject::tr("UnableToLoad").arg(libraryPath, module->errorString()), PENVORA_SITE,
                           generalMessage());

    // A failed construction leaves the file loaded: Qt unloads a file for every QLibrary of it at once,
    // so unloading here would pull the module from under another object that initialised it.
    const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(module->resolve("C_GetFunctionList"));
    if (!getFunctionList) {
        // Drops the QLibrary object only; its destructor does not unload the file.
        module.reset();
        throw AppException(QObject::tr("UnableToFind").arg(QStringLiteral("C_GetFunctionList()"), libraryPath),
                           PENVORA_SITE, generalMessage());
    }
    CK_FUNCTION_LIST_PTR functionList = nullptr;
    if (getFunctionList(&functionList) != CKR_OK) {
        module.reset();
        throw AppException(QObject::tr("UnableToCall").arg(QStringLiteral("C_GetFunctionList()"), libraryPath),
                           PENVORA_SITE, generalMessage());
    }
    logger = std::make_unique<Pkcs11Logger>(functionList);

    CK_C_INITIALIZE_ARGS initArgs{};
    // Lets the module use the locks of the operating system, so that several threads may call it.
    initArgs.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = logger->C_Initialize(&initArgs);
    // A module that cannot use such locks gets a second try without the flag. By the standard it
    // may then assume that threads do not call it at the same time, so callers have to ensure
    // that.
    if (rv == CKR_CANT_LOCK) {
        initArgs.flags = 0;
        rv = logger->C_Initialize(&initArgs);
    }
    // A module that is already initialised also ends up here as an error. As the constructor
    // throws, the destructor does not run, and C_Finalize is not called on an initialisation that
    // belongs to someone else.
    check(rv, "C_Initialize", PENVORA_SITE);
}

Pkcs11Library::~Pkcs11Library()
{
    wipeCachedPins();
    // Must come before the unload, because the function list points into the module's file. The
    // result is dropped, as a destructor has no caller to report it to.
    logger->C_Finalize(nullptr);
    qInfo().noquote() << QStringLiteral("Unloading PKCS#11 library ") + libraryPath;
    module->unload();
}

void Pkcs11Library::check(CK_RV rv, const char* function, QString file, unsigned long line, QString caller)
{
    if (rv == CKR_OK)
        return;
    // The text carries the code by name and as eight hexadecimal digits, so 0xA0 appears as
    // 0x000000a0; the exception also keeps the number for getErrorCode.
    throw Pkcs11Exception(QStringLiteral("PKCS#11 method %1 returned error %2 (0x%3)")
                              .arg(QLatin1String(function), QLatin1String(Pkcs11Logger::ckrName(rv)))
                              .arg(rv, 8, 16, QLatin1Char('0')),
                          rv, std::move(file), line, std::move(caller));
}

// A module that reports more than it was given room for has written or would be read beyond the buffer.
void Pkcs11Library::checkLength(CK_ULONG returned, CK_ULONG allocated, const char* function, QString file,
                                unsigned long line, QString caller)
{
    if (returned <= allocated)
        return;
    // The module itself reported success here, so the exception gets a code chosen on this side.
    throw Pkcs11Exception(QStringLiteral("PKCS#11 method %1 returned length %2 larger than the %3 it was given")
                              .arg(QLatin1String(function))
                              .arg(returned)
                              .arg(allocated),
                          CKR_BUFFER_TOO_SMALL, std::move(file), line, std::move(caller));
}

QString Pkcs11Library::getLibraryPath() const
{
    return libraryPath;
}

bool Pkcs11Library::getSavePinOption() const
{
    return savePinOption;
}

QList<CK_SLOT_ID> Pkcs11Library::getSlots(CK_BBOOL tokenPresent)
{
    CK_ULONG count = 0;
    // With a null list the module reports just the number of slots.
    check(logger->C_GetSlotList(tokenPresent, nullptr, &count), "C_GetSlotList", PENVORA_SITE);
    std::vector<CK_SLOT_ID> slotList(count);
    // A separate variable keeps the first answer for comparison. If a token is pulled out between
    // the calls, count may be 3 and returned 2, and two slots are handed back. With count 0 the
    // vector may give a null pointer, which makes the second call another size query; a token
    // inserted meanwhile then gives 1 against 0 and checkLength throws.
    CK_ULONG returned = count;
    check(logger->C_GetSlotList(tokenPresent, slotList.data(), &returned), "C_GetSlotList", PENVORA_SITE);
    checkLength(returned, count, "C_GetSlotList", PENVORA_SITE);
    return QList<CK_SLOT_ID>(slotList.begin(), slotList.begin() + static_cast<std::ptrdiff_t>(returned));
}

Pkcs11SlotInfo Pkcs11Library::getSlotInfo(CK_SLOT_ID slot)
{
    CK_SLOT_INFO info{};
    check(logger->C_GetSlotInfo(slot, &info), "C_GetSlotInfo", PENVORA_SITE);
    return Pkcs11SlotInfo(slot, info);
}

Pkcs11TokenInfo Pkcs11Library::getTokenInfo(CK_SLOT_ID slot)
{
    CK_TOKEN_INFO info{};
    check(logger->C_GetTokenInfo(slot, &info), "C_GetTokenInfo", PENVORA_SITE);
    return Pkcs11TokenInfo(info);
}

CK_SESSION_HANDLE Pkcs11Library::openSession(CK_SLOT_ID slot, CK_FLAGS flags)
{
    CK_SESSION_HANDLE session = 0;
    check(logger->C_OpenSession(slot, flags, nullptr, nullptr, &session), "C_OpenSession", PENVORA_SITE);
    return session;
}

CK_SESSION_HANDLE Pkcs11Library::openReadOnlySession(CK_SLOT_ID slot)
{
    // PKCS#11 requires the serial flag for every session; without the read-write flag the session
    // is read-only.
    return openSession(slot, CKF_SERIAL_SESSION);
}

CK_SESSION_HANDLE Pkcs11Library::openReadWriteSession(CK_SLOT_ID slot)
{
    return openSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION);
}

void Pkcs11Library::closeSession(CK_SESSION_HANDLE session)
{
    check(logger->C_CloseSession(session), "C_CloseSession", PENVORA_SITE);
}

// True only for a login of the normal user; a security officer's login has a state of its own and
// gives false.
bool Pkcs11Library::isUserLoggedIn(CK_SESSION_HANDLE session)
{
    CK_SESSION_INFO info{};
    check(logger->C_GetSessionInfo(session, &info), "C_GetSessionInfo", PENVORA_SITE);
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
}

// Affects the whole token: the application's other sessions with it lose the login as well.
void Pkcs11Library::logout(CK_SESSION_HANDLE session)
{
    check(logger->C_Logout(session), "C_Logout", PENVORA_SITE);
}

QList<CK_OBJECT_HANDLE> Pkcs11Library::findObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributeTemplate,
                                                   CK_ULONG count)
{
    check(logger->C_FindObjectsInit(session, attributeTemplate, count), "C_FindObjectsInit", PENVORA_SITE);
    QList<CK_OBJECT_HANDLE> objects;
    CK_ULONG found = 0;
    // A batch that is not full ends the search. Twenty objects arrive as 8, 8 and 4; exactly
    // sixteen need a third, empty batch.
    do {
        CK_OBJECT_HANDLE batch[kFindBatch] = {};
        // Cleared in each round, so a module that leaves the count untouched ends the loop and
        // does not repeat the previous number.
        found = 0;
        check(logger->C_FindObjects(session, batch, kFindBatch, &found), "C_FindObjects", PENVORA_SITE);
        checkLength(found, kFindBatch, "C_FindObjects", PENVORA_SITE);
        objects.append(QList<CK_OBJECT_HANDLE>(batch, batch + found));
    } while (found == kFindBatch);
    // A session runs one search at a time, so this one must be ended before the next can start on
    // the same session.
    check(logger->C_FindObjectsFinal(session), "C_FindObjectsFinal", PENVORA_SITE);
    return objects;
}

QByteArray Pkcs11Library::getAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ULONG type)
{
    CK_ATTRIBUTE attribute{type, nullptr, 0};
    check(logger->C_GetAttributeValue(session, object, &attribute, 1), "C_GetAttributeValue", PENVORA_SITE);
    const CK_ULONG length = attribute.ulValueLen;
    QByteArray value;
    // The marker for an unavailable value is no size. No buffer is made then, the second call
    // passes a null pointer again, and the result is an empty array.
    if (length != CK_UNAVAILABLE_INFORMATION) {
        value = bufferOf(length, "C_GetAttributeValue", PENVORA_SITE);
        attribute.pValue = value.data();
    }
    check(logger->C_GetAttributeValue(session, object, &attribute, 1), "C_GetAttributeValue", PENVORA_SITE);
    if (length == CK_UNAVAILABLE_INFORMATION)
        return QByteArray();
    checkLength(attribute.ulValueLen, length, "C_GetAttributeValue", PENVORA_SITE);
    // The second answer may be shorter than the first: with 1200 bytes announced and 1184 written,
    // the zero-filled rest is cut off.
    value.truncate(static_cast<qsizetype>(attribute.ulValueLen));
    return value;
}

// A failed read that runRecoverable catches leaves the answer false, so a module without this
// attribute does not stop the caller. Only a single byte of value 1 counts as true.
bool Pkcs11Library::getCkaAlwaysAuthenticateValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key)
{
    bool alwaysAuthenticate = false;
    runRecoverable(Q_FUNC_INFO, [&] {
        const QByteArray value = getAttributeValue(session, key, CKA_ALWAYS_AUTHENTICATE);
        alwaysAuthenticate = value.size() == 1 && value.at(0) == 1;
    });
    return alwaysAuthenticate;
}

// Both calls pass the whole data; the result is what the module returned, within what it asked for.
template <typename Call>
QByteArray Pkcs11Library::queryOutput(const char* function, const QByteArray& data, bool cancelable, Call call)
{
    // Cryptoki takes a non-const input pointer; working on this array keeps the caller's data
    // unchanged.
    QByteArray input(data);
    const auto inLength = static_cast<CK_ULONG>(input.size());
    CK_ULONG length = 0;
    // A null output asks for the size and leaves the started operation active, so one init call
    // serves both steps.
    check(call(bytes(input), inLength, nullptr, &length), function, PENVORA_SITE);
    QByteArray output = bufferOf(length, function, PENVORA_SITE);
    CK_ULONG returned = length;
    const CK_RV rv = call(bytes(input), inLength, bytes(output), &returned);
    // Cancelling matters only where the caller says so: for C_Sign it becomes the cancel
    // exception, for C_Digest the same code is an ordinary error raised by check.
    if (cancelable && rv == CKR_FUNCTION_CANCELED)
        throw canceled(PENVORA_SITE);
    check(rv, function, PENVORA_SITE);
    checkLength(returned, length, function, PENVORA_SITE);
    // The announced size may be an upper bound: with 256 announced and 70 returned, the result has
    // 70 bytes.
    output.truncate(static_cast<qsizetype>(returned));
    return output;
}

QByteArray Pkcs11Library::computeHash(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, const QByteArray& data)
{
    // Starts the digest that the second call inside queryOutput completes.
    check(logger->C_DigestInit(session, mechanism), "C_DigestInit", PENVORA_SITE);
    return queryOutput("C_Digest", data, false,
                       [&](CK_BYTE_PTR in, CK_ULONG inLength, CK_BYTE_PTR out, CK_ULONG_PTR length) {
                           return logger->C_Digest(session, in, inLength, out, length);
                       });
}

QByteArray Pkcs11Library::signHash(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_MECHANISM_PTR mechanism,
                                   const QByteArray& data, bool alwaysAuthenticate, const Pkcs11SlotInfo& slotInfo,
                                   const Pkcs11TokenInfo& tokenInfo)
{
    // The code is kept and looked at before check, because some modules may ask the user already
    // at this step and a cancel must not appear as a module error.
    const CK_RV initRv = logger->C_SignInit(session, mechanism, key);
    if (initRv == CKR_FUNCTION_CANCELED)
        throw canceled(PENVORA_SITE);
    check(initRv, "C_SignInit", PENVORA_SITE);
    // The order is fixed by PKCS#11: a key that wants a PIN for each use accepts the context login
    // only after C_SignInit and before C_Sign.
    if (alwaysAuthenticate)
        contextLogin(session, slotInfo, tokenInfo);

    return queryOutput("C_Sign", data, true,
                       [&](CK_BYTE_PTR in, CK_ULONG inLength, CK_BYTE_PTR out, CK_ULONG_PTR length) {
                           return logger->C_Sign(session, in, inLength, out, length);
                       });
}

void Pkcs11Library::generateKeyPair(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism,
                                    const QList<CK_ATTRIBUTE>& publicKeyTemplate,
                                    const QList<CK_ATTRIBUTE>& privateKeyTemplate, CK_OBJECT_HANDLE_PTR publicKey,
                                    CK_OBJECT_HANDLE_PTR privateKey)
{
    // Copies the attribute entries because Cryptoki wants non-const pointers. The values they
    // point to are not copied, so the caller's buffers must live until the call returns.
    QList<CK_ATTRIBUTE> publicAttributes(publicKeyTemplate);
    QList<CK_ATTRIBUTE> privateAttributes(privateKeyTemplate);
    check(logger->C_GenerateKeyPair(session, mechanism, publicAttributes.data(),
                                    static_cast<CK_ULONG>(publicAttributes.size()), privateAttributes.data(),
                                    static_cast<CK_ULONG>(privateAttributes.size()), publicKey, privateKey),
          "C_GenerateKeyPair", PENVORA_SITE);
}

void Pkcs11Library::createObject(CK_SESSION_HANDLE session, const QList<CK_ATTRIBUTE>& objectTemplate,
                                 CK_OBJECT_HANDLE_PTR object)
{
    // As in generateKeyPair, the entries are copied but their values still belong to the caller.
    QList<CK_ATTRIBUTE> attributes(objectTemplate);
    check(logger->C_CreateObject(session, attributes.data(), static_cast<CK_ULONG>(attributes.size()), object),
          "C_CreateObject", PENVORA_SITE);
}

// The outcome depends on the requested extensions: none gives a null string without touching the
// token, an unsupported text throws, and a failed read gives "Unknown".
QString Pkcs11Library::getTokenPlatform(CK_SLOT_ID slot)
{
    if (vendorExtensions.isEmpty())
        return QString();
    if (vendorExtensions != QLatin1String(kSupportedVendorExtensions))
        throw AppException(QStringLiteral("Unsupported vendor extensions requested"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());

    // Declared before the closer, which refers to both variables when the function is left.
    bool open = false;
    CK_SESSION_HANDLE session = 0;
    // A failed read still closes the session, after its failure is logged.
    const auto closer = onScopeExit([&] {
        // Calls the module directly, since closeSession would throw on failure.
        if (open)
            logger->C_CloseSession(session);
    });
    QString platform;
    const bool read = runRecoverable<Caught::AppExceptionOnly>(Q_FUNC_INFO, [&] {
        session = openReadOnlySession(slot);
        open = true;
        platform = readTokenPlatform(session);
        // Cleared before the close, so a close that fails is not repeated by the closer.
        open = false;
        closeSession(session);
    });
    return read ? platform : QStringLiteral("Unknown");
}

// The vendor's structure holds, at a fixed offset, a pointer to a zero-terminated name in the module's
// memory; the name is read only up to a limit, so a missing terminator cannot run through that memory.
QString Pkcs11Library::readTokenPlatform(CK_SESSION_HANDLE session)
{
    const QString unknown = QStringLiteral("Unknown");
    CK_ATTRIBUTE attribute{kTokenPlatformAttribute, nullptr, 0};
    check(logger->C_GetAttributeValue(session, kTokenObject, &attribute, 1), "C_GetAttributeValue", PENVORA_SITE);
    const CK_ULONG length = attribute.ulValueLen;
    if (length == CK_UNAVAILABLE_INFORMATION)
        return unknown;
    QByteArray value = bufferOf(length, "C_GetAttributeValue", PENVORA_SITE);
    attribute.pValue = value.data();
    check(logger->C_GetAttributeValue(session, kTokenObject, &attribute, 1), "C_GetAttributeValue", PENVORA_SITE);
    // A structure of 20 bytes would end inside the pointer field, so less than 24 is refused.
    // Unlike in getAttributeValue, an oversized length gives "Unknown" here and no exception.
    if (attribute.ulValueLen > length || attribute.ulValueLen < kPlatformPointerOffset + kPlatformPointerSize)
        return unknown;

    quint64 address = 0;
    // Copied byte by byte, because the field need not be aligned for a 64-bit read.
    std::memcpy(&address, value.constData() + kPlatformPointerOffset, kPlatformPointerSize);
    // In a 32-bit build an address above 4 GiB would be cut down to a different one.
    if (address > std::numeric_limits<quintptr>::max())
        return unknown;
    const char* name = reinterpret_cast<const char*>(static_cast<quintptr>(address));
    if (!name)
        return QString();
    const std::size_t nameLength = strnlen(name, kPlatformNameLimit);
    // strnlen returns the limit when it met no terminator, so the longest accepted name has 255
    // bytes.
    if (nameLength == kPlatformNameLimit)
        return unknown;
    // Makes a copy, so the result does not depend on the module's memory afterwards.
    return QString::fromUtf8(name, static_cast<qsizetype>(nameLength));
}
