/*
 * Runs Pkcs11Library against a scripted fake module and checks results, exception texts and the
 * exact calls the module received. A test gives its script to FakePkcs11, loads the library
 * through load(), performs an operation, often inside thrown(), and then reads the fake's journal
 * and the captured log. The script has to be in place before load(), because loading already calls
 * C_GetFunctionList and C_Initialize. The fake is replaced before each test row, while the log
 * capture and the translation last for the whole run.
 */
#include "core/pkcs11exception.h"
#include "core/pkcs11library.h"
#include "tests/support/fakepkcs11.h"
#include "tests/support/logcapture.h"
#include "tests/support/testsupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using testsupport::FakePkcs11;
using testsupport::LogCapture;

namespace {

// What an operation threw: the class, message, general message and return value.
struct Thrown
{
    QString className;
    QString message;
    QString generalMessage;
    // Stays 0 for an AppException and also when nothing was thrown, so className is what tells
    // these two cases apart.
    quint64 returnValue = 0;
};

// Turns an exception into a value that can be compared after the call. Handlers are tried in
// order, so Pkcs11Exception stands first to have its return value recorded. When the operation
// succeeds the result is empty, which is why tests can compare the message with an empty string to
// require success. Exceptions of other types pass through to QtTest.
Thrown thrown(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const Pkcs11Exception& e) {
        return {e.getClassName(), e.getMessage(), e.getGeneralMessage(), e.getErrorCode()};
    } catch (const AppException& e) {
        return {e.getClassName(), e.getMessage(), e.getGeneralMessage(), 0};
    }
    return {};
}

// The caller owns the library. Where the result is discarded, as in load(path), the object is
// destroyed at the end of that statement, so a single line covers loading, initializing,
// finalizing and unloading. Without the second argument no vendor extensions are requested.
std::unique_ptr<Pkcs11Library> load(const QString& path, const QString& vendorExtensions = QString())
{
    return std::make_unique<Pkcs11Library>(path, SignatureType::Single, false, QStringLiteral("PIN"),
                                           QStringLiteral("Signature PIN"), vendorExtensions);
}

}

class Pkcs11LibraryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void loadFailures_data();
    void loadFailures();
    void initializeWithoutOsLocking_data();
    void initializeWithoutOsLocking();
    void finalizeOncePerObject();
    void slotsInModuleOrder();
    void emptySlotList();
    void failedCallMessage_data();
    void failedCallMessage();
    void findObjectsInBatches_data();
    void findObjectsInBatches();
    void attributeValues_data();
    void attributeValues();
    void secondLengthLargerIsAnError_data();
    void secondLengthLargerIsAnError();
    void lengthNoBufferCanHoldIsAnError_data();
    void lengthNoBufferCanHoldIsAnError();
    void signing_data();
    void signing();
    void digestOfEmptyData();
    void userLoggedIn_data();
    void userLoggedIn();
    void alwaysAuthenticate_data();
    void alwaysAuthenticate();
    void tokenPlatform_data();
    void tokenPlatform();
    void unsupportedVendorExtensions();

private:
    // One capture serves the whole run. init() empties it, and some tests empty it again after
    // their setup so that they count only the lines of the call they examine.
    std::unique_ptr<LogCapture> _log;
    // Holds the script and the journal of calls for the current row only.
    std::unique_ptr<FakePkcs11> _fake;
};

// Must run before the tests, because they compare exception messages with the English texts of
// this translation.
void Pkcs11LibraryTest::initTestCase()
{
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    _log = std::make_unique<LogCapture>();
}

// QtTest calls this before each data row as well, so calls journaled by one row do not count in
// the next. The new fake is constructed before the assignment destroys the old one, so both exist
// for a moment.
void Pkcs11LibraryTest::init()
{
    _fake = std::make_unique<FakePkcs11>();
    _log->clear();
}

void Pkcs11LibraryTest::loadFailures_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    // The expected text ends at the colon, since what follows is the loader's own wording and
    // differs between systems. The test therefore compares only the start of the message, after
    // putting the path in place of %1.
    QTest::newRow("text file") << "text" << "Unable to load the PKCS#11 library %1: ";
    QTest::newRow("missing file") << "missing" << "Unable to load the PKCS#11 library %1: ";
    QTest::newRow("no C_GetFunctionList") << "nolist" << "Unable to find C_GetFunctionList() in the PKCS#11 library %1";
    QTest::newRow("C_GetFunctionList fails")
        << "listfails" << "Unable to call C_GetFunctionList() of the PKCS#11 library %1";
    // clang-format on
}

// Each kind selects a different point of failure: the file cannot be loaded, the entry point is
// absent, or the entry point returns an error. In all of them the exception is an AppException
// rather than a Pkcs11Exception, even when C_GetFunctionList itself returned a code.
void Pkcs11LibraryTest::loadFailures()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QString path = FakePkcs11::modulePath();
    if (kind == "text") {
        path = dir.filePath("module.so");
        // The file object goes out of scope at the end of this block, which flushes and closes it
        // before the load attempt.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a library\n");
    } else if (kind == "missing") {
        path = dir.filePath("absent.so");
    } else if (kind == "nolist") {
        path = FakePkcs11::noFunctionListPath();
    } else {
        // Only this case keeps the regular fake module, and makes its entry point answer 0x5.
        _fake->setScript({"rv C_GetFunctionList 0x5"});
    }
    const Thrown e = thrown([&] { load(path); });
    QCOMPARE(e.className, QStringLiteral("AppException"));
    QVERIFY2(e.message.startsWith(expected.arg(path)), qPrintable(e.message));
    QCOMPARE(e.generalMessage, QObject::tr("Pkcs11GeneralExceptionMessage"));
    // tr() hands back its source text when no translation is found, so this proves that the
    // previous comparison was made with a translated text and not with two equal keys.
    QVERIFY(e.generalMessage != QStringLiteral("Pkcs11GeneralExceptionMessage"));
    QCOMPARE(_fake->calls("C_Initialize"), QStringList());
    QVERIFY(_log->messages().contains("Loading PKCS#11 library " + path));
}

// The flags value 2 is CKF_OS_LOCKING_OK. When the module answers 0xA, CKR_CANT_LOCK, the library
// tries once more with flags 0.
void Pkcs11LibraryTest::initializeWithoutOsLocking_data()
{
    // clang-format off
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("error");
    QTest::newRow("first answer") << "" << QStringList{"C_Initialize flags=2"} << "";
    // The script holds one return value, so it applies to the first call and the second one
    // succeeds.
    QTest::newRow("cannot lock once") << "rv C_Initialize 0xA"
                                      << QStringList{"C_Initialize flags=2", "C_Initialize flags=0"} << "";
    // Both attempts fail. The journal must show exactly two calls, which rules out a retry loop.
    QTest::newRow("cannot lock twice")
        << "rv C_Initialize 0xA 0xA" << QStringList{"C_Initialize flags=2", "C_Initialize flags=0"}
        << "PKCS#11 method C_Initialize returned error CKR_CANT_LOCK (0x0000000a)";
    // 0x191 is neither retried nor taken as success, so a module that somebody else has
    // initialized in this process is refused.
    QTest::newRow("already initialised is a failure")
        << "rv C_Initialize 0x191" << QStringList{"C_Initialize flags=2"}
        << "PKCS#11 method C_Initialize returned error CKR_CRYPTOKI_ALREADY_INITIALIZED (0x00000191)";
    // clang-format on
}

void Pkcs11LibraryTest::initializeWithoutOsLocking()
{
    QFETCH(QString, script);
    QFETCH(QStringList, calls);
    QFETCH(QString, error);
    // The first row passes an empty line, which leaves the fake at its normal answers.
    _fake->setScript({script});
    const Thrown e = thrown([&] { load(FakePkcs11::modulePath()); });
    QCOMPARE(e.message, error);
    if (!error.isEmpty())
        QCOMPARE(e.className, QStringLiteral("Pkcs11Exception"));
    QCOMPARE(_fake->calls("C_Initialize"), calls);
    // After a successful load the temporary library is destroyed and finalizes the module once. If
    // the constructor throws, no destructor runs for the object, and a module that was never
    // initialized must not be finalized.
    QCOMPARE(_fake->calls("C_Finalize").size(), error.isEmpty() ? 1 : 0);
}

// Loads the same module twice in a row and expects one C_Finalize for each object. The first
// library is destroyed with a session still open: the journal shows sessions=1 and no
// C_CloseSession, so leftover sessions are ended by C_Finalize alone. The inner braces matter, as
// they destroy the first library before the second is loaded.
void Pkcs11LibraryTest::finalizeOncePerObject()
{
    _fake->setScript({"slot 1"});
    {
        auto library = load(FakePkcs11::modulePath());
        library->openReadOnlySession(1);
    }
    load(FakePkcs11::modulePath());
    QCOMPARE(_fake->calls("C_Finalize"), QStringList({"C_Finalize sessions=1", "C_Finalize sessions=0"}));
    QCOMPARE(_fake->calls("C_CloseSession"), QStringList());
    QCOMPARE(_log->messages().filter("Unloading PKCS#11 library " + FakePkcs11::modulePath()).size(), 2);
}

// Slot 7 is scripted before slot 3 and must stay first, so the list is not sorted. Slot 3 has
// flags 0, meaning no token is present, and so it drops out when only slots with tokens are
// requested. The description starts with the byte 20, a blank, which is trimmed from the returned
// text. Token flags 0x100 are the protected authentication path bit.
void Pkcs11LibraryTest::slotsInModuleOrder()
{
    _fake->setScript({"slot 7", "slot 3", "slotflags 3 0", "slotfield 7 description 20536c6f742073657665",
                      "slotfield 7 label 53657665", "slotfield 7 serial 30313233343536373839414243444546",
                      "tokenflags 7 0x100"});
    auto library = load(FakePkcs11::modulePath());
    QCOMPARE(library->getSlots(CK_FALSE), QList<CK_SLOT_ID>({7, 3}));
    QCOMPARE(library->getSlots(CK_TRUE), QList<CK_SLOT_ID>({7}));
    const Pkcs11SlotInfo slot = library->getSlotInfo(7);
    QCOMPARE(slot.getSlotId(), CK_SLOT_ID(7));
    QCOMPARE(slot.getSlotDescription(), QStringLiteral("Slot seve"));
    QCOMPARE(slot.getManufacturerId(), QStringLiteral("Penvora tests"));
    const Pkcs11TokenInfo token = library->getTokenInfo(7);
    QCOMPARE(token.getLabel(), QStringLiteral("Seve"));
    QCOMPARE(token.getSerialNumber(), QStringLiteral("0123456789ABCDEF"));
    QCOMPARE(token.getModel(), QStringLiteral("Fake"));
    QVERIFY(token.hasProtectedAuthenticationPath());
    QCOMPARE(library->getLibraryPath(), FakePkcs11::modulePath());
    QVERIFY(!library->getSavePinOption());
}

// A count of zero does not end the exchange early. The second call is still made, and the journal
// shows it as another query, not as a call that fetches values.
void Pkcs11LibraryTest::emptySlotList()
{
    auto library = load(FakePkcs11::modulePath());
    QCOMPARE(library->getSlots(CK_TRUE), QList<CK_SLOT_ID>());
    QCOMPARE(_fake->calls("C_GetSlotList"), QStringList({"C_GetSlotList query", "C_GetSlotList query"}));
}

// In a script, the values after a function name answer its successive calls, and a dash leaves
// that call alone. "rv C_GetSlotList - 0x150" thus lets the count query pass and fails the call
// that fetches the list. The rows expect the function name, the symbolic name and the code as
// eight hex digits in the message.
void Pkcs11LibraryTest::failedCallMessage_data()
{
    // clang-format off
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<quint64>("rv");
    QTest::newRow("open session") << "rv C_OpenSession 0xE0" << "open"
                                  << "PKCS#11 method C_OpenSession returned error CKR_TOKEN_NOT_PRESENT (0x000000e0)"
                                  << quint64(0xE0);
    QTest::newRow("slot info") << "rv C_GetSlotInfo 0x3" << "slotinfo"
                               << "PKCS#11 method C_GetSlotInfo returned error CKR_SLOT_ID_INVALID (0x00000003)"
                               << quint64(3);
    QTest::newRow("second slot list call") << "rv C_GetSlotList - 0x150" << "slots"
                                           << "PKCS#11 method C_GetSlotList returned error CKR_BUFFER_TOO_SMALL "
                                              "(0x00000150)"
                                           << quint64(0x150);
    // The test scripts nine objects. The first batch takes eight, so a second C_FindObjects call
    // is needed, and that one fails.
    QTest::newRow("find in second batch") << "rv C_FindObjects - 0x30" << "find"
                                          << "PKCS#11 method C_FindObjects returned error CKR_DEVICE_ERROR (0x00000030)"
                                          << quint64(0x30);
    // The search itself succeeds here, yet an error while closing it is still reported and the
    // handles are not returned.
    QTest::newRow("find final") << "rv C_FindObjectsFinal 0x91" << "find"
                                << "PKCS#11 method C_FindObjectsFinal returned error "
                                   "CKR_OPERATION_NOT_INITIALIZED (0x00000091)"
                                << quint64(0x91);
    // A value without a symbolic name is reported as Unknown, with the number kept so that it can
    // still be looked up.
    QTest::newRow("vendor value") << "rv C_CloseSession 0x80000001" << "close"
                                  << "PKCS#11 method C_CloseSession returned error Unknown (0x80000001)"
                                  << quint64(0x80000001);
    QTest::newRow("sign init") << "rv C_SignInit 0x60" << "sign"
                               << "PKCS#11 method C_SignInit returned error CKR_KEY_HANDLE_INVALID (0x00000060)"
                               << quint64(0x60);
    // A cancel code on the length query is treated as an ordinary module error. On the second
    // C_Sign call the same code means that the user canceled, as the rows of signing() show.
    QTest::newRow("cancel on the length query")
        << "rv C_Sign 0x50" << "sign" << "PKCS#11 method C_Sign returned error CKR_FUNCTION_CANCELED (0x00000050)"
        << quint64(0x50);
    QTest::newRow("digest init") << "rv C_DigestInit 0x70" << "digest"
                                 << "PKCS#11 method C_DigestInit returned error CKR_MECHANISM_INVALID (0x00000070)"
                                 << quint64(0x70);
    QTest::newRow("create object") << "rv C_CreateObject 0xD0" << "create"
                                   << "PKCS#11 method C_CreateObject returned error CKR_TEMPLATE_INCOMPLETE "
                                      "(0x000000d0)"
                                   << quint64(0xD0);
    QTest::newRow("generate key pair") << "rv C_GenerateKeyPair 0x62" << "generate"
                                       << "PKCS#11 method C_GenerateKeyPair returned error CKR_KEY_SIZE_RANGE "
                                          "(0x00000062)"
                                       << quint64(0x62);
    QTest::newRow("logout") << "rv C_Logout 0x101" << "logout"
                            << "PKCS#11 method C_Logout returned error CKR_USER_NOT_LOGGED_IN (0x00000101)"
                            << quint64(0x101);
    // clang-format on
}

void Pkcs11LibraryTest::failedCallMessage()
{
    QFETCH(QString, script);
    QFETCH(QString, operation);
    QFETCH(QString, expected);
    QFETCH(quint64, rv);
    // The row's own line is added to a setup that suits all operations: two slots, nine objects
    // starting at handle 1 and a two-byte output.
    _fake->setScript({"slot 1", "slot 2", "objects 1 9", "output 0102", script});
    auto library = load(FakePkcs11::modulePath());
    // The "open" row must not open a session here. The scripted failure would hit this setup call,
    // outside thrown(), and the exception would end the test.
    const CK_SESSION_HANDLE session = operation == "open" ? 0 : library->openReadWriteSession(1);
    CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
    CK_OBJECT_HANDLE first = 0, second = 0;
    // An operation name that matches no branch does nothing, so the class name stays empty and the
    // first comparison below fails. A mistyped row therefore cannot pass unnoticed.
    const Thrown e = thrown([&] {
        if (operation == "open")
            library->openReadOnlySession(1);
        else if (operation == "slotinfo")
            library->getSlotInfo(1);
        else if (operation == "slots")
            library->getSlots(CK_TRUE);
        else if (operation == "find")
            library->findObjects(session, nullptr, 0);
        else if (operation == "close")
            library->closeSession(session);
        else if (operation == "sign")
            library->signHash(session, 1, &mechanism, "hash", false, library->getSlotInfo(1), library->getTokenInfo(1));
        else if (operation == "digest")
            library->computeHash(session, &mechanism, "data");
        else if (operation == "create")
            library->createObject(session, {}, &first);
        else if (operation == "generate")
            library->generateKeyPair(session, &mechanism, {}, {}, &first, &second);
        else if (operation == "logout")
            library->logout(session);
    });
    QCOMPARE(e.className, QStringLiteral("Pkcs11Exception"));
    QCOMPARE(e.message, expected);
    QCOMPARE(e.returnValue, rv);
    QCOMPARE(e.generalMessage, QObject::tr("Pkcs11GeneralExceptionMessage"));
}

// The library asks for eight handles at a time and stops at the first batch that is not full.
// Eight objects need a second, empty call, because a full batch cannot show that it was the last.
// Seventeen objects give 8 + 8 + 1, and the short third batch ends the search.
void Pkcs11LibraryTest::findObjectsInBatches_data()
{
    QTest::addColumn<int>("objects");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("none") << 0 << QStringList{"C_FindObjects max=8 count=0"};
    QTest::newRow("one") << 1 << QStringList{"C_FindObjects max=8 count=1"};
    QTest::newRow("eight") << 8 << QStringList{"C_FindObjects max=8 count=8", "C_FindObjects max=8 count=0"};
    QTest::newRow("seventeen") << 17
                               << QStringList{"C_FindObjects max=8 count=8", "C_FindObjects max=8 count=8",
                                              "C_FindObjects max=8 count=1"};
}

void Pkcs11LibraryTest::findObjectsInBatches()
{
    QFETCH(int, objects);
    QFETCH(QStringList, calls);
    // The first handle is 100. Object 500 carries a class value that differs from the template's
    // CKO_DATA, so it must not turn up in the result.
    _fake->setScript({"slot 1", QStringLiteral("objects 100 %1").arg(objects), "object 500 0x0=01"});
    auto library = load(FakePkcs11::modulePath());
    const CK_SESSION_HANDLE session = library->openReadOnlySession(1);
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_ATTRIBUTE attributeTemplate{CKA_CLASS, &dataClass, sizeof(dataClass)};
    _log->clear();
    const QList<CK_OBJECT_HANDLE> found = library->findObjects(session, &attributeTemplate, 1);
    QList<CK_OBJECT_HANDLE> expected;
    for (int i = 0; i < objects; ++i)
        expected << CK_OBJECT_HANDLE(100 + i);
    QCOMPARE(found, expected);
    QCOMPARE(_fake->calls("C_FindObjectsInit"), QStringList{"C_FindObjectsInit count=1"});
    QCOMPARE(_fake->calls("C_FindObjects"), calls);
    // The search is closed once, however many batches were fetched.
    QCOMPARE(_fake->calls("C_FindObjectsFinal").size(), 1);
    // The count compares whole log lines, so the lines for C_FindObjectsInit and
    // C_FindObjectsFinal do not add to it.
    QCOMPARE(_log->callLog().count("Going to call C_FindObjects"), calls.size());
}

// Attribute values are read in two steps, first the length and then the bytes. Attribute 0x3 is
// CKA_LABEL, and the scripted value is the five letters of "label".
void Pkcs11LibraryTest::attributeValues_data()
{
    // clang-format off
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("length");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QStringList>("calls");
    const QStringList twoCalls{"C_GetAttributeValue object=5 query", "C_GetAttributeValue object=5 value"};
    QTest::newRow("value") << "object 5 0x3=6c6162656c" << "" << QByteArray("label") << twoCalls;
    // An existing attribute of length zero is still fetched with a real buffer, so the second call
    // is journaled as value.
    QTest::newRow("empty value") << "object 5 0x3=" << "" << QByteArray("") << twoCalls;
    // The query reports 5 and the second call 3. The result must be cut to the later length,
    // giving "lab" without two stale bytes at its end.
    QTest::newRow("shorter second length") << "object 5 0x3=6c6162656c" << "length C_GetAttributeValue - 3"
                                           << QByteArray("lab") << twoCalls;
    // CK_UNAVAILABLE_INFORMATION is the largest CK_ULONG and must not be used as a size. The
    // result is empty, and the second call carries no buffer.
    QTest::newRow("unavailable length") << "object 5 0x3=6c6162656c" << "length C_GetAttributeValue unavailable"
                                        << QByteArray()
                                        << QStringList{"C_GetAttributeValue object=5 query",
                                                       "C_GetAttributeValue object=5 query"};
    // clang-format on
}

void Pkcs11LibraryTest::attributeValues()
{
    QFETCH(QString, object);
    QFETCH(QString, length);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, calls);
    _fake->setScript({"slot 1", object, length});
    auto library = load(FakePkcs11::modulePath());
    const CK_SESSION_HANDLE session = library->openReadOnlySession(1);
    const QByteArray value = library->getAttributeValue(session, 5, CKA_LABEL);
    QCOMPARE(value, expected);
    QCOMPARE(_fake->calls("C_GetAttributeValue"), calls);
}

// Here the second length exceeds the buffer sized from the first, for example 6 after 5 for the
// label or 64 after 4 for the digest. Using such a length would read past the end of the buffer.
void Pkcs11LibraryTest::secondLengthLargerIsAnError_data()
{
    // clang-format off
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("function");
    QTest::newRow("attribute") << "length C_GetAttributeValue - 6" << "attribute" << "C_GetAttributeValue";
    QTest::newRow("attribute unavailable on second call")
        << "length C_GetAttributeValue - unavailable" << "attribute" << "C_GetAttributeValue";
    QTest::newRow("digest") << "length C_Digest - 64" << "digest" << "C_Digest";
    QTest::newRow("signature") << "length C_Sign - 300" << "sign" << "C_Sign";
    QTest::newRow("slot list") << "length C_GetSlotList - 2" << "slots" << "C_GetSlotList";
    // C_FindObjects has no length query, so its first answer is already the one to check: 9
    // handles reported where only 8 were requested.
    QTest::newRow("found objects") << "length C_FindObjects 9" << "find" << "C_FindObjects";
    // clang-format on
}

// The script sets no failing return value. The CKR_BUFFER_TOO_SMALL in the exception is supplied
// by the library itself once it has compared the two lengths.
void Pkcs11LibraryTest::secondLengthLargerIsAnError()
{
    QFETCH(QString, script);
    QFETCH(QString, operation);
    QFETCH(QString, function);
    _fake->setScript({"slot 1", "object 5 0x3=6c6162656c", "objects 10 12", "output 01020304", script});
    auto library = load(FakePkcs11::modulePath());
    const CK_SESSION_HANDLE session = library->openReadOnlySession(1);
    CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
    const Thrown e = thrown([&] {
        if (operation == "attribute")
            library->getAttributeValue(session, 5, CKA_LABEL);
        else if (operation == "digest")
            library->computeHash(session, &mechanism, "data");
        else if (operation == "sign")
            library->signHash(session, 10, &mechanism, "hash", false, library->getSlotInfo(1),
                              library->getTokenInfo(1));
        else if (operation == "slots")
            library->getSlots(CK_FALSE);
        else
            library->findObjects(session, nullptr, 0);
    });
    QCOMPARE(e.className, QStringLiteral("Pkcs11Exception"));
    QVERIFY2(e.message.startsWith("PKCS#11 method " + function + " returned length "), qPrintable(e.message));
    QCOMPARE(e.returnValue, quint64(CKR_BUFFER_TOO_SMALL));
}

// A first length beyond what a byte array can hold must not reach the module as the size of an
// empty buffer.
void Pkcs11LibraryTest::lengthNoBufferCanHoldIsAnError_data()
{
    // clang-format off
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("operation");
    QTest::newRow("attribute") << "C_GetAttributeValue" << "attribute";
    QTest::newRow("digest") << "C_Digest" << "digest";
    QTest::newRow("signature") << "C_Sign" << "sign";
    // clang-format on
}

void Pkcs11LibraryTest::lengthNoBufferCanHoldIsAnError()
{
    // With a 4-byte CK_ULONG and an 8-byte qsizetype the largest length is 4294967295, which a
    // byte array can still hold, so the case cannot be produced.
    if (sizeof(CK_ULONG) < sizeof(qsizetype))
        QSKIP("every length of this Cryptoki layout fits a byte array");
    QFETCH(QString, function);
    QFETCH(QString, operation);
    // The limit is converted before 1 is added, because adding to the signed maximum would
    // overflow. With 64 bits the result is 9223372036854775808.
    const QString beyond = QString::number(quint64(std::numeric_limits<qsizetype>::max()) + 1);
    _fake->setScript({"slot 1", "object 5 0x3=6c6162656c", "output 01020304",
                      QStringLiteral("length %1 %2 -").arg(function, beyond)});
    auto library = load(FakePkcs11::modulePath());
    const CK_SESSION_HANDLE session = library->openReadOnlySession(1);
    CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
    const Thrown e = thrown([&] {
        if (operation == "attribute")
            library->getAttributeValue(session, 5, CKA_LABEL);
        else if (operation == "digest")
            library->computeHash(session, &mechanism, "data");
        else
            library->signHash(session, 10, &mechanism, "hash", false, library->getSlotInfo(1),
                              library->getTokenInfo(1));
    });
    QCOMPARE(e.className, QStringLiteral("Pkcs11Exception"));
    QVERIFY2(e.message.startsWith("PKCS#11 method " + function + " returned length " + beyond), qPrintable(e.message));
    // One call means that the library gave up after the length query and never passed a buffer.
    QCOMPARE(_fake->calls(function).size(), 1);
}

// The canceled column names the function that returns 0x50, CKR_FUNCTION_CANCELED. The test only
// asks whether it is empty.
void Pkcs11LibraryTest::signing_data()
{
    // clang-format off
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QString>("canceled");
    // The leading zero byte has to be kept, since the signature is passed on exactly as the module
    // produced it.
    QTest::newRow("signature as produced") << "" << QByteArray::fromHex("00a1b2c3d4") << "";
    QTest::newRow("cancel on the token's pad") << "rv C_Sign - 0x50" << QByteArray() << "C_Sign";
    QTest::newRow("cancel at sign init") << "rv C_SignInit 0x50" << QByteArray() << "C_SignInit";
    // clang-format on
}

// A cancellation becomes an AppException with a text for the user and an empty general message,
// unlike a module error, which names the function and the code. Because signHash() throws before
// the assignment, result stays empty in these rows.
void Pkcs11LibraryTest::signing()
{
    QFETCH(QString, script);
    QFETCH(QByteArray, signature);
    QFETCH(QString, canceled);
    _fake->setScript({"slot 1", "output 00a1b2c3d4", script});
    auto library = load(FakePkcs11::modulePath());
    const CK_SESSION_HANDLE session = library->openReadOnlySession(1);
    CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
    QByteArray result;
    const Thrown e = thrown([&] {
        result = library->signHash(session, 42, &mechanism, QByteArray::fromHex("ffee"), false, library->getSlotInfo(1),
                                   library->getTokenInfo(1));
    });
    QCOMPARE(result, signature);
    if (canceled.isEmpty()) {
        QCOMPARE(e.message, QString());
        QCOMPARE(_fake->calls("C_Sign"), QStringList({"C_Sign data=FFEE query", "C_Sign data=FFEE value"}));
    } else {
        QCOMPARE(e.className, QStringLiteral("AppException"));
        QCOMPARE(e.message, QStringLiteral("The operation was canceled."));
        QCOMPARE(e.generalMessage, QString());
    }
    // 4161 is 0x1041, CKM_ECDSA. A single C_SignInit serves both C_Sign calls, as a length query
    // leaves the operation active.
    QCOMPARE(_fake->calls("C_SignInit"), QStringList{"C_SignInit mechanism=4161 key=42"});
    // signHash() received false as its fifth argument, and with that no login takes place.
    QCOMPARE(_fake->calls("C_Login"), QStringList());
}

// Empty input must not be skipped, since a digest of no data is still a value that the module
// computes. Both C_Digest calls are expected with empty data after one C_DigestInit, whose
// mechanism 592 is 0x250, CKM_SHA256.
void Pkcs11LibraryTest::digestOfEmptyData()
{
    _fake->setScript({"slot 1", "output 9f86d081"});
    auto library = load(FakePkcs11::modulePath());
    const CK_SESSION_HANDLE session = library->openReadOnlySession(1);
    CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
    QCOMPARE(library->computeHash(session, &mechanism, QByteArray()), QByteArray::fromHex("9f86d081"));
    QCOMPARE(_fake->calls("C_Digest"), QStringList({"C_Digest data= query", "C_Digest data= value"}));
    QCOMPARE(_fake->calls("C_DigestInit"), QStringList{"C_DigestInit mechanism=592"});
}

// The numbers are the CKS_ session states. Only the two user states, 1 and 3, count as logged in.
// The security officer in state 4 does not, although a login has taken place.
void Pkcs11LibraryTest::userLoggedIn_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("read-only public") << 0 << false;
    QTest::newRow("read-only user") << 1 << true;
    QTest::newRow("read-write public") << 2 << false;
    QTest::newRow("read-write user") << 3 << true;
    QTest::newRow("security officer") << 4 << false;
}

void Pkcs11LibraryTest::userLoggedIn()
{
    QFETCH(int, state);
    QFETCH(bool, loggedIn);
    _fake->setScript({"slot 1", QStringLiteral("sessionstate %1").arg(state)});
    auto library = load(FakePkcs11::modulePath());
    QCOMPARE(library->isUserLoggedIn(library->openReadOnlySession(1)), loggedIn);
}

// 0x202 is CKA_ALWAYS_AUTHENTICATE, a one-byte boolean. Two bytes are not a valid boolean and give
// false even though both are 1. A key without the attribute also gives false, but by another path:
// the module's error is caught and logged as recoverable.
void Pkcs11LibraryTest::alwaysAuthenticate_data()
{
    // clang-format off
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("recoverable");
    QTest::newRow("true") << "0x202=01" << true << false;
    QTest::newRow("false") << "0x202=00" << false << false;
    QTest::newRow("two bytes") << "0x202=0101" << false << false;
    QTest::newRow("no such attribute") << "0x3=6b6579" << false << true;
    // clang-format on
}

void Pkcs11LibraryTest::alwaysAuthenticate()
{
    QFETCH(QString, attribute);
    QFETCH(bool, expected);
    QFETCH(bool, recoverable);
    _fake->setScript({"slot 1", "object 9 " + attribute});
    auto library = load(FakePkcs11::modulePath());
    const CK_SESSION_HANDLE session = library->openReadOnlySession(1);
    // Drops what loading and opening the session wrote, so the filter below sees only this query.
    _log->clear();
    QCOMPARE(library->getCkaAlwaysAuthenticateValue(session, 9), expected);
    const QStringList recovered = _log->lines().filter(" - I - Recoverable exception: Pkcs11Exception: PKCS#11 method "
                                                       "C_GetAttributeValue returned error CKR_ATTRIBUTE_TYPE_INVALID");
    QCOMPARE(recovered.size(), recoverable ? 1 : 0);
}

// An empty name and an unknown one are kept apart: the module may answer without a name, which
// gives an empty string, while failures on the way give "Unknown" instead of an exception.
void Pkcs11LibraryTest::tokenPlatform_data()
{
    // clang-format off
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name") << "platform ProID+Q v3.1" << "ProID+Q v3.1";
    QTest::newRow("no name") << "platform null" << "";
    QTest::newRow("no vendor attribute") << "" << "Unknown";
    // The attribute is there, but its 21 bytes are too few to be read as the expected structure.
    QTest::newRow("value too short") << "object 0 0x80001070=000102030405060708090a0b0c0d0e0f0001020304" << "Unknown";
    QTest::newRow("session cannot open") << "rv C_OpenSession 0xE0" << "Unknown";
    // The line break puts two script commands into one row. The length is 2^63, one more than a
    // 64-bit qsizetype can hold.
    QTest::newRow("length no buffer can hold")
        << "platform ProID+Q v3.1\nlength C_GetAttributeValue 9223372036854775808 -" << "Unknown";
    // clang-format on
}

void Pkcs11LibraryTest::tokenPlatform()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    _fake->setScript({"slot 1", script});
    auto library = load(FakePkcs11::modulePath(), QStringLiteral("Monet+ ProID+Q"));
    QCOMPARE(library->getTokenPlatform(1), expected);
    // Sessions that were opened must be closed again on the failing paths too. In the row where
    // C_OpenSession fails there is one session fewer to close.
    QCOMPARE(_fake->calls("C_CloseSession").size(),
             _fake->calls("C_OpenSession").size() - (script.contains("C_OpenSession") ? 1 : 0));
    // Destroys the library now, so that its C_Finalize is in the journal before the next line
    // reads it.
    library.reset();
    QCOMPARE(_fake->calls("C_Finalize").last(), QStringLiteral("C_Finalize sessions=0"));
}

// Without requested extensions the answer is a null string and the journal does not grow, so the
// module is not asked at all. A name that differs only in case is not recognized. Loading still
// accepts it, and the exception comes from getTokenPlatform(), before a session is opened.
void Pkcs11LibraryTest::unsupportedVendorExtensions()
{
    _fake->setScript({"slot 1", "platform ProID+Q"});
    auto none = load(FakePkcs11::modulePath());
    const qsizetype calls = _fake->journal().size();
    const QString platform = none->getTokenPlatform(1);
    QVERIFY(platform.isNull());
    QCOMPARE(_fake->journal().size(), calls);
    // Finalizes the module before the next library initializes it again.
    none.reset();

    auto otherCase = load(FakePkcs11::modulePath(), QStringLiteral("monet+ proid+q"));
    const Thrown e = thrown([&] { otherCase->getTokenPlatform(1); });
    QCOMPARE(e.className, QStringLiteral("AppException"));
    QCOMPARE(e.message, QStringLiteral("Unsupported vendor extensions requested"));
    QCOMPARE(e.generalMessage, AppException::defaultGeneralMessage());
    QCOMPARE(_fake->calls("C_OpenSession"), QStringList());
}

QTEST_GUILESS_MAIN(Pkcs11LibraryTest)
#include "tst_pkcs11library.moc"
