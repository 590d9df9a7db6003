/*
 * Runs whole signing batches through Penvora2 and counts what they cost the user: PIN forms, token
 * logins and message boxes. Set-up puts two RSA keys with certificates on one token, the second
 * key asking for the PIN at each signature, and opens the log that logins are counted from. Each
 * data row then empties the log, starts a session against the scripted server, and leaves the
 * dialogs to timers that choose the certificate, type the PIN and close the boxes. These helpers
 * have to be running before Sign is clicked. Afterwards the recorded requests, the log and the
 * saved configurations are compared with the row.
 */
#include "api/penvora2.h"
#include "core/cowner.h"
#include "core/logger.h"
#include "protocol/configuration.h"
#include "protocol/penvoraproperties.h"
#include "core/pkcs11certstore.h"
#include "tests/api/apitestsupport.h"
#include "tests/protocol/scriptedserver.h"
#include "tests/support/devpki.h"
#include "tests/support/softhsmtoken.h"
#include "tests/ui/dialogtestsupport.h"
#include "ui/certdialog.h"
#include "ui/msgbox.h"
#include "ui/pinform.h"
#include "ui/waitdialog.h"
#include "ui/widgets/customcombobox.h"

#include <QBuffer>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

using testsupport::SoftHsmToken;

namespace {

// Pads the number with zeros to three digits: 7 gives doc-007 and 200 gives doc-200.
QString docId(int index)
{
    return QStringLiteral("doc-%1").arg(index, 3, 10, QLatin1Char('0'));
}

// What the server holds of a document and signs the digest of.
QByteArray contentOf(const QString& id)
{
    return QByteArrayLiteral("Content of document ") + id.toUtf8();
}

// Numbers the documents from 1, as the test does when it builds the list of ids it expects: a
// count of 2 gives doc-001 and doc-002.
QString documentList(int count)
{
    QJsonArray docs;
    for (int i = 1; i <= count; ++i)
        docs.append(QJsonObject{{"docId", docId(i)}, {"docName", docId(i) + ".pdf"}, {"viewable", true}});
    return QString::fromUtf8(QJsonDocument(docs).toJson(QJsonDocument::Compact));
}

// A blank page as a server renders one, sent as PNG.
QByteArray pagePng(const QString&, int)
{
    // Both parameters are ignored, so every page of every document looks the same.
    QImage image(210, 297, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Text that is no JSON array gives an empty list, which the caller's check for exactly one id then
// reports.
QStringList idsOf(const QString& json)
{
    QStringList ids;
    for (const QJsonValue& value : QJsonDocument::fromJson(json.toUtf8()).array())
        ids << value.toString();
    return ids;
}

// The OpenSSL verdict on a hexadecimal RSA PKCS #1 v1.5 SHA-256 signature of content by the certificate's key.
bool verifies(const QString& hexSignature, const QByteArray& content, const QByteArray& certificateDer)
{
    // A pointer of its own, because d2i_X509 moves the one it is given past the bytes it has
    // parsed.
    const auto* der = reinterpret_cast<const unsigned char*>(certificateDer.constData());
    const X509Ptr certificate(d2i_X509(nullptr, &der, static_cast<long>(certificateDer.size())));
    // A certificate that cannot be parsed leaves the key null, and the chain below then returns
    // false before OpenSSL gets to use it. A common name missing from _certificates ends here too,
    // as its value is an empty array.
    const EvpPkeyPtr key(certificate ? X509_get_pubkey(certificate.get()) : nullptr);
    const EvpMdCtxPtr context(EVP_MD_CTX_new());
    const QByteArray signature = QByteArray::fromHex(hexSignature.toLatin1());
    // EVP_DigestVerify hashes the content itself, so it takes the document's bytes and not the
    // digest that the server handed out. Only 1 means a match: 0 is a wrong signature and a
    // negative value an error, hence the comparison.
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1
           && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                               static_cast<size_t>(signature.size()),
                               reinterpret_cast<const unsigned char*>(content.constData()),
                               static_cast<size_t>(content.size()))
                  == 1;
}

// A picture for the eye: nothing is compared.
void saveShot(QWidget* widget, const QString& name)
{
    const QString dir = qEnvironmentVariable("PENVORA_SCREENSHOT_DIR");
    // Without the variable no picture is written and the test runs on as usual.
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // The row's tag keeps the pictures of different rows apart: "user PIN once" with user-pin-form
    // becomes user-PIN-once-user-pin-form.png.
    const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    widget->grab().save(dir + QLatin1Char('/') + row + QLatin1Char('-') + name + QStringLiteral(".png"));
}

// Types the PIN into every PIN form that opens while it lives, as the user would, ticks the save-PIN box
// where the form shows one as told, and counts the forms of each kind.
class PinTyper
{
public:
    // Polls every 10 ms instead of waiting for one form, since a row may open several, up to six
    // when the signature PIN is not kept.
    PinTyper(const QString& pin, bool tickSaveBox)
    {
        QObject::connect(&_timer, &QTimer::timeout, [this, pin, tickSaveBox] {
            PinForm* form = dialogtest::openModal<PinForm>();
            // A form is handled once: it has to be the current instance, already visible, and not
            // the one that was filled in last.
            if (!form || form != PinForm::_instance || !form->isVisible() || form == _last)
                return;
            // Remembered before the typing, so a tick that comes while this form is still closing
            // does not type into it again.
            _last = form;
            QTest::keyClicks(form->findChild<QLineEdit*>("lePin"), pin);
            auto* save = form->findChild<QCheckBox*>("chbSavePIN");
            // The visible save-PIN box is what tells a signature PIN form from a user PIN form
            // here; the counts that the rows expect rest on it.
            if (save->isVisible()) {
                save->setChecked(tickSaveBox);
                // Only the first form of each kind is pictured, while every one is counted.
                if (++contextForms == 1)
                    saveShot(form, QStringLiteral("context-pin-form"));
            } else if (++userForms == 1) {
                saveShot(form, QStringLiteral("user-pin-form"));
            }
            // Clicked last, when the PIN and the tick are both in place.
            QTest::mouseClick(form->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        });
        // The timer is a member, so the typing ends when the object goes out of scope.
        _timer.start(10);
    }
    int userForms = 0;
    int contextForms = 0;

private:
    QTimer _timer;
    // Becomes null when the form is deleted, so a later form created at the same address still
    // counts as new.
    QPointer<PinForm> _last;
};

// The certificate row whose main line is the common name, or -1.
int rowOf(CertDialog& dialog, const QString& commonName)
{
    auto* certs = dialog.findChild<CustomComboBox*>("cmbCert");
    // The whole first part of the item text has to match: "Batch signer" is also the beginning of
    // "Batch signer with signature PIN", and a prefix match could pick the wrong key.
    for (int i = 0; i < certs->count(); ++i)
        if (certs->itemText(i).section(CustomComboBox::separator, 0, 0) == commonName)
            return i;
    return -1;
}

// The user picks the only store, then the certificate of the given name once it is listed, and confirms.
void whenCertDialogOpensChoose(const QString& commonName)
{
    // Has to be called before the click on Sign. It works in two stages: the first waits for the
    // dialog and picks the store, the second waits until the certificates of that store are
    // listed.
    dialogtest::whenReady([] { return dialogtest::openModal<CertDialog>() != nullptr; },
                          [commonName] {
                              auto* dialog = dialogtest::openModal<CertDialog>();
                              auto* stores = dialog->findChild<CustomComboBox*>("cmbStore");
                              // A dialog that already has a store is left as it is. Otherwise the
                              // activated signal is emitted by hand after the index is set, to
                              // stand for the user's choice.
                              if (!dialog->getCertStore()) {
                                  stores->setCurrentIndex(0);
                                  emit stores->activated(0);
                              }
                              // Looks the dialog up again at each poll instead of keeping the
                              // pointer, so a dialog that has closed meanwhile gives false. The
                              // wanted row has to be there and no wait dialog may be left.
                              const auto listed = [commonName] {
                                  auto* open = dialogtest::openModal<CertDialog>();
                                  if (!open || !open->getCertStore() || !WaitDialog::_waitDialogInstances.isEmpty())
                                      return false;
                                  return rowOf(*open, commonName) >= 0;
                              };
                              dialogtest::whenReady(listed, [commonName] {
                                  auto* open = dialogtest::openModal<CertDialog>();
                                  open->findChild<CustomComboBox*>("cmbCert")->setCurrentIndex(
                                      rowOf(*open, commonName));
                                  QTest::mouseClick(open->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
                              });
                          });
}

// "C_Login" calls of the call log by user type: its input lines name the type.
int loginsOf(const QStringList& lines, const char* userType)
{
    // A line counts once at most, so the result is the number of matching log lines since the log
    // was last emptied.
    int count = 0;
    for (const QString& line : lines)
        count += line.contains(QStringLiteral(" userType: ") + QLatin1String(userType)) ? 1 : 0;
    return count;
}

}

// A signing host runs a generation-2 batch of 200 documents: the page's server is played by the scripted
// server (its answers signed with the development PKI), the token is a private SoftHSM2 copy, and the
// PIN is typed into the real PIN form. The library logs into a real log file, call log included.
class BatchSigningTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void onePromptForWholeBatch_data();
    void onePromptForWholeBatch();

private:
    // An end-entity certificate issued by the test CA over the public key, put on the token under the id.
    bool addCertificate(const QString& publicKeyPem, const QString& commonName, const char* id);
    bool run(const QStringList& arguments);
    void closeBoxes();

    // Created once in initTestCase and shared by all rows, so keys and certificates are written to
    // it a single time.
    std::unique_ptr<SoftHsmToken> _token;
    // Working directory of every openssl call, which is why the file names in their arguments can
    // be relative.
    QTemporaryDir _dir;
    QTemporaryDir _home;
    // DER certificates by common name, kept for checking the signatures without asking the token.
    QHash<QString, QByteArray> _certificates;
    // Texts of the message boxes closed during the current row; each row starts with an empty
    // list.
    QStringList _boxes;
    QTimer _boxCloser;
};

// False when openssl does not start, does not end within 60 seconds or returns a non-zero exit
// code.
bool BatchSigningTest::run(const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(_dir.path());
    process.start("openssl", arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// A certificate request has to be signed with a private key, so a throwaway one is made for it;
// -force_pubkey then puts the given public key into the certificate instead. The id has to be the
// one the private key has on the token, as it ties the two together. Returns false at the first
// step that fails.
bool BatchSigningTest::addCertificate(const QString& publicKeyPem, const QString& commonName, const char* id)
{
    // An absolute path, because pkcs11Tool gets it too and is told nothing of _dir.
    const QString der = _dir.filePath(QLatin1String(id) + ".der");
    if (!run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "throwaway.key", "-subj", "/CN=" + commonName,
              "-out", "ee.csr"})
        || !run({"x509", "-req", "-in", "ee.csr", "-force_pubkey", publicKeyPem, "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-days", "30", "-extfile", "ee.ext", "-outform", "DER", "-out", der}))
        return false;
    QFile file(der);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    _certificates.insert(commonName, file.readAll());
    // A null result of the tool counts as failure.
    return !_token
                ->pkcs11Tool({"--token-label", "Penvora Test", "--login", "--pin", QString::fromLatin1(_token->pin()),
                              "--write-object", der, "--type", "cert", "--id", QLatin1String(id), "--label",
                              commonName})
                .isNull();
}

void BatchSigningTest::initTestCase()
{
    // A skip in initTestCase leaves out all test functions, not only the set-up.
    if (!devpki::available())
        QSKIP("this build names its own trust anchors; the tests need the development PKI");
    _token = std::make_unique<SoftHsmToken>();
    QVERIFY(_token->isValid());
    QFile extensions(_dir.filePath("ee.ext"));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    // Has to be on disk before the first addCertificate, which passes it to openssl for each
    // certificate.
    extensions.write("basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, nonRepudiation\n");
    extensions.close();
    // The CA's key and certificate stay in the directory, as both addCertificate calls below sign
    // with them.
    QVERIFY(run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-subj", "/CN=Batch Test CA",
                 "-days", "30", "-out", "ca.pem"}));
    // The fixture's RSA key, usable after the user login alone.
    QVERIFY(addCertificate(SoftHsmToken::fixtureFile("rsa.pub.pem"), "Batch signer", "01"));
    // A key that demands the PIN again after every C_SignInit.
    QVERIFY(run({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "always.key"}));
    // The token tool is given the private key as unencrypted PKCS #8 in DER form.
    QVERIFY(run({"pkcs8", "-topk8", "-nocrypt", "-in", "always.key", "-outform", "DER", "-out", "always.key.der"}));
    QVERIFY(run({"pkey", "-in", "always.key", "-pubout", "-out", "always.pub.pem"}));
    // The id 05 is used again for the certificate below, and --always-auth is what makes this key
    // differ from the first.
    QVERIFY(!_token
                 ->pkcs11Tool({"--token-label", "Penvora Test", "--login", "--pin", QString::fromLatin1(_token->pin()),
                               "--write-object", _dir.filePath("always.key.der"), "--type", "privkey", "--id", "05",
                               "--label", "always", "--usage-sign", "--always-auth"})
                 .isNull());
    // From here on only the token holds the private key; the public half stays for the
    // certificate.
    QFile::remove(_dir.filePath("always.key"));
    QFile::remove(_dir.filePath("always.key.der"));
    QVERIFY(addCertificate(_dir.filePath("always.pub.pem"), "Batch signer with signature PIN", "05"));
    // Asks the token itself whether the attribute was stored: without it the signature PIN rows
    // would run on an ordinary key.
    QVERIFY(_token
                ->pkcs11Tool({"--token-label", "Penvora Test", "--login", "--pin", QString::fromLatin1(_token->pin()),
                              "--list-objects", "--type", "privkey"})
                .contains("always authenticate"));

    // Logging on, as a user switches it on: the log file exists.
    qputenv("XDG_DATA_HOME", _home.path().toUtf8());
    // XDG_DATA_HOME is set before this call, so that a data path derived from it already lies in
    // the temporary directory.
    Logger::registerHandler(QStringLiteral("BatchSigningLog.txt"));
    QVERIFY(QDir().mkpath(Logger::getLogFileDir()));
    QFile log(Logger::_logFileFullPath);
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.close();
    QVERIFY(Logger::isEnabled());

    // Runs through all rows, so a box that opens at any moment is answered and cannot hold up a
    // batch.
    connect(&_boxCloser, &QTimer::timeout, this, &BatchSigningTest::closeBoxes);
    _boxCloser.start(10);
}

void BatchSigningTest::cleanupTestCase()
{
    // The logger is detached while the temporary directories still exist; they go with the test
    // object.
    Logger::unregisterHandler();
}

// Handles one box per tick, the last in the list, and waits until it is visible.
void BatchSigningTest::closeBoxes()
{
    if (MsgBox::_msgBoxInstances.isEmpty())
        return;
    MsgBox* box = MsgBox::_msgBoxInstances.last();
    if (!box->isVisible())
        return;
    // Read before the click, since the click may end the box.
    _boxes << box->findChild<QLabel*>("lblInfo")->text();
    box->findChild<QPushButton*>("btnOK")->click();
}

void BatchSigningTest::onePromptForWholeBatch_data()
{
    // The first four columns are what a row sets up, the other five what it expects.
    QTest::addColumn<int>("documents");
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<bool>("showPinForm");
    QTest::addColumn<bool>("tickSaveBox");
    QTest::addColumn<int>("userForms");
    QTest::addColumn<int>("contextForms");
    QTest::addColumn<int>("userLogins");
    QTest::addColumn<int>("contextLogins");
    QTest::addColumn<bool>("savePinAtEnd");
    // clang-format off
    QTest::newRow("user PIN once") << 200 << "Batch signer" << false << true << 1 << 0 << 1 << 0 << false;
    // The only row that shows the PIN form at the listing: two forms and two logins, and none
    // after that for its 20 documents.
    QTest::newRow("user PIN at the listing, once per token of the store") << 20 << "Batch signer" << true << true << 2 << 0 << 2 << 0 << false;
    // The key still demands a login for each of the 200 signatures, but the PIN is typed for the
    // first one only and the kept PIN serves the other 199.
    QTest::newRow("signature PIN kept for the batch") << 200 << "Batch signer with signature PIN" << false << true << 1 << 1 << 1 << 200 << true;
    // With the box left unticked each of the five documents asks again: five signature PIN forms
    // and five logins, after the one user PIN.
    QTest::newRow("signature PIN not kept") << 5 << "Batch signer with signature PIN" << false << false << 1 << 5 << 1 << 5 << false;
    // clang-format on
}

void BatchSigningTest::onePromptForWholeBatch()
{
    QFETCH(int, documents);
    QFETCH(QString, certificate);
    QFETCH(bool, showPinForm);
    QFETCH(bool, tickSaveBox);
    QFETCH(int, userForms);
    QFETCH(int, contextForms);
    QFETCH(int, userLogins);
    QFETCH(int, contextLogins);
    QFETCH(bool, savePinAtEnd);
    _boxes.clear();
    QFile log(Logger::_logFileFullPath);
    // Truncated because the logins are counted over the whole file; lines of an earlier row would
    // be added in.
    QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
    log.close();

    auto api = std::make_unique<Penvora2>();
    QStringList configurations;
    QList<bool> storeSavePinOptions;
    QList<bool> finished;
    connect(api.get(), qOverload<>(&Penvora2::loadConfigurationEvent), this, [] { return QString(); });
    connect(api.get(), qOverload<QString>(&Penvora2::saveConfigurationEvent), this, [&](const QString& data) {
        configurations << data;
        // Read at the moment of each save, so this list runs parallel to the configurations.
        storeSavePinOptions << PenvoraProperties::instance()->getSigningCertificateStores().first()->getSavePinOption();
        return true;
    });
    connect(api.get(), &Penvora2::signingProcessFinishedEvent, this, [&](bool ok) { finished << ok; });
    Penvora2* host = api.get();
    // Declared after the API object and therefore destroyed before it.
    ScriptedServer server(host, 2, apitest::answersThrough(host));
    // The same id is passed to signDocument below.
    server.sessionId = QStringLiteral("batch-session");
    server.pageData = pagePng;
    // Every SignInit answer asks for the signature of the SHA-256 digest of its document.
    std::function<void(ScriptedAnswer&)> digestToSign = [&](ScriptedAnswer& answer) {
        if (answer.root == QLatin1String("SignInitResponse")) {
            const QByteArray digest =
                QCryptographicHash::hash(contentOf(answer.provingData.first().docId), QCryptographicHash::Sha256);
            // The OID is that of SHA-256, in keeping with the digest above and with EVP_sha256 in
            // verifies.
            answer.body = QStringLiteral("<SignInitOutput><DataToSign>%1</DataToSign><SignatureAlgorithmOID>"
                                         "2.16.840.1.101.3.4.2.1</SignatureAlgorithmOID></SignInitOutput>")
                              .arg(QString::fromLatin1(digest.toHex()));
        }
        // Applies to one answer only, so the function puts itself in place for the next one, also
        // after answers it leaves unchanged.
        server.tamperNext(digestToSign);
    };
    server.tamperNext(digestToSign);

    QJsonObject properties{{"CertStores", QJsonArray{QJsonObject{{"Name", "SoftHSM"},
                                                                 {"Value", SoftHsmToken::modulePath()},
                                                                 {"Architecture", "both"},
                                                                 {"ShowPinForm", showPinForm},
                                                                 {"Pin1Name", "User PIN"},
                                                                 {"Pin2Name", "Signature PIN"}}}},
                           {"ResponseSigningCertificate", apitest::responseCertificate()}};
    QString json = QString::fromUtf8(QJsonDocument(properties).toJson(QJsonDocument::Compact));
    api->setProperty(json);
    QString session = server.sessionId;
    QString docs = documentList(documents);
    QString type = QStringLiteral("batch");
    QString selected = docId(1);
    api->signDocument(session, docs, type, selected);
    // Sign can only be clicked once the window is there and nothing is loading any more.
    QTRY_VERIFY(WaitDialog::_waitDialogInstances.isEmpty() && apitest::shownWindow());

    // Lives to the end of the function, as its counts are read after the batch.
    PinTyper typer(QString::fromLatin1(_token->pin()), tickSaveBox);
    whenCertDialogOpensChoose(certificate);
    QTest::mouseClick(apitest::shownWindow()->findChild<QPushButton*>("btnSign"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 240000);
    // Exactly one end, and a successful one: a second signal fails as well. The box texts are
    // printed because they tell what went wrong.
    QVERIFY2(finished == QList<bool>{true}, qPrintable(_boxes.join(QLatin1Char('|'))));

    QStringList progress;
    QStringList signedIds;
    for (const ScriptedServer::Request& request : server.requests) {
        if (request.signal == QLatin1String("signedDocumentProgressEvent"))
            progress << request.arguments.at(1).toString();
        if (request.signal != QLatin1String("needSignFinishEvent"))
            continue;
        const QStringList ids = idsOf(request.arguments.at(1).toString());
        // Even in a batch each signature is delivered on its own.
        QCOMPARE(ids.size(), 1);
        signedIds << ids.first();
        // Checked against the content of the very document named in the request, so signatures
        // swapped between two documents would fail.
        QVERIFY2(verifies(request.arguments.at(2).toString(), contentOf(ids.first()), _certificates.value(certificate)),
                 qPrintable(ids.first()));
    }
    QStringList all;
    for (int i = 1; i <= documents; ++i)
        all << docId(i);
    // Comparing whole lists also catches a wrong order, a missing document and one signed twice.
    QCOMPARE(signedIds, all);
    QCOMPARE(progress, all);
    // One box for the whole batch, not one per document.
    QCOMPARE(_boxes, QStringList{QCoreApplication::translate("QObject", "SigningSuccessfulDialogTextMultiDoc")});

    QCOMPARE(typer.userForms, userForms);
    QCOMPARE(typer.contextForms, contextForms);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(loginsOf(lines, "1 (CKU_USER)"), userLogins);
    QCOMPARE(loginsOf(lines, "2 (CKU_CONTEXT_SPECIFIC)"), contextLogins);
    const QByteArray pin = _token->pin();
    for (const QString& line : lines)
        QVERIFY2(!line.contains(QString::fromLatin1(pin)), qPrintable(line));

    // Sent when the certificate was confirmed and at the end, with the save-PIN choice and never the PIN.
    QCOMPARE(configurations.size(), 2);
    // The configuration travels as Base64, where the PIN would not show as plain text, so it is
    // decoded before the search.
    for (const QString& data : configurations)
        QVERIFY(!QByteArray::fromBase64(data.toLatin1()).contains(pin));
    const Configuration last =
        Configuration::deserialize(QString::fromUtf8(QByteArray::fromBase64(configurations.last().toLatin1())));
    // False in the first row although the typer was told to tick: no signature PIN form appeared,
    // so there was no box to tick.
    QCOMPARE(last.savePinOption, savePinAtEnd);
    QCOMPARE(storeSavePinOptions.last(), savePinAtEnd);
    // The API object still exists here, so the window has to be gone through the end of the
    // session and not through its destructor.
    QCOMPARE(apitest::windowsLeft(), 0);
}

// The class is declared in a source file, so its generated meta-object code has to be included
// below.
QTEST_MAIN(BatchSigningTest)
#include "tst_batchsigning.moc"
