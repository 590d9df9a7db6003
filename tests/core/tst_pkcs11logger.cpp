/*
 * Checks the trace that Pkcs11Logger writes around Cryptoki calls, and that the wrapped call's
 * result is passed on unchanged. Some tests obtain a real function list from the fake module
 * through loadFake() and wrap it. Others pass a null list, which is enough for the formatting
 * functions. Expected traces are compared line by line with what LogCapture collected, so the log
 * must be cleared after setup calls. cleanup() finalizes and unloads the module after each test,
 * which lets the next one start with a fresh script.
 */
#include "core/pkcs11logger.h"
#include "tests/support/fakepkcs11.h"
#include "tests/support/logcapture.h"

#include <QLibrary>
#include <QtTest>

#include <cstdio>

using testsupport::FakePkcs11;
using testsupport::LogCapture;

class Pkcs11LoggerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void names_data();
    void names();
    void hexString();
    void nullFunctionListReturnsGeneralErrorSilently();
    void loggingOffKeepsReturnValueAndWritesNothing();
    void initializeTrace();
    void failedCallHasNoOutputSection();
    void attributeAnswersHaveOutputSection();
    void dumpNeverExceedsTheBuffer();
    void findObjectsListsWholeArray();
    void nestedTemplates();
    void secretValuesAreRedacted_data();
    void secretValuesAreRedacted();
    void pinIsNeverWritten();
    void tokenInfoTrace();
    void mechanismTrace();
    void linesNameTheLogFunction();

private:
    CK_FUNCTION_LIST_PTR loadFake(const QStringList& script);

    // Created once for the run. init() switches it on and empties it before each row.
    std::unique_ptr<LogCapture> _logCapture;
    std::unique_ptr<FakePkcs11> _fake;
    // Stays null in tests that use no module, and cleanup() relies on that to decide whether there
    // is something to finalize.
    std::unique_ptr<QLibrary> _module;
};

namespace {

// The C library's pointer form, which the call log uses.
QString pointer(const void* p)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%p", p);
    return QString::fromLatin1(text);
}

}

// Starts the fake with its script, loads the module and initializes it directly through the
// function list, not through a logger. Clearing the log at the end leaves only what the test
// itself causes. The result is null if a step fails, so callers verify it before use. The list
// belongs to the module and is valid until cleanup() unloads it.
CK_FUNCTION_LIST_PTR Pkcs11LoggerTest::loadFake(const QStringList& script)
{
    _fake = std::make_unique<FakePkcs11>(script);
    _module = std::make_unique<QLibrary>(FakePkcs11::modulePath());
    if (!_module->load())
        return nullptr;
    const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(_module->resolve("C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (!getFunctionList || getFunctionList(&list) != CKR_OK || list->C_Initialize(nullptr) != CKR_OK)
        return nullptr;
    _logCapture->clear();
    return list;
}

void Pkcs11LoggerTest::initTestCase()
{
    _logCapture = std::make_unique<LogCapture>();
}

void Pkcs11LoggerTest::init()
{
    // A test that switched logging off may end early at a failed comparison, so the state is
    // restored here and not left to that test.
    _logCapture->setEnabled(true);
    _logCapture->clear();
}

// QtTest runs this after failed tests as well. C_Finalize has to come before unload(), because the
// function list points into the module. The explicit unload() is needed too: destroying a QLibrary
// does not unload it, and the next test would meet the old module state.
void Pkcs11LoggerTest::cleanup()
{
    if (_module) {
        CK_FUNCTION_LIST_PTR list = nullptr;
        reinterpret_cast<CK_C_GetFunctionList>(_module->resolve("C_GetFunctionList"))(&list);
        list->C_Finalize(nullptr);
        _module->unload();
    }
    _module.reset();
    _fake.reset();
}

// The rows sample the name tables at their ends, at gaps and where one number has two names. Such
// a number yields both, joined by "or", since the log cannot know which was meant. Values missing
// from a table give "Unknown".
void Pkcs11LoggerTest::names_data()
{
    // clang-format off
    QTest::addColumn<QString>("table");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ok") << "ckr" << quint64(0) << "CKR_OK";
    QTest::newRow("cant lock") << "ckr" << quint64(0xA) << "CKR_CANT_LOCK";
    QTest::newRow("gap 4") << "ckr" << quint64(4) << "Unknown";
    QTest::newRow("pin incorrect") << "ckr" << quint64(0xA0) << "CKR_PIN_INCORRECT";
    QTest::newRow("buffer too small") << "ckr" << quint64(0x150) << "CKR_BUFFER_TOO_SMALL";
    QTest::newRow("new pin mode") << "ckr" << quint64(0x1B0) << "CKR_NEW_PIN_MODE";
    QTest::newRow("next otp") << "ckr" << quint64(0x1B1) << "CKR_NEXT_OTP";
    QTest::newRow("function rejected") << "ckr" << quint64(0x200) << "CKR_FUNCTION_REJECTED";
    // Numbers that were assigned after version 2.20 of the standard stay unknown, even if a later
    // header defines them.
    QTest::newRow("later than 2.20") << "ckr" << quint64(0x1B) << "Unknown";
    QTest::newRow("vendor") << "ckr" << quint64(0x80000000) << "CKR_VENDOR_DEFINED";
    // The vendor entry matches its exact number only and does not cover the range above it.
    QTest::newRow("past vendor") << "ckr" << quint64(0x80000001) << "Unknown";
    QTest::newRow("rsa pkcs") << "ckm" << quint64(0x1) << "CKM_RSA_PKCS";
    QTest::newRow("sha224 rsa pss") << "ckm" << quint64(0x47) << "CKM_SHA224_RSA_PKCS_PSS";
    QTest::newRow("sha256") << "ckm" << quint64(0x250) << "CKM_SHA256";
    QTest::newRow("sha224 hmac general") << "ckm" << quint64(0x257) << "CKM_SHA224_HMAC_GENERAL";
    QTest::newRow("securid gap") << "ckm" << quint64(0x281) << "Unknown";
    QTest::newRow("ec key pair") << "ckm" << quint64(0x1040) << "CKM_ECDSA_KEY_PAIR_GEN or CKM_EC_KEY_PAIR_GEN";
    QTest::newRow("cast5 mac") << "ckm" << quint64(0x323) << "CKM_CAST5_MAC or CKM_CAST128_MAC";
    QTest::newRow("pbe cast5") << "ckm" << quint64(0x3A4) << "CKM_PBE_MD5_CAST5_CBC or CKM_PBE_MD5_CAST128_CBC";
    QTest::newRow("pbe sha1 cast5") << "ckm" << quint64(0x3A5) << "CKM_PBE_SHA1_CAST5_CBC or CKM_PBE_SHA1_CAST128_CBC";
    QTest::newRow("ecdsa") << "ckm" << quint64(0x1041) << "CKM_ECDSA";
    QTest::newRow("aes ctr") << "ckm" << quint64(0x1086) << "CKM_AES_CTR";
    QTest::newRow("x9.42 parameters") << "ckm" << quint64(0x2002) << "CKM_X9_42_DH_PARAMETER_GEN";
    QTest::newRow("aes gcm is later") << "ckm" << quint64(0x1087) << "Unknown";
    QTest::newRow("mechanism vendor") << "ckm" << quint64(0x80000000) << "CKM_VENDOR_DEFINED";
    QTest::newRow("so") << "cku" << quint64(0) << "CKU_SO";
    QTest::newRow("context") << "cku" << quint64(2) << "CKU_CONTEXT_SPECIFIC";
    QTest::newRow("user 3") << "cku" << quint64(3) << "Unknown";
    QTest::newRow("rw so") << "cks" << quint64(4) << "CKS_RW_SO_FUNCTIONS";
    QTest::newRow("state 5") << "cks" << quint64(5) << "Unknown";
    QTest::newRow("class") << "cka" << quint64(0) << "CKA_CLASS";
    QTest::newRow("hash of issuer key") << "cka" << quint64(0x8B) << "CKA_HASH_OF_ISSUER_PUBLIC_KEY";
    QTest::newRow("sub prime bits") << "cka" << quint64(0x134) << "CKA_SUBPRIME_BITS or CKA_SUB_PRIME_BITS";
    QTest::newRow("ec params") << "cka" << quint64(0x180) << "CKA_EC_PARAMS or CKA_ECDSA_PARAMS";
    QTest::newRow("always authenticate") << "cka" << quint64(0x202) << "CKA_ALWAYS_AUTHENTICATE";
    QTest::newRow("otp gap") << "cka" << quint64(0x228) << "Unknown";
    QTest::newRow("otp time") << "cka" << quint64(0x22F) << "CKA_OTP_TIME";
    QTest::newRow("wrap template") << "cka" << quint64(0x40000211) << "CKA_WRAP_TEMPLATE";
    QTest::newRow("allowed mechanisms") << "cka" << quint64(0x40000600) << "CKA_ALLOWED_MECHANISMS";
    QTest::newRow("attribute vendor") << "cka" << quint64(0x80000000) << "CKA_VENDOR_DEFINED";
    QTest::newRow("vendor attribute") << "cka" << quint64(0x80001070) << "Unknown";
    // clang-format on
}

// A table name other than the first four falls through to the attribute table.
void Pkcs11LoggerTest::names()
{
    QFETCH(QString, table);
    QFETCH(quint64, value);
    QFETCH(QString, expected);
    const CK_ULONG v = static_cast<CK_ULONG>(value);
    const char* name = table == "ckr"   ? Pkcs11Logger::ckrName(v)
                       : table == "ckm" ? Pkcs11Logger::ckmName(v)
                       : table == "cku" ? Pkcs11Logger::ckuName(v)
                       : table == "cks" ? Pkcs11Logger::cksName(v)
                                        : Pkcs11Logger::ckaName(v);
    QCOMPARE(QString::fromLatin1(name), expected);
}

// Two upper-case digits are written for each byte, and the length argument alone decides where to
// stop: a zero byte in the middle is printed as 00. QByteArray copies the text before the
// temporary buffer is released.
void Pkcs11LoggerTest::hexString()
{
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00, 0x5C};
    QCOMPARE(QByteArray(Pkcs11Logger::toHexString(bytes, 2).get()), QByteArray("0AFF"));
    QCOMPARE(QByteArray(Pkcs11Logger::toHexString(bytes, 4).get()), QByteArray("0AFF005C"));
    QCOMPARE(QByteArray(Pkcs11Logger::toHexString(bytes, 0).get()), QByteArray(""));
    // twice the length does not fit in memory: no text rather than a short buffer written past its end
    if (sizeof(CK_ULONG) >= sizeof(std::size_t))
        QVERIFY(!Pkcs11Logger::toHexString(bytes, std::numeric_limits<CK_ULONG>::max() / 2 + 1));
}

// Without a function list the calls fail with CKR_GENERAL_ERROR and leave no line, not even the
// opening one. A trace would suggest that a module had been called.
void Pkcs11LoggerTest::nullFunctionListReturnsGeneralErrorSilently()
{
    Pkcs11Logger logger(nullptr);
    CK_ULONG count = 0;
    QCOMPARE(logger.C_GetSlotList(CK_TRUE, nullptr, &count), CK_RV(CKR_GENERAL_ERROR));
    QCOMPARE(logger.C_Finalize(nullptr), CK_RV(CKR_GENERAL_ERROR));
    QCOMPARE(logger.C_CloseSession(1), CK_RV(CKR_GENERAL_ERROR));
    QCOMPARE(_logCapture->lines(), QStringList());
}

// Logging must not influence the calls themselves. The first C_OpenSession gets the scripted 0xE0
// and the second succeeds, and both reach the module although nothing is written.
void Pkcs11LoggerTest::loggingOffKeepsReturnValueAndWritesNothing()
{
    CK_FUNCTION_LIST_PTR list = loadFake({"slot 1", "rv C_OpenSession 0xE0"});
    QVERIFY(list);
    _logCapture->setEnabled(false);
    Pkcs11Logger logger(list);
    CK_SESSION_HANDLE session = 0;
    QCOMPARE(logger.C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CK_RV(CKR_TOKEN_NOT_PRESENT));
    QCOMPARE(logger.C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CK_RV(CKR_OK));
    _logCapture->setEnabled(true);
    QCOMPARE(_logCapture->lines(), QStringList());
    QCOMPARE(_fake->calls("C_OpenSession").size(), 2);
}

// The trace lists the structure's fields below its pointer, and the known flag bits below the
// flags value. Value 2 sets only CKF_OS_LOCKING_OK.
void Pkcs11LoggerTest::initializeTrace()
{
    CK_FUNCTION_LIST_PTR list = loadFake({});
    QVERIFY(list);
    // loadFake() has already initialized the module, so it is finalized first to let the logged
    // C_Initialize succeed.
    QCOMPARE(list->C_Finalize(nullptr), CK_RV(CKR_OK));
    Pkcs11Logger logger(list);
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    QCOMPARE(logger.C_Initialize(&args), CK_RV(CKR_OK));
    const QString null = pointer(nullptr);
    QCOMPARE(_logCapture->callLog(),
             QStringList({"Going to call C_Initialize", "Input", " pInitArgs: " + pointer(&args),
                          "  CreateMutex: " + null, "  DestroyMutex: " + null, "  LockMutex: " + null,
                          "  UnlockMutex: " + null, "  Flags: 2", "   CKF_LIBRARY_CANT_CREATE_OS_THREADS: FALSE",
                          "   CKF_OS_LOCKING_OK: TRUE", "  pReserved: " + null, "C_Initialize returned 0 (CKR_OK)"}));
}

// After an error the output parameters have no defined content, so the trace goes from the input
// lines straight to the return value. The second call succeeds and shows the contrast.
void Pkcs11LoggerTest::failedCallHasNoOutputSection()
{
    CK_FUNCTION_LIST_PTR list = loadFake({"slot 1", "rv C_GetSlotList 0x30"});
    QVERIFY(list);
    Pkcs11Logger logger(list);
    CK_ULONG count = 0;
    QCOMPARE(logger.C_GetSlotList(CK_TRUE, nullptr, &count), CK_RV(CKR_DEVICE_ERROR));
    QCOMPARE(_logCapture->callLog(), QStringList({"Going to call C_GetSlotList", "Input", " tokenPresent: 1",
                                                  " pSlotList: " + pointer(nullptr), " pulCount: " + pointer(&count),
                                                  " *pulCount: 0", "C_GetSlotList returned 48 (CKR_DEVICE_ERROR)"}));

    _logCapture->clear();
    CK_SLOT_ID slotIds[2] = {};
    count = 2;
    QCOMPARE(logger.C_GetSlotList(CK_TRUE, slotIds, &count), CK_RV(CKR_OK));
    // The first six lines are the opening, the heading and four input lines. The array is not
    // listed as input, since it holds nothing yet. One slot came back in an array of two, so only
    // element 0 is printed.
    QCOMPARE(_logCapture->callLog().mid(6),
             QStringList({"Output", " pSlotList: " + pointer(slotIds), " pSlotList[0]: 1",
                          " pulCount: " + pointer(&count), " *pulCount: 1", "C_GetSlotList returned 0 (CKR_OK)"}));
}

// C_GetAttributeValue is the exception to the rule that errors have no output section. With codes
// such as CKR_BUFFER_TOO_SMALL the module still fills in the lengths, and a caller needs to see
// them.
void Pkcs11LoggerTest::attributeAnswersHaveOutputSection()
{
    CK_FUNCTION_LIST_PTR list = loadFake({"slot 1", "object 5 0x3=4142434445", "rv C_GetAttributeValue 0x150",
                                          "length C_GetAttributeValue unavailable"});
    QVERIFY(list);
    Pkcs11Logger logger(list);
    CK_SESSION_HANDLE session = 0;
    QCOMPARE(logger.C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CK_RV(CKR_OK));
    _logCapture->clear();
    unsigned char buffer[2] = {};
    CK_ATTRIBUTE attribute{CKA_LABEL, buffer, sizeof(buffer)};
    QCOMPARE(logger.C_GetAttributeValue(session, 5, &attribute, 1), CK_RV(CKR_BUFFER_TOO_SMALL));
    const QStringList log = _logCapture->callLog();
    const qsizetype output = log.indexOf("Output");
    QVERIFY(output > 0);
    // The length is CK_UNAVAILABLE_INFORMATION, so no value line may follow it: that number does
    // not describe readable bytes. 336 is 0x150.
    QCOMPARE(
        log.mid(output),
        QStringList({"Output", " pTemplate: " + pointer(&attribute), " ulCount: 1",
                     "  *** Begin attribute template ***", "  Attribute 0", "   Attribute: 3 (CKA_LABEL)",
                     "   pValue: " + pointer(buffer), "   ulValueLen: " + QString::number(CK_UNAVAILABLE_INFORMATION),
                     "  *** End attribute template ***", "C_GetAttributeValue returned 336 (CKR_BUFFER_TOO_SMALL)"}));
}

// The module reports lengths far beyond the buffers it was given. The trace has to print the
// reported number as it is, but dump no more bytes than the caller's buffer holds.
void Pkcs11LoggerTest::dumpNeverExceedsTheBuffer()
{
    CK_FUNCTION_LIST_PTR list = loadFake({"slot 1", "object 5 0x3=4142434445", "output 0102030405060708",
                                          "length C_Sign 300", "length C_GetAttributeValue 4096"});
    QVERIFY(list);
    Pkcs11Logger logger(list);
    CK_SESSION_HANDLE session = 0;
    QCOMPARE(logger.C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CK_RV(CKR_OK));
    _logCapture->clear();

    unsigned char signature[4] = {};
    CK_ULONG length = sizeof(signature);
    unsigned char data[] = {0xAB};
    QCOMPARE(logger.C_Sign(session, data, 1, signature, &length), CK_RV(CKR_OK));
    // min(300, 4) = 4, so only the four bytes of the array are dumped while the next line still
    // shows 300.
    QVERIFY(_logCapture->callLog().contains(" *pSignature: HEX(01020304)"));
    QVERIFY(_logCapture->callLog().contains(" *pulSignatureLen: 300"));

    _logCapture->clear();
    unsigned char label[3] = {};
    CK_ATTRIBUTE attribute{CKA_LABEL, label, sizeof(label)};
    QCOMPARE(logger.C_GetAttributeValue(session, 5, &attribute, 1), CK_RV(CKR_OK));
    const QStringList log = _logCapture->callLog();
    QVERIFY(log.contains("   ulValueLen: 4096"));
    // The template is logged before and after the call, so the last match is the output one. Three
    // bytes are dumped, not 4096.
    QCOMPARE(log.filter("*pValue").last(), QStringLiteral("   *pValue: HEX(414243)"));
}

// The output lists all eight places of the array, although only one handle was found. The others
// show the zeros the array was initialized with.
void Pkcs11LoggerTest::findObjectsListsWholeArray()
{
    CK_FUNCTION_LIST_PTR list = loadFake({"slot 1", "objects 7 1"});
    QVERIFY(list);
    Pkcs11Logger logger(list);
    CK_SESSION_HANDLE session = 0;
    QCOMPARE(logger.C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CK_RV(CKR_OK));
    QCOMPARE(logger.C_FindObjectsInit(session, nullptr, 0), CK_RV(CKR_OK));
    _logCapture->clear();
    CK_OBJECT_HANDLE handles[8] = {};
    // A value that the call must overwrite. It appears as 99 among the input lines and as 1 in the
    // output.
    CK_ULONG found = 99;
    QCOMPARE(logger.C_FindObjects(session, handles, 8, &found), CK_RV(CKR_OK));
    QStringList block{" phObject: " + pointer(handles), " ulMaxObjectCount: 8", " pulObjectCount: " + pointer(&found),
                      " *pulObjectCount: 1"};
    for (int i = 0; i < 8; ++i)
        block << QStringLiteral("  *phObject[%1]: %2").arg(i).arg(i == 0 ? 7 : 0);
    const QStringList log = _logCapture->callLog();
    const qsizetype output = log.indexOf("Output");
    QCOMPARE(log.mid(output + 1, block.size()), block);
    QCOMPARE(log.mid(3, 3), block.mid(0, 3));
    QCOMPARE(log.at(6), QStringLiteral(" *pulObjectCount: 99"));
}

// A template attribute is followed into its inner attributes only if its length is a whole number
// of CK_ATTRIBUTE structures. The first outer entry holds two of them and is expanded. The second
// has 20 bytes, which is no multiple of 12 or 24, and is dumped as plain bytes.
void Pkcs11LoggerTest::nestedTemplates()
{
    Pkcs11Logger logger(nullptr);
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE inner[2] = {{CKA_SIGN, &yes, 1}, {CKA_DECRYPT, &yes, 1}};
    CK_ATTRIBUTE outer[2] = {{CKA_WRAP_TEMPLATE, inner, 2 * sizeof(CK_ATTRIBUTE)}, {CKA_UNWRAP_TEMPLATE, inner, 20}};
    logger.logAttributeTemplate(outer, 2);
    const QStringList log = _logCapture->callLog();
    // One heading belongs to the outer template and one to the expanded inner one. A third would
    // mean that the 20-byte entry was expanded as well.
    QCOMPARE(log.count("  *** Begin attribute template ***"), 2);
    // Index 5 follows the outer heading and the first attribute's four lines, and this is where
    // the inner template starts.
    QCOMPARE(log.mid(5, 10),
             QStringList({"  *** Begin attribute template ***", "  Attribute 0", "   Attribute: 264 (CKA_SIGN)",
                          "   pValue: " + pointer(&yes), "   ulValueLen: 1", "   *pValue: HEX(01)", "  Attribute 1",
                          "   Attribute: 261 (CKA_DECRYPT)", "   pValue: " + pointer(&yes), "   ulValueLen: 1"}));
    const auto* raw = reinterpret_cast<const unsigned char*>(inner);
    // The last line closes the template, so the one before it is the dump of the second entry.
    QCOMPARE(log.at(log.size() - 2),
             "   *pValue: HEX(" + QString::fromLatin1(Pkcs11Logger::toHexString(raw, 20).get()) + ")");
}

// CKA_VALUE is secret or public depending on the object, so the class decides: certificates and
// data objects are printed, keys are not. The private parts of an RSA key are hidden whatever the
// class is, while the modulus and public exponent stay readable.
void Pkcs11LoggerTest::secretValuesAreRedacted_data()
{
    QTest::addColumn<quint64>("objectClass");
    QTest::addColumn<quint64>("type");
    QTest::addColumn<bool>("redacted");
    // Marks a row whose template has no CKA_CLASS. As no class uses this number, it cannot clash
    // with a real one.
    const quint64 none = ~quint64(0);
    QTest::newRow("value of a private key") << quint64(CKO_PRIVATE_KEY) << quint64(CKA_VALUE) << true;
    QTest::newRow("value of a secret key") << quint64(CKO_SECRET_KEY) << quint64(CKA_VALUE) << true;
    // If the class is not known, the value has to be treated as secret.
    QTest::newRow("value of an unknown object") << none << quint64(CKA_VALUE) << true;
    QTest::newRow("value of a certificate") << quint64(CKO_CERTIFICATE) << quint64(CKA_VALUE) << false;
    QTest::newRow("value of a data object") << quint64(CKO_DATA) << quint64(CKA_VALUE) << false;
    QTest::newRow("private exponent") << none << quint64(CKA_PRIVATE_EXPONENT) << true;
    QTest::newRow("prime 2") << quint64(CKO_PRIVATE_KEY) << quint64(CKA_PRIME_2) << true;
    QTest::newRow("exponent 1") << quint64(CKO_PRIVATE_KEY) << quint64(CKA_EXPONENT_1) << true;
    QTest::newRow("coefficient") << quint64(CKO_PRIVATE_KEY) << quint64(CKA_COEFFICIENT) << true;
    QTest::newRow("modulus") << quint64(CKO_PRIVATE_KEY) << quint64(CKA_MODULUS) << false;
    QTest::newRow("public exponent") << quint64(CKO_PUBLIC_KEY) << quint64(CKA_PUBLIC_EXPONENT) << false;
}

void Pkcs11LoggerTest::secretValuesAreRedacted()
{
    QFETCH(quint64, objectClass);
    QFETCH(quint64, type);
    QFETCH(bool, redacted);
    Pkcs11Logger logger(nullptr);
    CK_OBJECT_CLASS cls = static_cast<CK_OBJECT_CLASS>(objectClass);
    unsigned char secret[] = {0xC0, 0xFF, 0xEE};
    QList<CK_ATTRIBUTE> attributes{{static_cast<CK_ATTRIBUTE_TYPE>(type), secret, sizeof(secret)}};
    // The class is placed after the value on purpose of order: the logger can decide about the
    // first attribute only if it searches the whole template beforehand.
    if (objectClass != ~quint64(0))
        attributes.append({CKA_CLASS, &cls, sizeof(cls)});
    logger.logAttributeTemplate(attributes.data(), static_cast<CK_ULONG>(attributes.size()));
    const QStringList log = _logCapture->callLog();
    // The length is written even when the value itself is hidden.
    QVERIFY(log.contains("   ulValueLen: 3"));
    QCOMPARE(log.contains("   *pValue: redacted"), redacted);
    // Looks for the bytes in the whole trace, so they may not appear on another line either.
    QCOMPARE(log.filter("C0FFEE").isEmpty(), redacted);
}

// Of the PIN, only its address and length may appear. The exact trace is checked first, and then
// all captured lines are searched for the PIN as text and as hex. The hex search ignores case
// because toHex() gives lower-case digits while the logger writes upper-case ones.
void Pkcs11LoggerTest::pinIsNeverWritten()
{
    CK_FUNCTION_LIST_PTR list = loadFake({"slot 1"});
    QVERIFY(list);
    Pkcs11Logger logger(list);
    CK_SESSION_HANDLE session = 0;
    QCOMPARE(logger.C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CK_RV(CKR_OK));
    _logCapture->clear();
    QByteArray pin("s3cr3t");
    QCOMPARE(logger.C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), 6), CK_RV(CKR_OK));
    QCOMPARE(_logCapture->callLog(),
             QStringList({"Going to call C_Login", "Input", " hSession: " + QString::number(session),
                          " userType: 1 (CKU_USER)", " pPin: " + pointer(pin.constData()), " ulPinLen: 6",
                          "C_Login returned 0 (CKR_OK)"}));
    const QString all = _logCapture->lines().join('\n');
    QVERIFY(!all.contains("s3cr3t"));
    QVERIFY(!all.contains(pin.toHex(), Qt::CaseInsensitive));
}

// The text fields are printed at full width with their padding: 5 + 27 = 32 for the label, 13 + 19
// = 32 for the manufacturer, and 16 each for model and serial number. The flags 0x400105 are
// 4194565 in decimal, made up of 0x1, 0x4, 0x100 and 0x400000, which are the four lines with TRUE.
void Pkcs11LoggerTest::tokenInfoTrace()
{
    CK_FUNCTION_LIST_PTR list = loadFake({"slot 1", "slotfield 1 label 4c6162656c", "tokenflags 1 0x400105"});
    QVERIFY(list);
    Pkcs11Logger logger(list);
    CK_TOKEN_INFO info{};
    QCOMPARE(logger.C_GetTokenInfo(1, &info), CK_RV(CKR_OK));
    const QStringList log = _logCapture->callLog();
    const qsizetype output = log.indexOf("Output");
    QVERIFY(output > 0);
    QCOMPARE(log.mid(output + 1, 26), QStringList({" pInfo: " + pointer(&info),
                                                   "  label: Label" + QString(27, ' '),
                                                   "  manufacturerID: Penvora tests" + QString(19, ' '),
                                                   "  model: Fake" + QString(12, ' '),
                                                   "  serialNumber: 1" + QString(15, ' '),
                                                   "  flags: 4194565",
                                                   "   CKF_RNG: TRUE",
                                                   "   CKF_WRITE_PROTECTED: FALSE",
                                                   "   CKF_LOGIN_REQUIRED: TRUE",
                                                   "   CKF_USER_PIN_INITIALIZED: FALSE",
                                                   "   CKF_RESTORE_KEY_NOT_NEEDED: FALSE",
                                                   "   CKF_CLOCK_ON_TOKEN: FALSE",
                                                   "   CKF_PROTECTED_AUTHENTICATION_PATH: TRUE",
                                                   "   CKF_DUAL_CRYPTO_OPERATIONS: FALSE",
                                                   "   CKF_TOKEN_INITIALIZED: FALSE",
                                                   "   CKF_SECONDARY_AUTHENTICATION: FALSE",
                                                   "   CKF_USER_PIN_COUNT_LOW: FALSE",
                                                   "   CKF_USER_PIN_FINAL_TRY: FALSE",
                                                   "   CKF_USER_PIN_LOCKED: FALSE",
                                                   "   CKF_USER_PIN_TO_BE_CHANGED: FALSE",
                                                   "   CKF_SO_PIN_COUNT_LOW: FALSE",
                                                   "   CKF_SO_PIN_FINAL_TRY: FALSE",
                                                   "   CKF_SO_PIN_LOCKED: TRUE",
                                                   "   CKF_SO_PIN_TO_BE_CHANGED: FALSE",
                                                   "  ulMaxSessionCount: 0",
                                                   "  ulSessionCount: 0"}));
    // The end of the trace is compared separately, counted from the last line. The lines between
    // the two blocks are not checked here.
    QCOMPARE(log.mid(log.size() - 8),
             QStringList({"  hardwareVersion:", "   major: 0", "   minor: 0", "  firmwareVersion:", "   major: 0",
                          "   minor: 0", "  utcTime: " + QString(16, ' '), "C_GetTokenInfo returned 0 (CKR_OK)"}));
}

// The parameter is dumped as raw bytes and not interpreted according to the mechanism, so two
// arbitrary bytes are enough. 67 is 0x43. C_SignInit returns nothing through its arguments, and
// thus has no output section even on success.
void Pkcs11LoggerTest::mechanismTrace()
{
    CK_FUNCTION_LIST_PTR list = loadFake({"slot 1"});
    QVERIFY(list);
    Pkcs11Logger logger(list);
    CK_SESSION_HANDLE session = 0;
    QCOMPARE(logger.C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CK_RV(CKR_OK));
    _logCapture->clear();
    unsigned char parameter[] = {0x06, 0x08};
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS_PSS, parameter, sizeof(parameter)};
    QCOMPARE(logger.C_SignInit(session, &mechanism, 77), CK_RV(CKR_OK));
    QCOMPARE(_logCapture->callLog(),
             QStringList({"Going to call C_SignInit", "Input", " hSession: " + QString::number(session),
                          " pMechanism: " + pointer(&mechanism), "  mechanism: 67 (CKM_SHA256_RSA_PKCS_PSS)",
                          "  pParameter: " + pointer(parameter), " *pParameter: HEX(0608)", "  ulParameterLen: 2",
                          " hKey: 77", "C_SignInit returned 0 (CKR_OK)"}));
}

// The source position recorded in a line is that of pkcs11_logger_log() itself, not of its caller.
// The arguments are variadic, so their types must match the format exactly: %lu needs an unsigned
// long, hence 42UL.
void Pkcs11LoggerTest::linesNameTheLogFunction()
{
    Pkcs11Logger logger(nullptr);
    logger.pkcs11_logger_log("value %lu and %s", 42UL, "text");
    const QStringList lines = _logCapture->lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(" - I - PKCS#11 -  value 42 and text - at void "
                                    "Pkcs11Logger::pkcs11_logger_log(const char*, ...) in "),
             qPrintable(lines.first()));
}

QTEST_GUILESS_MAIN(Pkcs11LoggerTest)
#include "tst_pkcs11logger.moc"
