/*
 * Drives CSR generation through a PIN prompt, once with the right PIN and once cancelled, and
 * checks the token afterwards. A test first scripts the TokenUser, then calls the generateCsr
 * helper, which runs the manager on a pool thread so that the form can be answered meanwhile. The
 * objects helper then logs in separately to list what was really created.
 */
#include "pkcs11/pkcs11manager.h"
#include "tests/core/tokenuser.h"
#include "tests/pkcs11/tokenrequests.h"
#include "tests/support/softhsmtoken.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using docs::Version;
using testsupport::SoftHsmToken;
namespace req = tokenrequests;

// Operations that ask for the PIN: the form is answered as a user would while the operation runs on a
// pool thread, and each prompt is announced on the manager's thread.
class TokenOperationsLoginTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void generateCsrWithPrivateKeyAfterLogin();
    void cancelledPinEndsOperationBeforeKeyGeneration();

private:
    QPair<QString, QString> generateCsr(const QString& label);
    QString objects() const;

    std::unique_ptr<SoftHsmToken> _softHsm;
    QString _serial;
    Pkcs11Manager _manager;
};

void TokenOperationsLoginTest::initTestCase()
{
    // The tests compare the translated form title, so the translation must be in place before a
    // form opens.
    QVERIFY(testsupport::installTranslation(QStringLiteral("Penvora_en")));
    _softHsm = std::make_unique<SoftHsmToken>();
    QVERIFY(_softHsm->isValid());
    const QString listing = QString::fromUtf8(_softHsm->pkcs11Tool({QStringLiteral("-L")}));
    // Finds the label line, then skips as few lines as possible to the next serial number, so the
    // serial of another token further down is not taken.
    const QRegularExpression serial(
        QStringLiteral("token label\\s*: Penvora Test\\n(?:.*\\n)*?\\s*serial num\\s*: (\\S+)"));
    _serial = serial.match(listing).captured(1);
    QVERIFY2(!_serial.isEmpty(), qPrintable(listing));
}

// Returns the error text and the XML answer. The private key is marked private, so its generation
// needs the login.
QPair<QString, QString> TokenOperationsLoginTest::generateCsr(const QString& label)
{
    req::Csr csr;
    csr.publicAttributes = req::boolean(CKA_TOKEN, true) + req::boolean(CKA_VERIFY, true)
                           + req::number(CKA_MODULUS_BITS, 2048) + req::text(CKA_LABEL, label);
    csr.privateAttributes = req::boolean(CKA_TOKEN, true) + req::boolean(CKA_PRIVATE, true)
                            + req::boolean(CKA_SIGN, true) + req::text(CKA_LABEL, label);
    csr.subjectHex = QStringLiteral("3017311530130603550403130c50656e766f7261204c6f67696e");
    const QString module = SoftHsmToken::modulePath();
    // The last argument of the library helper is set here to ask for the PIN form.
    auto data = req::record<GenerateCsrOperationData>(Version::V2026, req::library(Version::V2026, module, true),
                                                      req::generateCsr(Version::V2026, _serial, "Penvora Test", csr));
    // QVERIFY cannot be used in a function that returns a value, so a refused request is reported
    // as an error text.
    if (!data)
        return {QStringLiteral("request refused"), QString()};
    QPair<QString, QString> result;
    // The result is captured by reference and returned right after, which relies on onPoolThread
    // coming back only once the call is done.
    tokenuser::onPoolThread([&] { result = _manager.generateCsr(data->nonce, data.get(), module); });
    return result;
}

// Logs in because a private key is not listed without the PIN. Without this, the check for a
// cancelled key could miss one.
QString TokenOperationsLoginTest::objects() const
{
    return QString::fromUtf8(_softHsm->pkcs11Tool({QStringLiteral("--token-label"), QStringLiteral("Penvora Test"),
                                                   QStringLiteral("--login"), QStringLiteral("--pin"),
                                                   QString::fromLatin1(_softHsm->pin()), QStringLiteral("-O")}));
}

void TokenOperationsLoginTest::generateCsrWithPrivateKeyAfterLogin()
{
    tokenuser::TokenUser user;
    user.type(QString::fromLatin1(_softHsm->pin()));
    // The spy has to be connected before the operation starts, or the announcement could be
    // missed.
    QSignalSpy announced(&_manager, &Pkcs11Manager::pinRequestedSignal);
    const auto [error, xml] = generateCsr(QStringLiteral("logged-in key"));
    QVERIFY2(error.isNull(), qPrintable(error));
    QCOMPARE(req::schemaErrors(Version::V2026, xml), QString());
    QCOMPARE(user.forms, QStringList{QStringLiteral("form: Enter PIN")});
    // The signal arrives through the manager's thread and may come after the operation has ended,
    // so the event loop gets time to deliver it.
    QTRY_COMPARE(announced.size(), 1);
    QVERIFY(xml.contains(QLatin1String("-----BEGIN CERTIFICATE REQUEST-----")));
    QCOMPARE(objects().count(QLatin1String("logged-in key")), 2);
}

void TokenOperationsLoginTest::cancelledPinEndsOperationBeforeKeyGeneration()
{
    tokenuser::TokenUser user;
    user.cancel();
    const auto [error, xml] = generateCsr(QStringLiteral("cancelled key"));
    QCOMPARE(error, QObject::tr("OperationCanceled"));
    QVERIFY(xml.isNull());
    // One form shows that cancelling is final and the PIN is not asked for again.
    QCOMPARE(user.forms.size(), 1);
    QVERIFY(!objects().contains(QLatin1String("cancelled key")));
}

// The PIN form needs a full GUI application.
QTEST_MAIN(TokenOperationsLoginTest)
#include "tst_tokenoperationslogin.moc"
