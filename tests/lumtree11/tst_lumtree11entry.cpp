/*
 * Checks the module's entry points as a host application meets them: the function list, the rules
 * of C_Initialize and C_Finalize, and the answers of functions that have no real work to do. A
 * test that needs the library creates its own LoadedModule and expects to find it uninitialised,
 * so it depends on earlier loads having really gone. Calls then go through the function list, or
 * through a symbol looked up by name where the list itself is in question. Two tables divide most
 * of the work: functions with a fixed answer in any state, and functions that refuse to run before
 * C_Initialize. The names of return codes are tested apart from this, with no module loaded.
 */
#include "lumtree11harness.h"
#include "lumtree11/ckrname.h"

#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace lumtree11test;

namespace {

// Leaves the mutex pointer untouched, so it serves only to make a callback field non-null. The
// tests look at how C_Initialize answers to the presence of callbacks, not at locking through
// them.
CK_RV dummyCreateMutex(CK_VOID_PTR_PTR)
{
    return CKR_OK;
}

// The destroy, lock and unlock callbacks share this signature, so one function fills all three
// fields.
CK_RV dummyMutexCall(CK_VOID_PTR)
{
    return CKR_OK;
}

// Keeps the name beside the call so that a failure inside the loop in fixedResults() can tell
// which function gave the wrong answer.
struct NamedCall
{
    const char* name;
    // Takes the function list as an argument, so the table can be built without a module and used
    // in any state of one.
    std::function<CK_RV(CK_FUNCTION_LIST*)> call;
};

// Every function that answers the same whatever it is given, called with empty arguments.
std::vector<NamedCall> fixedResultCalls()
{
    // Null pointers and made-up handles would be errors to a function that looked at its
    // arguments, so getting the fixed code shows that the answer comes first. C_GetFunctionStatus
    // and C_CancelFunction are not in the table because their fixed code is a different one;
    // fixedResults() checks them by themselves. A function that gains a real implementation has to
    // leave this table, and belongs in needsInitialize() if it then depends on C_Initialize.
    return {
        {"C_InitToken", [](CK_FUNCTION_LIST* f) { return f->C_InitToken(1, nullptr, 0, nullptr); }},
        {"C_InitPIN", [](CK_FUNCTION_LIST* f) { return f->C_InitPIN(1, nullptr, 0); }},
        {"C_SetPIN", [](CK_FUNCTION_LIST* f) { return f->C_SetPIN(1, nullptr, 0, nullptr, 0); }},
        {"C_GetOperationState", [](CK_FUNCTION_LIST* f) { return f->C_GetOperationState(1, nullptr, nullptr); }},
        {"C_SetOperationState", [](CK_FUNCTION_LIST* f) { return f->C_SetOperationState(1, nullptr, 0, 0, 0); }},
        {"C_Login", [](CK_FUNCTION_LIST* f) { return f->C_Login(1, CKU_USER, nullptr, 0); }},
        {"C_Logout", [](CK_FUNCTION_LIST* f) { return f->C_Logout(1); }},
        {"C_CreateObject", [](CK_FUNCTION_LIST* f) { return f->C_CreateObject(1, nullptr, 0, nullptr); }},
        {"C_CopyObject", [](CK_FUNCTION_LIST* f) { return f->C_CopyObject(1, 1, nullptr, 0, nullptr); }},
        {"C_DestroyObject", [](CK_FUNCTION_LIST* f) { return f->C_DestroyObject(1, 1); }},
        {"C_GetObjectSize", [](CK_FUNCTION_LIST* f) { return f->C_GetObjectSize(1, 1, nullptr); }},
        {"C_SetAttributeValue", [](CK_FUNCTION_LIST* f) { return f->C_SetAttributeValue(1, 1, nullptr, 0); }},
        {"C_EncryptInit", [](CK_FUNCTION_LIST* f) { return f->C_EncryptInit(1, nullptr, 1); }},
        {"C_Encrypt", [](CK_FUNCTION_LIST* f) { return f->C_Encrypt(1, nullptr, 0, nullptr, nullptr); }},
        {"C_EncryptUpdate", [](CK_FUNCTION_LIST* f) { return f->C_EncryptUpdate(1, nullptr, 0, nullptr, nullptr); }},
        {"C_EncryptFinal", [](CK_FUNCTION_LIST* f) { return f->C_EncryptFinal(1, nullptr, nullptr); }},
        {"C_DecryptInit", [](CK_FUNCTION_LIST* f) { return f->C_DecryptInit(1, nullptr, 1); }},
        {"C_Decrypt", [](CK_FUNCTION_LIST* f) { return f->C_Decrypt(1, nullptr, 0, nullptr, nullptr); }},
        {"C_DecryptUpdate", [](CK_FUNCTION_LIST* f) { return f->C_DecryptUpdate(1, nullptr, 0, nullptr, nullptr); }},
        {"C_DecryptFinal", [](CK_FUNCTION_LIST* f) { return f->C_DecryptFinal(1, nullptr, nullptr); }},
        {"C_DigestKey", [](CK_FUNCTION_LIST* f) { return f->C_DigestKey(1, 1); }},
        {"C_SignUpdate", [](CK_FUNCTION_LIST* f) { return f->C_SignUpdate(1, nullptr, 0); }},
        {"C_SignFinal", [](CK_FUNCTION_LIST* f) { return f->C_SignFinal(1, nullptr, nullptr); }},
        {"C_SignRecoverInit", [](CK_FUNCTION_LIST* f) { return f->C_SignRecoverInit(1, nullptr, 1); }},
        {"C_SignRecover", [](CK_FUNCTION_LIST* f) { return f->C_SignRecover(1, nullptr, 0, nullptr, nullptr); }},
        {"C_VerifyInit", [](CK_FUNCTION_LIST* f) { return f->C_VerifyInit(1, nullptr, 1); }},
        {"C_Verify", [](CK_FUNCTION_LIST* f) { return f->C_Verify(1, nullptr, 0, nullptr, 0); }},
        {"C_VerifyUpdate", [](CK_FUNCTION_LIST* f) { return f->C_VerifyUpdate(1, nullptr, 0); }},
        {"C_VerifyFinal", [](CK_FUNCTION_LIST* f) { return f->C_VerifyFinal(1, nullptr, 0); }},
        {"C_VerifyRecoverInit", [](CK_FUNCTION_LIST* f) { return f->C_VerifyRecoverInit(1, nullptr, 1); }},
        {"C_VerifyRecover", [](CK_FUNCTION_LIST* f) { return f->C_VerifyRecover(1, nullptr, 0, nullptr, nullptr); }},
        {"C_DigestEncryptUpdate",
         [](CK_FUNCTION_LIST* f) { return f->C_DigestEncryptUpdate(1, nullptr, 0, nullptr, nullptr); }},
        {"C_DecryptDigestUpdate",
         [](CK_FUNCTION_LIST* f) { return f->C_DecryptDigestUpdate(1, nullptr, 0, nullptr, nullptr); }},
        {"C_SignEncryptUpdate",
         [](CK_FUNCTION_LIST* f) { return f->C_SignEncryptUpdate(1, nullptr, 0, nullptr, nullptr); }},
        {"C_DecryptVerifyUpdate",
         [](CK_FUNCTION_LIST* f) { return f->C_DecryptVerifyUpdate(1, nullptr, 0, nullptr, nullptr); }},
        {"C_GenerateKey", [](CK_FUNCTION_LIST* f) { return f->C_GenerateKey(1, nullptr, nullptr, 0, nullptr); }},
        {"C_GenerateKeyPair",
         [](CK_FUNCTION_LIST* f) {
             return f->C_GenerateKeyPair(1, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr);
         }},
        {"C_WrapKey", [](CK_FUNCTION_LIST* f) { return f->C_WrapKey(1, nullptr, 1, 1, nullptr, nullptr); }},
        {"C_UnwrapKey",
         [](CK_FUNCTION_LIST* f) { return f->C_UnwrapKey(1, nullptr, 1, nullptr, 0, nullptr, 0, nullptr); }},
        {"C_DeriveKey", [](CK_FUNCTION_LIST* f) { return f->C_DeriveKey(1, nullptr, 1, nullptr, 0, nullptr); }},
        {"C_SeedRandom", [](CK_FUNCTION_LIST* f) { return f->C_SeedRandom(1, nullptr, 0); }},
        {"C_GenerateRandom", [](CK_FUNCTION_LIST* f) { return f->C_GenerateRandom(1, nullptr, 0); }},
        {"C_WaitForSlotEvent", [](CK_FUNCTION_LIST* f) { return f->C_WaitForSlotEvent(0, nullptr, nullptr); }},
    };
}

}

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot named without that ending. The class has no fields, so nothing passes from one test to the
// next through the object.
class Lumtree11EntryTest : public QObject
{
    Q_OBJECT

private slots:
    void functionListHoldsEveryFunctionInOrder();
    void functionListNeedsItsArgument();
    void initializeArguments_data();
    void initializeArguments();
    void initializeTwiceChangesNothing();
    void finalize();
    void needsInitialize_data();
    void needsInitialize();
    void fixedResults();
    void getInfo();
    void concurrentFirstInitialize();
    void unloadAfterUse();
    void returnCodeNames_data();
    void returnCodeNames();
};

// Compares each field of the list with the exported symbol of the same name. Many of these
// functions share a signature, so two swapped entries would compile without complaint and send
// callers to the wrong function; this comparison is what notices.
void Lumtree11EntryTest::functionListHoldsEveryFunctionInOrder()
{
    LoadedModule module;
    QVERIFY(module.functions());
    // This is the Cryptoki version that the list's layout follows, 2.20, and not the library's own
    // version, which getInfo() expects to be 1.8.
    QCOMPARE(module->version.major, 2);
    QCOMPARE(module->version.minor, 20);
    // The struct's fields are Cryptoki's order; each must hold the exported function of its name.
#define LUMTREE11_ENTRY(name) \
    { \
#name, reinterpret_cast < void*>(module->name) \
    }
    // The macro uses one name both as text and as the field to read, so label and pointer cannot
    // drift apart. The cast brings functions of different types to one pointer type for the
    // comparison. A field left out of this table would go unchecked.
    const std::vector<std::pair<const char*, void*>> entries = {
        LUMTREE11_ENTRY(C_Initialize),
        LUMTREE11_ENTRY(C_Finalize),
        LUMTREE11_ENTRY(C_GetInfo),
        LUMTREE11_ENTRY(C_GetFunctionList),
        LUMTREE11_ENTRY(C_GetSlotList),
        LUMTREE11_ENTRY(C_GetSlotInfo),
        LUMTREE11_ENTRY(C_GetTokenInfo),
        LUMTREE11_ENTRY(C_GetMechanismList),
        LUMTREE11_ENTRY(C_GetMechanismInfo),
        LUMTREE11_ENTRY(C_InitToken),
        LUMTREE11_ENTRY(C_InitPIN),
        LUMTREE11_ENTRY(C_SetPIN),
        LUMTREE11_ENTRY(C_OpenSession),
        LUMTREE11_ENTRY(C_CloseSession),
        LUMTREE11_ENTRY(C_CloseAllSessions),
        LUMTREE11_ENTRY(C_GetSessionInfo),
        LUMTREE11_ENTRY(C_GetOperationState),
        LUMTREE11_ENTRY(C_SetOperationState),
        LUMTREE11_ENTRY(C_Login),
        LUMTREE11_ENTRY(C_Logout),
        LUMTREE11_ENTRY(C_CreateObject),
        LUMTREE11_ENTRY(C_CopyObject),
        LUMTREE11_ENTRY(C_DestroyObject),
        LUMTREE11_ENTRY(C_GetObjectSize),
        LUMTREE11_ENTRY(C_GetAttributeValue),
        LUMTREE11_ENTRY(C_SetAttributeValue),
        LUMTREE11_ENTRY(C_FindObjectsInit),
        LUMTREE11_ENTRY(C_FindObjects),
        LUMTREE11_ENTRY(C_FindObjectsFinal),
        LUMTREE11_ENTRY(C_EncryptInit),
        LUMTREE11_ENTRY(C_Encrypt),
        LUMTREE11_ENTRY(C_EncryptUpdate),
        LUMTREE11_ENTRY(C_EncryptFinal),
        LUMTREE11_ENTRY(C_DecryptInit),
        LUMTREE11_ENTRY(C_Decrypt),
        LUMTREE11_ENTRY(C_DecryptUpdate),
        LUMTREE11_ENTRY(C_DecryptFinal),
        LUMTREE11_ENTRY(C_DigestInit),
        LUMTREE11_ENTRY(C_Digest),
        LUMTREE11_ENTRY(C_DigestUpdate),
        LUMTREE11_ENTRY(C_DigestKey),
        LUMTREE11_ENTRY(C_DigestFinal),
        LUMTREE11_ENTRY(C_SignInit),
        LUMTREE11_ENTRY(C_Sign),
        LUMTREE11_ENTRY(C_SignUpdate),
        LUMTREE11_ENTRY(C_SignFinal),
        LUMTREE11_ENTRY(C_SignRecoverInit),
        LUMTREE11_ENTRY(C_SignRecover),
        LUMTREE11_ENTRY(C_VerifyInit),
        LUMTREE11_ENTRY(C_Verify),
        LUMTREE11_ENTRY(C_VerifyUpdate),
        LUMTREE11_ENTRY(C_VerifyFinal),
        LUMTREE11_ENTRY(C_VerifyRecoverInit),
        LUMTREE11_ENTRY(C_VerifyRecover),
        LUMTREE11_ENTRY(C_DigestEncryptUpdate),
        LUMTREE11_ENTRY(C_DecryptDigestUpdate),
        LUMTREE11_ENTRY(C_SignEncryptUpdate),
        LUMTREE11_ENTRY(C_DecryptVerifyUpdate),
        LUMTREE11_ENTRY(C_GenerateKey),
        LUMTREE11_ENTRY(C_GenerateKeyPair),
        LUMTREE11_ENTRY(C_WrapKey),
        LUMTREE11_ENTRY(C_UnwrapKey),
        LUMTREE11_ENTRY(C_DeriveKey),
        LUMTREE11_ENTRY(C_SeedRandom),
        LUMTREE11_ENTRY(C_GenerateRandom),
        LUMTREE11_ENTRY(C_GetFunctionStatus),
        LUMTREE11_ENTRY(C_CancelFunction),
        LUMTREE11_ENTRY(C_WaitForSlotEvent),
    };
#undef LUMTREE11_ENTRY
    for (const auto& [name, pointer] : entries) {
        // Tested before the comparison because a null field could equal a failed symbol lookup and
        // pass as a match.
        QVERIFY2(pointer, name);
        QVERIFY2(pointer == module.symbol(name), name);
    }
}

void Lumtree11EntryTest::functionListNeedsItsArgument()
{
    LoadedModule module;
    // The null argument has to reach the export itself, so it is looked up by name and called
    // directly instead of through a list that it has already delivered.
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(module.symbol("C_GetFunctionList"));
    QVERIFY(getFunctionList);
    QCOMPARE(getFunctionList(nullptr), CKR_ARGUMENTS_BAD);
}

// The callbacks column counts how many of the four mutex callbacks are filled in, and reserved
// tells whether pReserved is non-null. The rows spell out an order of decisions: a non-null
// pReserved gives CKR_ARGUMENTS_BAD; otherwise callbacks without CKF_OS_LOCKING_OK give
// CKR_CANT_LOCK; everything else succeeds.
void Lumtree11EntryTest::initializeArguments_data()
{
    QTest::addColumn<bool>("withArgs");
    QTest::addColumn<CK_FLAGS>("flags");
    QTest::addColumn<int>("callbacks");
    QTest::addColumn<bool>("reserved");
    QTest::addColumn<CK_RV>("expected");

    QTest::newRow("no arguments") << false << CK_FLAGS(0) << 0 << false << CK_RV(CKR_OK);
    QTest::newRow("flags 0, no callbacks") << true << CK_FLAGS(0) << 0 << false << CK_RV(CKR_OK);
    QTest::newRow("os locking, no callbacks") << true << CK_FLAGS(CKF_OS_LOCKING_OK) << 0 << false << CK_RV(CKR_OK);
    // The flag allows the module to use the system's own locks, so callbacks given along with it
    // are no obstacle.
    QTest::newRow("os locking, all callbacks") << true << CK_FLAGS(CKF_OS_LOCKING_OK) << 4 << false << CK_RV(CKR_OK);
    QTest::newRow("no threads flag ignored")
        << true << CK_FLAGS(CKF_LIBRARY_CANT_CREATE_OS_THREADS) << 0 << false << CK_RV(CKR_OK);
    // A partial set of callbacks gets the same answer as the full set in the next row, so a single
    // non-null callback is enough for the refusal.
    QTest::newRow("flags 0, one callback") << true << CK_FLAGS(0) << 1 << false << CK_RV(CKR_CANT_LOCK);
    QTest::newRow("flags 0, all callbacks") << true << CK_FLAGS(0) << 4 << false << CK_RV(CKR_CANT_LOCK);
    QTest::newRow("reserved set") << true << CK_FLAGS(CKF_OS_LOCKING_OK) << 0 << true << CK_RV(CKR_ARGUMENTS_BAD);
    // Two reasons to refuse at once show which is looked at first: the same flags and callbacks
    // without pReserved give CKR_CANT_LOCK.
    QTest::newRow("reserved before locking") << true << CK_FLAGS(0) << 4 << true << CK_RV(CKR_ARGUMENTS_BAD);
}

void Lumtree11EntryTest::initializeArguments()
{
    QFETCH(bool, withArgs);
    QFETCH(CK_FLAGS, flags);
    QFETCH(int, callbacks);
    QFETCH(bool, reserved);
    QFETCH(CK_RV, expected);

    CK_C_INITIALIZE_ARGS args{};
    args.flags = flags;
    // Each threshold adds one more field, in the order create, destroy, lock, unlock: a count of 1
    // sets CreateMutex alone, and 4 sets them all.
    args.CreateMutex = callbacks >= 1 ? dummyCreateMutex : nullptr;
    args.DestroyMutex = callbacks >= 2 ? dummyMutexCall : nullptr;
    args.LockMutex = callbacks >= 3 ? dummyMutexCall : nullptr;
    args.UnlockMutex = callbacks >= 4 ? dummyMutexCall : nullptr;
    // Only the address is used. What it points to plays no part in the expected refusal.
    int reservedValue = 0;
    args.pReserved = reserved ? &reservedValue : nullptr;

    LoadedModule module;
    QVERIFY(module.functions());
    // Without arguments the struct filled in above is ignored and a null pointer goes in, which
    // has to work like default arguments.
    QCOMPARE(module->C_Initialize(withArgs ? &args : nullptr), expected);
    CK_INFO info;
    // C_GetInfo is the probe for whether initialisation took hold, as it needs an initialised
    // module but neither a slot nor a session.
    QCOMPARE(module->C_GetInfo(&info), expected == CKR_OK ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED);
    // A refused call leaves the module ready for a correct one.
    if (expected != CKR_OK)
        QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
}

void Lumtree11EntryTest::initializeTwiceChangesNothing()
{
    LoadedModule module;
    QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    QCOMPARE(module->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    // The refusal must not rebuild anything. The session opened between the two calls is the
    // witness: a fresh session table would not know its handle, and C_GetSessionInfo would fail.
    QCOMPARE(module->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    CK_SESSION_INFO info;
    QCOMPARE(module->C_GetSessionInfo(session, &info), CKR_OK);
    QCOMPARE(module->C_Finalize(nullptr), CKR_OK);
}

void Lumtree11EntryTest::finalize()
{
    LoadedModule module;
    QCOMPARE(module->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    QCOMPARE(module->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);

    int reserved = 0;
    // The bad argument has to be refused before anything is torn down, which the session still
    // answering afterwards shows.
    QCOMPARE(module->C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    CK_SESSION_INFO info;
    QCOMPARE(module->C_GetSessionInfo(session, &info), CKR_OK);

    QCOMPARE(module->C_Finalize(nullptr), CKR_OK);
    // The missing initialisation is reported ahead of the dead handle. Once the module is
    // initialised again, the same handle gives CKR_SESSION_HANDLE_INVALID instead.
    QCOMPARE(module->C_GetSessionInfo(session, &info), CKR_CRYPTOKI_NOT_INITIALIZED);
    QCOMPARE(module->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);

    // A new initialisation starts with an empty session table.
    QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
    QCOMPARE(module->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
    QCOMPARE(module->C_Finalize(nullptr), CKR_OK);
}

void Lumtree11EntryTest::needsInitialize_data()
{
    QTest::addColumn<QString>("function");
    // Each name must also be a key of the table in needsInitialize(). A name without an entry
    // there would yield an empty std::function, and calling that throws std::bad_function_call
    // instead of failing a comparison.
    for (const char* name : {"C_GetInfo",          "C_GetSlotList",      "C_GetSlotInfo",       "C_GetTokenInfo",
                             "C_GetMechanismList", "C_GetMechanismInfo", "C_OpenSession",       "C_CloseSession",
                             "C_CloseAllSessions", "C_GetSessionInfo",   "C_GetAttributeValue", "C_FindObjectsInit",
                             "C_FindObjects",      "C_FindObjectsFinal", "C_DigestInit",        "C_Digest",
                             "C_DigestUpdate",     "C_DigestFinal",      "C_SignInit",          "C_Sign"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void Lumtree11EntryTest::needsInitialize()
{
    QFETCH(QString, function);
    LoadedModule module;
    CK_FUNCTION_LIST* f = module.functions();
    QVERIFY(f);
    CK_INFO info;
    CK_SLOT_INFO slotInfo;
    CK_TOKEN_INFO tokenInfo;
    CK_MECHANISM_INFO mechanismInfo;
    CK_SESSION_INFO sessionInfo;
    // Holds the room in values on the way in, for calls that return a list. The array also takes a
    // session handle, since slots, mechanisms, objects and sessions are all CK_ULONG values in
    // Cryptoki.
    CK_ULONG count = 8;
    CK_ULONG values[8];
    // A mechanism that C_DigestInit accepts once the module is initialised, so the mechanism is
    // not what gets refused here.
    CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
    CK_BYTE data[4] = {};
    CK_ULONG length = sizeof data;
    // The lambdas capture the locals by reference, which holds because the chosen one runs before
    // this function returns. The whole table is built again for each row, although a row calls
    // just one entry.
    const QHash<QString, std::function<CK_RV()>> calls = {
        {"C_GetInfo", [&] { return f->C_GetInfo(&info); }},
        {"C_GetSlotList", [&] { return f->C_GetSlotList(CK_TRUE, values, &count); }},
        {"C_GetSlotInfo", [&] { return f->C_GetSlotInfo(1, &slotInfo); }},
        {"C_GetTokenInfo", [&] { return f->C_GetTokenInfo(1, &tokenInfo); }},
        {"C_GetMechanismList", [&] { return f->C_GetMechanismList(1, values, &count); }},
        {"C_GetMechanismInfo", [&] { return f->C_GetMechanismInfo(1, CKM_RSA_PKCS, &mechanismInfo); }},
        {"C_OpenSession", [&] { return f->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, values); }},
        {"C_CloseSession", [&] { return f->C_CloseSession(1); }},
        {"C_CloseAllSessions", [&] { return f->C_CloseAllSessions(1); }},
        {"C_GetSessionInfo", [&] { return f->C_GetSessionInfo(1, &sessionInfo); }},
        {"C_GetAttributeValue", [&] { return f->C_GetAttributeValue(1, 1, nullptr, 0); }},
        {"C_FindObjectsInit", [&] { return f->C_FindObjectsInit(1, nullptr, 0); }},
        {"C_FindObjects", [&] { return f->C_FindObjects(1, values, 8, &count); }},
        {"C_FindObjectsFinal", [&] { return f->C_FindObjectsFinal(1); }},
        {"C_DigestInit", [&] { return f->C_DigestInit(1, &mechanism); }},
        {"C_Digest", [&] { return f->C_Digest(1, data, sizeof data, data, &length); }},
        {"C_DigestUpdate", [&] { return f->C_DigestUpdate(1, data, sizeof data); }},
        {"C_DigestFinal", [&] { return f->C_DigestFinal(1, data, &length); }},
        {"C_SignInit", [&] { return f->C_SignInit(1, &mechanism, 1); }},
        {"C_Sign", [&] { return f->C_Sign(1, data, sizeof data, data, &length); }},
    };
    QCOMPARE(calls.value(function)(), CKR_CRYPTOKI_NOT_INITIALIZED);
}

void Lumtree11EntryTest::fixedResults()
{
    LoadedModule module;
    CK_FUNCTION_LIST* f = module.functions();
    QVERIFY(f);
    // The first pass meets an uninitialised module and the second an initialised one, because
    // C_Initialize runs at the end of the first. The codes must be the same both times, so these
    // functions never answer CKR_CRYPTOKI_NOT_INITIALIZED.
    for (bool initialized : {false, true}) {
        for (const NamedCall& call : fixedResultCalls())
            QVERIFY2(call.call(f) == CKR_FUNCTION_NOT_SUPPORTED, call.name);
        QCOMPARE(f->C_GetFunctionStatus(1), CKR_FUNCTION_NOT_PARALLEL);
        QCOMPARE(f->C_CancelFunction(1), CKR_FUNCTION_NOT_PARALLEL);
        // Runs in the first pass only; a second C_Initialize would return
        // CKR_CRYPTOKI_ALREADY_INITIALIZED and fail the comparison.
        if (!initialized)
            QCOMPARE(f->C_Initialize(nullptr), CKR_OK);
    }
    QCOMPARE(f->C_Finalize(nullptr), CKR_OK);
}

void Lumtree11EntryTest::getInfo()
{
    LoadedModule module;
    QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
    // Made on an initialised module, so that the null pointer is the only thing left to complain
    // about.
    QCOMPARE(module->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
    CK_INFO info;
    // Gives the struct known contents, so that a text field which the module failed to fill would
    // not compare against whatever was on the stack.
    memset(&info, 0, sizeof info);
    QCOMPARE(module->C_GetInfo(&info), CKR_OK);
    QCOMPARE(info.cryptokiVersion.major, 2);
    QCOMPARE(info.cryptokiVersion.minor, 20);
    // Cryptoki's text fields have a fixed width, here 32 bytes, and are filled up with blanks
    // without a terminating null. The expected text is therefore padded to the full width before
    // it is compared.
    QCOMPARE(field(info.manufacturerID), padded("Tarnwick", 32));
    QCOMPARE(info.flags, CK_FLAGS(0));
    QCOMPARE(field(info.libraryDescription), padded("CertStore library", 32));
    // The library's own version. The banner test in the log tests expects the same 1.8, so a new
    // version number has to be changed in both places.
    QCOMPARE(info.libraryVersion.major, 1);
    QCOMPARE(info.libraryVersion.minor, 8);
    QCOMPARE(module->C_Finalize(nullptr), CKR_OK);
}

void Lumtree11EntryTest::concurrentFirstInitialize()
{
    LoadedModule module;
    CK_FUNCTION_LIST* f = module.functions();
    QVERIFY(f);
    // Holds the threads in their yield loop until all eight exist. Without it the first could
    // finish C_Initialize before the last was created, and the calls would hardly overlap.
    std::atomic<bool> go{false};
    std::atomic<int> succeeded{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            while (!go)
                std::this_thread::yield();
            const CK_RV rv = f->C_Initialize(nullptr);
            // The conditional selects a counter, not a value, and the increment applies to the one
            // selected. Any code besides the two expected ones lands in other, which has to stay
            // at 0.
            ++(rv == CKR_OK ? succeeded : rv == CKR_CRYPTOKI_ALREADY_INITIALIZED ? refused : other);
        });
    }
    go = true;
    // Joining comes before the comparisons because a failed QCOMPARE returns from the function,
    // and destroying a std::thread that is still joinable ends the process. It also makes the
    // counters final before they are read.
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(succeeded.load(), 1);
    QCOMPARE(refused.load(), 7);
    QCOMPARE(other.load(), 0);
    QCOMPARE(f->C_Finalize(nullptr), CKR_OK);
}

void Lumtree11EntryTest::unloadAfterUse()
{
    LoadedModule module;
    QCOMPARE(module->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE session = 0;
    // Leaves a live session behind, so that the unload has state to get rid of and not just an
    // idle library.
    QCOMPARE(module->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
    // Without C_Finalize: the library must really go, so the next load starts afresh.
    QVERIFY(module.unload());
    // A library that had stayed mapped would keep its initialised state, and C_GetInfo would then
    // answer CKR_OK through this second load.
    LoadedModule again;
    CK_INFO info;
    QCOMPARE(again->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
}

// The names stop at Cryptoki 2.20. Numbers that it leaves unassigned, codes added later and vendor
// codes above the first one must all come out as "Unknown".
void Lumtree11EntryTest::returnCodeNames_data()
{
    // clang-format off
    QTest::addColumn<CK_RV>("rv");
    QTest::addColumn<QString>("name");
    QTest::newRow("ok") << CK_RV(CKR_OK) << "CKR_OK";
    QTest::newRow("session count") << CK_RV(CKR_SESSION_COUNT) << "CKR_SESSION_COUNT";
    QTest::newRow("new pin mode") << CK_RV(CKR_NEW_PIN_MODE) << "CKR_NEW_PIN_MODE";
    QTest::newRow("next otp") << CK_RV(CKR_NEXT_OTP) << "CKR_NEXT_OTP";
    QTest::newRow("function rejected") << CK_RV(CKR_FUNCTION_REJECTED) << "CKR_FUNCTION_REJECTED";
    // CKR_VENDOR_DEFINED is the first value of the vendor range. It has a name while the value
    // just above it has none, so the lookup must match exact values and not treat the range as one
    // code.
    QTest::newRow("vendor defined") << CK_RV(0x80000000UL) << "CKR_VENDOR_DEFINED";
    QTest::newRow("other vendor code") << CK_RV(0x80000001UL) << "Unknown";
    // Lies between CKR_SLOT_ID_INVALID (3) and CKR_GENERAL_ERROR (5), so a lookup that counted
    // positions instead of comparing codes would return a neighbour's name.
    QTest::newRow("gap") << CK_RV(0x4) << "Unknown";
    // The header used here defines this code and the next, so having a constant is no reason for
    // the table to name it.
    QTest::newRow("newer than 2.20") << CK_RV(CKR_ACTION_PROHIBITED) << "Unknown";
    QTest::newRow("curve newer than 2.20") << CK_RV(CKR_CURVE_NOT_SUPPORTED) << "Unknown";
    // clang-format on
}

void Lumtree11EntryTest::returnCodeNames()
{
    QFETCH(CK_RV, rv);
    QFETCH(QString, name);
    // Calls ckrName() directly, without loading the module. The log tests depend on the same kind
    // of names in their "exited with" lines.
    QCOMPARE(QString::fromLatin1(lumtree11::ckrName(rv)), name);
}

QTEST_GUILESS_MAIN(Lumtree11EntryTest)
#include "tst_lumtree11entry.moc"
