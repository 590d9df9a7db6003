/*
 * Checks certificate stores from their definition to their listing: a JSON array or a
 * bar-separated text becomes a list of stores, unusable ones are dropped, and the remaining ones
 * list their slots as containers of certificates. Functions ending in "_data" supply the rows for
 * the test of the same name. Tokens come either from a real SoftHSM2 module or from a scripted
 * fake one that also records the calls it gets. Much of the outcome is read from the captured log,
 * which is created once in initTestCase and emptied before each test, so log comparisons depend on
 * that order.
 */
#include "core/appexception.h"
#include "core/certstorefactory.h"
#include "core/penvoradir.h"
#include "core/pkcs11certstore.h"
#include "core/pkcs11library.h"
#include "core/pkcs11signaturegenerator.h"
#include "tests/support/fakepkcs11.h"
#include "tests/support/logcapture.h"
#include "tests/support/softhsmtoken.h"
#include "tests/support/testsupport.h"
#include "tests/core/tokenuser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using testsupport::FakePkcs11;
using testsupport::LogCapture;
using testsupport::SoftHsmToken;

namespace {

// Returns the message of the AppException that the operation throws, or a null string if it ends
// normally, so comparing with a non-empty text also fails when nothing is thrown. Other exception
// types pass through, and generalMessage is written only on a throw.
QString failureOf(const std::function<void()>& operation, QString* generalMessage = nullptr)
{
    try {
        operation();
    } catch (const AppException& e) {
        if (generalMessage)
            *generalMessage = e.getGeneralMessage();
        return e.getMessage();
    }
    return QString();
}

// The smallest file that the image reader takes for a PE image of the machine type.
QByteArray peImage(quint16 machine)
{
    // The PE signature is placed directly after the 0x40 header bytes, so the offset stored at
    // 0x3c is 0x40. The whole image is 0x40 + 4 + 2 = 0x46 bytes long, which lets the rows cut it
    // at a chosen field.
    QByteArray image(0x40, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    image[0x3c] = 0x40;
    // The explicit length is needed because the signature contains zero bytes; without it the
    // array would end after "PE".
    image += QByteArray("PE\0\0", 4);
    // The machine type is stored low byte first: 0x8664 becomes the bytes 64 86.
    image += char(machine & 0xff);
    image += char(machine >> 8);
    return image;
}

// A certificate object of the fake module as the listing searches for it.
QString certificateObject(int handle, const QByteArray& value)
{
    // Attribute values are passed as hex, numbers in the byte form that ulongHex gives. The value
    // need not be a valid certificate, which failingSlotIsSkipped uses to list an unparsable one.
    return QStringLiteral("object %1 0x1=01 0x0=%2 0x80=%3 0x11=%4")
        .arg(handle)
        .arg(QString::fromLatin1(FakePkcs11::ulongHex(CKO_CERTIFICATE)),
             QString::fromLatin1(FakePkcs11::ulongHex(CKC_X_509)), QString::fromLatin1(value.toHex()));
}

// A file that cannot be opened gives the same empty array as an empty file, so callers that depend
// on the content have to check for it.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Text that is not valid JSON, or whose top level is not an array, yields an empty array. A typing
// error in a test definition would therefore look like "[]".
QJsonArray jsonArray(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).array();
}

using Stores = std::vector<std::unique_ptr<Pkcs11CertStore>>;

// Takes ownership of the raw pointers, so the stores are deleted when the result goes out of
// scope, also when a failed check leaves the test early. The pointers in the list must not be
// deleted or wrapped a second time.
Stores owned(const QList<Pkcs11CertStore*>& stores)
{
    Stores result;
    for (Pkcs11CertStore* store : stores)
        result.emplace_back(store);
    return result;
}

// Builds a store with a fixed path and definition type 2, the type that stores from a JSON
// definition report. With that type, markers in slot or token names do not switch the PIN form on.
std::unique_ptr<Pkcs11CertStore> jsonStore(const QString& path, const QString& architecture = "both",
                                           bool showPinForm = false)
{
    return std::make_unique<Pkcs11CertStore>("Store", path, false, architecture, showPinForm, "PIN", "QPIN", 2);
}

// Keeps the order of the containers, so an index found in this list is also valid in the list of
// containers.
QStringList labels(const QList<Pkcs11CertContainer>& containers)
{
    QStringList result;
    for (const Pkcs11CertContainer& container : containers)
        result << container.getTokenInfo().getLabel();
    return result;
}

}

// The log capture and the temporary folder are shared by all tests. Files written by one row stay
// until the object is destroyed, so file names carry a prefix for their test, such as "module-" or
// "usable-".
class CertStoresTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void machineType_data();
    void machineType();
    void usability_data();
    void usability();
    void userPathOnlyForUserStore();

    void jsonDefinitionRefused_data();
    void jsonDefinitionRefused();
    void jsonDefinitionStores();
    void textDefinition_data();
    void textDefinition();
    void vendorModuleRename_data();
    void vendorModuleRename();

    void listsSoftHsmTokens();
    void failingSlotIsSkipped();
    void loggedInBeforeListing();
    void markerAsksForPinBeforeListing_data();
    void markerAsksForPinBeforeListing();
    void softHsmMarkerTokenLogsIn();
    void signatureGeneratorCache();
    void cspStoreListsFolder();

private:
    // Null until initTestCase has run, and init uses it without a check.
    std::unique_ptr<LogCapture> _log;
    QTemporaryDir _files;
};

// A failed check here makes Qt Test skip all test functions, so they can rely on the folder and
// the translation being there.
void CertStoresTest::initTestCase()
{
    _log = std::make_unique<LogCapture>();
    QVERIFY(_files.isValid());
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
}

// Qt Test calls this before each test function and again before each data row, so a row that
// compares the whole log sees only its own messages.
void CertStoresTest::init()
{
    _log->clear();
}

void CertStoresTest::machineType_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("content");
    // False does not mean 32-bit: the ARM64 row expects it too, without a warning. True is
    // expected for the machine types 0x8664 and 0x200 and for the SoftHSM2 module.
    QTest::addColumn<bool>("is64Bit");
    QTest::addColumn<QString>("warning");
    QTest::newRow("x86") << peImage(0x14c) << false << "";
    QTest::newRow("x64") << peImage(0x8664) << true << "";
    QTest::newRow("ARM64") << peImage(0xAA64) << false << "";
    QTest::newRow("IA-64") << peImage(0x200) << true << "";
    // 0x42 bytes keep the "PE" letters but cut the signature and the machine type. In the next row
    // 0x40 bytes keep only the header, whose offset 0x40 then points just past the last byte.
    QTest::newRow("truncated PE") << peImage(0x8664).left(0x42) << false << "Unable to read image header of library %1";
    QTest::newRow("header offset past the end") << peImage(0x8664).left(0x40) << false
                                                << "Unable to read image header of library %1";
    // An ELF file is recognised by its first bytes, but its machine field starts at offset 18, so
    // 16 bytes are enough to identify the format and too few to read the machine.
    QTest::newRow("truncated ELF") << readFile(SoftHsmToken::modulePath()).left(16) << false
                                   << "Unable to read image header of library %1";
    QTest::newRow("no image") << QByteArray("plain text") << false << "Unable to load image of library %1";
    QTest::newRow("SoftHSM2 module") << readFile(SoftHsmToken::modulePath()) << true << "";
    QTest::newRow("missing") << QByteArray() << false << "Library %1 does not exist";
    // clang-format on
}

void CertStoresTest::machineType()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, is64Bit);
    QFETCH(QString, warning);
    // Empty content means that no file is written. Only the "missing" row may have it; otherwise a
    // SoftHSM2 module that cannot be read would quietly turn its row into a test of a missing
    // file.
    QVERIFY(!content.isEmpty() || QByteArray(QTest::currentDataTag()) == "missing");
    const QString path = _files.filePath(QStringLiteral("module-%1").arg(QTest::currentDataTag()));
    // The file object ends with this block, which flushes and closes it before the library check
    // opens the same path.
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QCOMPARE(Pkcs11CertStore::is64BitLibrary(path), is64Bit);
    // A row without a warning demands an empty log, not just the absence of one known message.
    QCOMPARE(_log->messages(), warning.isEmpty() ? QStringList() : QStringList{warning.arg(path)});
}

void CertStoresTest::usability_data()
{
    // clang-format off
    QTest::addColumn<QString>("module");
    QTest::addColumn<int>("definitionType");
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("line");
    const QString found = " was found.";
    const QString other = " is for different architecture.";
    const QString missing = " was not found.";
    // With definition type 1 the machine type of the image decides: in a 64-bit process x64 is
    // accepted, while x86 and ARM64 are refused although the architecture says "both".
    QTest::newRow("text form, x64 image") << "x64" << 1 << "both" << true << found;
    QTest::newRow("text form, x86 image") << "x86" << 1 << "both" << false << other;
    QTest::newRow("text form, ARM64 image") << "arm64" << 1 << "both" << false << other;
    // With definition type 2 the declared architecture decides and the image is not held against
    // it: an x86 image declared "64-bit" is usable, an x64 image declared "32-bit" is not. The
    // text is compared with case, so "Both" matches nothing.
    QTest::newRow("JSON both, x86 image") << "x86" << 2 << "both" << true << found;
    QTest::newRow("JSON 64-bit") << "x86" << 2 << "64-bit" << true << found;
    QTest::newRow("JSON 32-bit") << "x64" << 2 << "32-bit" << false << other;
    QTest::newRow("JSON Both in capitals") << "x64" << 2 << "Both" << false << other;
    // A bare library name counts as not found, even where a library loader could find it through
    // its search path. A folder is treated the same way, although its path exists.
    QTest::newRow("relative path") << "relative" << 2 << "both" << false << missing;
    QTest::newRow("missing file") << "missing" << 2 << "both" << false << missing;
    QTest::newRow("folder") << "folder" << 2 << "both" << false << missing;
    // clang-format on
}

void CertStoresTest::usability()
{
    QFETCH(QString, module);
    QFETCH(int, definitionType);
    QFETCH(QString, architecture);
    QFETCH(bool, usable);
    QFETCH(QString, line);
    // The expected verdicts hold for a 64-bit process only, so another build stops here instead of
    // failing in single rows.
    QVERIFY(QT_POINTER_SIZE == 8);
    const QMap<QString, quint16> machines{{"x64", 0x8664}, {"x86", 0x14c}, {"arm64", 0xAA64}};
    // For "missing" the path stays as built here and no file is written to it.
    QString path = _files.filePath("usable-" + module);
    if (machines.contains(module)) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(peImage(machines[module]));
    } else if (module == "relative") {
        path = "libsofthsm2.so";
    } else if (module == "folder") {
        path = _files.path();
    }
    Pkcs11CertStore store("Vendor", path, false, architecture, false, "PIN", "QPIN", definitionType);
    QCOMPARE(store.isUsable(), usable);
    const QString verdict = usable ? " is usable. Library " : " is not usable. Library ";
    // One check of usability writes exactly one line, which joins the verdict and its reason, such
    // as "Store Vendor is usable. Library <path> was found."
    QCOMPARE(_log->messages(), QStringList{"Store Vendor" + verdict + path + line});
}

void CertStoresTest::userPathOnlyForUserStore()
{
    // The third argument marks a store whose path the user supplies. Such a store is usable while
    // its path is still empty, and it accepts a path later.
    Pkcs11CertStore user("Mine", QString(), true, "both", false, "PIN", "QPIN", 2);
    QVERIFY(user.isUsable());
    QCOMPARE(_log->messages(), {"Store Mine is usable. Library path will be defined by the user."});
    user.setLibraryPath(SoftHsmToken::modulePath());
    QCOMPARE(user.getLibraryPath(), SoftHsmToken::modulePath());

    Pkcs11CertStore fixed("Vendor", "/first.so", false, "both", false, "PIN", "QPIN", 2);
    // On a store with a fixed path the call is ignored without an error, so callers cannot
    // redirect a defined module.
    fixed.setLibraryPath(SoftHsmToken::modulePath());
    QCOMPARE(fixed.getLibraryPath(), QString("/first.so"));
}

void CertStoresTest::jsonDefinitionRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("message");
    const QString node = "JSON node %1 is missing or has invalid value";
    // Holds valid values for the remaining fields, so that a row built with it has a single wrong
    // field and the message can only name that one.
    const QByteArray rest = R"("Architecture": "both", "ShowPinForm": true, "Pin1Name": "P1", "Pin2Name": "P2")";
    // An array without elements is refused with the general parse message, because there is no
    // node to name.
    QTest::newRow("empty array") << QByteArray("[]") << QObject::tr("UnableToParseSigningCertificateStoresDefinition");
    // Value is checked first: Name and ShowPinForm are wrong here as well and Architecture is
    // absent, yet the message names Value.
    QTest::newRow("no value, nothing else right")
        << QByteArray(R"([{"Name": 5, "ShowPinForm": "yes"}])") << node.arg("Value");
    QTest::newRow("element not an object") << QByteArray("[7]") << node.arg("Value");
    QTest::newRow("empty value") << R"([{"Name": "a", "Value": "", )" + rest + "}]" << node.arg("Value");
    QTest::newRow("name a number") << R"([{"Name": 1, "Value": "/m.so", )" + rest + "}]" << node.arg("Name");
    // A name is required when Value is a path. The rows below with the value "PKCS11" leave it out
    // and still get as far as the later fields.
    QTest::newRow("no name for a path") << R"([{"Value": "/m.so", )" + rest + "}]" << node.arg("Name");
    QTest::newRow("empty name for a path") << R"([{"Name": "", "Value": "/m.so", )" + rest + "}]" << node.arg("Name");
    QTest::newRow("architecture in capitals") << QByteArray(
        R"([{"Value": "PKCS11", "Architecture": "Both", "ShowPinForm": true, "Pin1Name": "a", "Pin2Name": "b"}])")
                                              << node.arg("Architecture");
    QTest::newRow("architecture unknown") << QByteArray(
        R"([{"Value": "PKCS11", "Architecture": "x64", "ShowPinForm": true, "Pin1Name": "a", "Pin2Name": "b"}])")
                                          << node.arg("Architecture");
    QTest::newRow("show pin form a string") << QByteArray(
        R"([{"Value": "PKCS11", "Architecture": "both", "ShowPinForm": "true", "Pin1Name": "a", "Pin2Name": "b"}])")
                                            << node.arg("ShowPinForm");
    QTest::newRow("empty pin1 name") << QByteArray(
        R"([{"Value": "PKCS11", "Architecture": "both", "ShowPinForm": false, "Pin1Name": "", "Pin2Name": "b"}])")
                                     << node.arg("Pin1Name");
    QTest::newRow("no pin2 name") << QByteArray(
        R"([{"Value": "PKCS11", "Architecture": "both", "ShowPinForm": false, "Pin1Name": "a"}])")
                                  << node.arg("Pin2Name");
    // The first element is complete and the second lacks Architecture. One bad element refuses the
    // whole definition, so no partial list of stores is returned.
    QTest::newRow("a later element fails")
        << R"([{"Value": "PKCS11", )" + rest + R"(}, {"Value": "CSP"}])" << node.arg("Architecture");
}

void CertStoresTest::jsonDefinitionRefused()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, message);
    QJsonArray array = jsonArray(json);
    QString general;
    // If the factory accepted the definition after all, owned would delete the stores at once and
    // the null result would fail the comparison.
    QCOMPARE(failureOf([&] { owned(CertStoreFactory::getUsableStores(array)); }, &general), message);
    QCOMPARE(general, AppException::defaultGeneralMessage());
}

void CertStoresTest::jsonDefinitionStores()
{
    // Three definitions give two stores. The first has a null name and a path left to the user, so
    // "32-bit" does not rule it out; the third has an unknown member "Other", which is ignored.
    QJsonArray array = jsonArray(QStringLiteral(R"([
        {"Name": null, "Value": "PKCS11", "Architecture": "32-bit", "ShowPinForm": true, "Pin1Name": "P1", "Pin2Name": "P2"},
        {"Name": "Named CSP", "Value": "CSP", "Architecture": "both", "ShowPinForm": true, "Pin1Name": "P1", "Pin2Name": "P2"},
        {"Name": "HSM", "Value": "%1", "Architecture": "64-bit", "ShowPinForm": true, "Pin1Name": "User", "Pin2Name": "Sign", "Other": 1}
    ])")
                                     .arg(SoftHsmToken::modulePath())
                                     .toUtf8());
    // Usable stores keep the order of their definitions, so index 1 is the third definition once
    // the second has been dropped.
    const Stores stores = owned(CertStoreFactory::getUsableStores(array));
    QCOMPARE(stores.size(), size_t(2));
    QCOMPARE(stores[0]->getName(), QObject::tr("CertStoreFriendlyNamePkcs11"));
    QVERIFY(stores[0]->isPathDefinedByUser());
    QCOMPARE(stores[0]->getLibraryPath(), QString());
    QCOMPARE(stores[1]->getName(), QString("HSM"));
    QCOMPARE(stores[1]->getLibraryPath(), SoftHsmToken::modulePath());
    QCOMPARE(stores[1]->getArchitecture(), QString("64-bit"));
    QVERIFY(stores[1]->getShowPinForm());
    QCOMPARE(stores[1]->getPin1Name(), QString("User"));
    QCOMPARE(stores[1]->getPin2Name(), QString("Sign"));
    QCOMPARE(stores[1]->getDefinitionType(), 2);
    // The named store took "CSP" as its module path, which names no file.
    QVERIFY(_log->messages().contains("Store Named CSP is not usable. Library CSP was not found."));
}

void CertStoresTest::textDefinition_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<bool>("refused");
    const QString csp = QObject::tr("CertStoreFriendlyNameCsp");
    const QString cspPath = QCoreApplication::applicationDirPath() + "/Lumtree11-x64.so";
    const QString hsm = SoftHsmToken::modulePath();
    // An empty name with the value CSP selects the module next to the test executable. That file
    // must exist there, because a store whose module is not found is left out.
    QTest::newRow("bar then CSP") << "|CSP" << QStringList{csp} << QStringList{cspPath} << false;
    // The text is read as name and value in turn. Its six fields form three pairs: HSM with the
    // SoftHSM2 path, Mine with a path that does not exist, and an empty name with PKCS11. The
    // second is dropped, which leaves two stores.
    QTest::newRow("pairs in order") << "HSM|" + hsm + "|Mine|/nowhere.so||PKCS11"
                                    << QStringList{"HSM", QObject::tr("CertStoreFriendlyNamePkcs11")}
                                    << QStringList{hsm, ""} << false;
    // A well-formed text whose stores are all unusable gives an empty list and is not refused,
    // unlike the malformed rows below.
    QTest::newRow("none usable") << "Gone|/nowhere.so" << QStringList() << QStringList() << false;
    // The last bar adds a third, empty field, so the fields no longer form pairs.
    QTest::newRow("one more bar") << "|CSP|" << QStringList() << QStringList() << true;
    QTest::newRow("empty") << "" << QStringList() << QStringList() << true;
    QTest::newRow("empty value") << "HSM|" << QStringList() << QStringList() << true;
    QTest::newRow("empty name with a path") << "|" + hsm << QStringList() << QStringList() << true;
    QTest::newRow("csp in lower case") << "|csp" << QStringList() << QStringList() << true;
    // clang-format on
}

void CertStoresTest::textDefinition()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(QStringList, paths);
    QFETCH(bool, refused);
    if (refused) {
        QString general;
        QCOMPARE(failureOf([&] { owned(CertStoreFactory::getUsableStores(text)); }, &general),
                 QObject::tr("UnableToParseSigningCertificateStoresDefinition"));
        QCOMPARE(general, AppException::defaultGeneralMessage());
        return;
    }
    const Stores stores = owned(CertStoreFactory::getUsableStores(text));
    QStringList gotNames, gotPaths;
    for (const auto& store : stores) {
        gotNames << store->getName();
        gotPaths << store->getLibraryPath();
        // The text form carries only names and values, so the architecture, the PIN form setting
        // and the PIN names are the same defaults for every store.
        QCOMPARE(store->getArchitecture(), QString("both"));
        QVERIFY(!store->getShowPinForm());
        QCOMPARE(store->getPin1Name(), QObject::tr("Pin1Name"));
        QCOMPARE(store->getPin2Name(), QObject::tr("Pin2Name"));
        QCOMPARE(store->getDefinitionType(), 1);
    }
    QCOMPARE(gotNames, names);
    QCOMPARE(gotPaths, paths);
}

// Platform and word size are arguments of the tested function, so the Windows rows run on any
// system. The rename needs both flags set and the folder and module names in exactly this case.
void CertStoresTest::vendorModuleRename_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<bool>("is64Bit");
    QTest::addColumn<QString>("expected");
    const QString vendor = R"(C:\Program Files\eID_klient\pkcs11_x86.dll)";
    const QString renamed = R"(C:\Program Files\eID_klient\pkcs11_x64.dll)";
    QTest::newRow("64-bit Windows") << vendor << true << true << renamed;
    QTest::newRow("32-bit Windows") << vendor << true << false << vendor;
    QTest::newRow("not Windows") << vendor << false << true << vendor;
    QTest::newRow("other folder") << R"(C:\Vendor\pkcs11_x86.dll)" << true << true << R"(C:\Vendor\pkcs11_x86.dll)";
    QTest::newRow("folder in other case")
        << R"(C:\eid_klient\pkcs11_x86.dll)" << true << true << R"(C:\eid_klient\pkcs11_x86.dll)";
    QTest::newRow("module in other case")
        << R"(C:\eID_klient\PKCS11_x86.dll)" << true << true << R"(C:\eID_klient\PKCS11_x86.dll)";
}

void CertStoresTest::vendorModuleRename()
{
    QFETCH(QString, value);
    QFETCH(bool, windows);
    QFETCH(bool, is64Bit);
    QFETCH(QString, expected);
    QString name = "Card pkcs11_x86.dll";
    // Name and value are changed in place, and the result tells whether that happened. When
    // renamed, the display name follows: "Card pkcs11_x86.dll" becomes "Card pkcs11_x64.dll".
    const bool renamed = CertStoreFactory::fitsVendorModuleToProcess(name, value, windows, is64Bit);
    QCOMPARE(value, expected);
    // Every row starts with a value ending in "x86.dll", so the ending "x64.dll" can only come
    // from the rename.
    QCOMPARE(renamed, value.endsWith("x64.dll"));
    QCOMPARE(name, renamed ? QString("Card pkcs11_x64.dll") : QString("Card pkcs11_x86.dll"));
}

void CertStoresTest::listsSoftHsmTokens()
{
    SoftHsmToken token;
    QVERIFY(token.isValid());
    const auto store = jsonStore(SoftHsmToken::modulePath());
    const QList<Pkcs11CertContainer> containers = store->getContainers();
    // SoftHSM2's third slot holds an uninitialised token, which cannot be opened.
    QStringList found = labels(containers);
    // Sorted because the test does not rely on the slot order. The lookups below build their
    // labels anew from the unsorted containers, since an index in the sorted list could point to
    // another token.
    found.sort();
    QCOMPARE(found, QStringList({"Penvora Second", "Penvora Test"}));
    const Pkcs11CertContainer& test = containers[labels(containers).indexOf("Penvora Test")];
    const Pkcs11CertContainer& second = containers[labels(containers).indexOf("Penvora Second")];
    QList<QByteArray> certificates;
    for (const X509Certificate2Ultra& certificate : test.getCertificates())
        certificates << certificate.derData();
    QCOMPARE(certificates.size(), 2);
    QVERIFY(certificates.contains(readFile(SoftHsmToken::fixtureFile("rsa.cert.der"))));
    QVERIFY(certificates.contains(readFile(SoftHsmToken::fixtureFile("ec.cert.der"))));
    QVERIFY(second.getCertificates().isEmpty());
    // The store has its PIN form switched off, so the certificates are listed without a login.
    QVERIFY(!test.isLoggedIn());
    const QStringList recoverable = _log->lines().filter("Recoverable exception: ");
    // A slot that cannot be opened is logged once and skipped; it does not end the listing of the
    // others.
    QCOMPARE(recoverable.size(), 1);
    QVERIFY(recoverable[0].contains("C_OpenSession returned error CKR_TOKEN_NOT_RECOGNIZED"));
}

void CertStoresTest::failingSlotIsSkipped()
{
    const QByteArray certificate = readFile(SoftHsmToken::fixtureFile("rsa.cert.der"));
    // The scripted error hits the first opening of a session, which belongs to slot 1, and later
    // calls succeed. Objects 10 and 11 are certificates, while object 12 is a data object that
    // must not appear in the list.
    FakePkcs11 fake({"slot 1", "slot 2", "slot 3", "rv C_OpenSession 0x30", certificateObject(10, certificate),
                     certificateObject(11, "not DER"),
                     "object 12 0x1=01 0x0=" + QString::fromLatin1(FakePkcs11::ulongHex(CKO_DATA))});
    const auto store = jsonStore(FakePkcs11::modulePath());
    const QList<Pkcs11CertContainer> containers = store->getContainers();
    QCOMPARE(containers.size(), 2);
    QCOMPARE(containers[0].getSlotInfo().getSlotId(), CK_SLOT_ID(2));
    QCOMPARE(containers[1].getSlotInfo().getSlotId(), CK_SLOT_ID(3));
    // Every certificate object goes into the list, one that does not parse as a null certificate.
    const QList<X509Certificate2Ultra> found = containers[0].getCertificates();
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[0].derData(), certificate);
    QVERIFY(found[1].isNull());
    const QStringList recoverable = _log->lines().filter("Recoverable exception: ");
    QCOMPARE(recoverable.size(), 1);
    QVERIFY2(recoverable[0].contains("C_OpenSession returned error CKR_DEVICE_ERROR"), qPrintable(recoverable[0]));
    // Two sessions per listed slot, the listing one closed again.
    QCOMPARE(fake.calls("C_CloseSession").size(), 2);
}

// The fake reports a session state in which the user is already logged in. The container takes
// over that state, and no login is made although the PIN form is switched on.
void CertStoresTest::loggedInBeforeListing()
{
    FakePkcs11 fake({"slot 1", "sessionstate 1"});
    const auto store = jsonStore(FakePkcs11::modulePath(), "both", true);
    const QList<Pkcs11CertContainer> containers = store->getContainers();
    QCOMPARE(containers.size(), 1);
    QVERIFY(containers[0].isLoggedIn());
    QVERIFY(fake.calls("C_Login").isEmpty());
}

void CertStoresTest::markerAsksForPinBeforeListing_data()
{
    // clang-format off
    QTest::addColumn<int>("definitionType");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QList<int>>("loginSlots");
    // Slot 1 is listed before the marker in slot 2 is seen, so only slots 2 and 3 ask in the first
    // listing. The test uses just the number of entries.
    QTest::newRow("text form, marker in the description") << 1 << "description" << QList<int>{2, 3};
    QTest::newRow("text form, marker in the label") << 1 << "label" << QList<int>{2, 3};
    QTest::newRow("JSON form ignores markers") << 2 << "description" << QList<int>{};
    // clang-format on
}

// The second of three slots carries "sig_ep" in lower case: from that slot on, every slot of the store
// asks for the PIN before its certificates are listed, also in the next listing.
void CertStoresTest::markerAsksForPinBeforeListing()
{
    QFETCH(int, definitionType);
    QFETCH(QString, field);
    QFETCH(QList<int>, loginSlots);
    FakePkcs11 fake(
        {"slot 1", "slot 2", "slot 3",
         QStringLiteral("slotfield 2 %1 %2").arg(field, QString::fromLatin1(QByteArray("Card sig_ep").toHex()))});
    Pkcs11CertStore store("Fake", FakePkcs11::modulePath(), false, "both", false, "User PIN", "Signing PIN",
                          definitionType);
    QVERIFY(store.isUsable());
    tokenuser::TokenUser user;
    for (int i = 0; i < 2 * loginSlots.size(); ++i)
        user.type(QStringLiteral("123%1").arg(i));
    QList<Pkcs11CertContainer> containers;
    QVERIFY(tokenuser::onPoolThread([&] { containers = store.getContainers(); }).message.isNull());
    QCOMPARE(containers.size(), 3);
    QCOMPARE(user.forms.size(), loginSlots.size());
    // The store starts with the PIN form off. A marker switches it on in the store itself, and it
    // stays on after the listing.
    QCOMPARE(store.getShowPinForm(), !loginSlots.isEmpty());
    // The login made for the listing does not carry over: the containers report no login although
    // C_Login was called.
    for (const Pkcs11CertContainer& container : containers)
        QVERIFY(!container.isLoggedIn());
    QCOMPARE(fake.calls("C_Login").size(), loginSlots.size());
    // A new listing of the same store asks on every slot.
    QVERIFY(tokenuser::onPoolThread([&] { containers = store.getContainers(); }).message.isNull());
    // With a marker, the first listing showed 2 forms and the second shows 3 more, now including
    // slot 1, which makes 5. Without one the count stays 0.
    QCOMPARE(user.forms.size(), loginSlots.isEmpty() ? 0 : loginSlots.size() + 3);
}

void CertStoresTest::softHsmMarkerTokenLogsIn()
{
    SoftHsmToken token;
    QVERIFY(token.isValid());
    QProcess init;
    // SoftHSM2 finds its configuration through the environment, so the tool gets the variables as
    // they are now, after the token above was set up.
    init.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    // --free picks a slot without an initialised token. The label has the marker in capitals,
    // while the fake module's test has it in lower case, so together they show that case does not
    // matter.
    init.start("softhsm2-util",
               {"--init-token", "--free", "--label", "Signer SIG_EP", "--pin", "4321", "--so-pin", "87654321"});
    QVERIFY(init.waitForFinished(60000));
    QCOMPARE(init.exitCode(), 0);
    // The text form is needed here, because stores from a JSON definition ignore markers.
    QString definition = "HSM|" + SoftHsmToken::modulePath();
    const Stores stores = owned(CertStoreFactory::getUsableStores(definition));
    QCOMPARE(stores.size(), size_t(1));
    tokenuser::TokenUser user;
    // A wrong PIN followed by the right one for the new token leads to one notice and a repeated
    // form.
    user.type("1111");
    user.type("4321");
    // These PINs are for tokens listed after the marker token, which are asked for as well. How
    // many come after it depends on the slot order, so the test below sets only a lower limit for
    // the forms.
    for (int i = 0; i < 3; ++i)
        user.type(QString::fromLatin1(token.pin()));
    QList<Pkcs11CertContainer> containers;
    QVERIFY(tokenuser::onPoolThread([&] { containers = stores[0]->getContainers(); }).message.isNull());
    QVERIFY(labels(containers).contains("Signer SIG_EP"));
    QVERIFY(labels(containers).contains("Penvora Test"));
    // The marker token asked first; a wrong PIN brought the notice and the form again.
    QVERIFY(user.forms.size() >= 2);
    QCOMPARE(user.notices.size(), 1);
    QVERIFY(stores[0]->getShowPinForm());
}

void CertStoresTest::signatureGeneratorCache()
{
    SoftHsmToken token;
    QVERIFY(token.isValid());
    const auto store = jsonStore(SoftHsmToken::modulePath());
    const QList<Pkcs11CertContainer> containers = store->getContainers();
    const qsizetype withCertificates = labels(containers).indexOf("Penvora Test");
    QVERIFY(withCertificates >= 0);
    const X509Certificate2Ultra certificate = containers[withCertificates].getCertificates().value(0);
    const QString label = containers[withCertificates].getTokenInfo().getLabel();
    const QString serial = containers[withCertificates].getTokenInfo().getSerialNumber();
    QVERIFY(!certificate.isNull());
    // The store owns the generator and keeps it for the next call. QPointer turns null when the
    // object is destroyed, which lets the test see when the store drops it.
    QPointer<Pkcs11SignatureGenerator> first = store->getSignatureGenerator(label, serial, certificate);
    QCOMPARE(store->getSignatureGenerator(label, serial, certificate), first.data());
    // Another label, differing only in case, or another serial number replaces the kept generator
    // and destroys it. A caller must not hold the old pointer across such a call.
    QPointer<Pkcs11SignatureGenerator> other = store->getSignatureGenerator(label.toLower(), serial, certificate);
    QVERIFY(first.isNull());
    QCOMPARE(other->getTokenLabel(), label.toLower());
    QPointer<Pkcs11SignatureGenerator> third = store->getSignatureGenerator(label, serial + "0", certificate);
    QVERIFY(other.isNull());
    // A new listing destroys the kept generator too, and a later request creates a fresh one.
    store->getContainers();
    QVERIFY(third.isNull());
    QVERIFY(store->getSignatureGenerator(label, serial, certificate)->getCertificate().equals(certificate));
}

void CertStoresTest::cspStoreListsFolder()
{
    // The module's folder store lies in the runtime directory, which the log capture made private.
    const QString folder = PenvoraDir::runtime() + "CurrentUser/My";
    QVERIFY(QDir().mkpath(folder));
    const QByteArray certificate = readFile(SoftHsmToken::fixtureFile("ec.cert.der"));
    // An unreadable fixture would give an empty file and a misleading failure further down.
    QVERIFY(!certificate.isEmpty());
    QFile file(folder + "/signer.cer");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(certificate);
    // Flushes the certificate to disk before the listing reads the folder.
    file.close();

    QString text = "|CSP";
    const Stores stores = owned(CertStoreFactory::getUsableStores(text));
    QCOMPARE(stores.size(), size_t(1));
    const QList<Pkcs11CertContainer> containers = stores[0]->getContainers();
    QCOMPARE(containers.size(), 1);
    QCOMPARE(containers[0].getCertificates().size(), 1);
    QCOMPARE(containers[0].getCertificates()[0].derData(), certificate);
}

// A class with Q_OBJECT defined in a .cpp file needs its generated moc code included after the
// class, or the program does not link.
QTEST_MAIN(CertStoresTest)
#include "tst_certstores.moc"
