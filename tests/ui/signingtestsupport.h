#pragma once

#include "core/x509certificate2ultra.h"
#include "tests/support/fakecommunicationmanager.h"
#include "tests/support/softhsmtoken.h"
#include "tests/ui/certdialogtestsupport.h"
#include "tests/ui/dialogtestsupport.h"
#include "tests/ui/mainwindowtestsupport.h"
#include "tests/ui/pintestsupport.h"
#include "ui/closedialog.h"
#include "ui/waitdialog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

// What the tests of the signing flow share: the server's answers as the fake manager reads them, the
// signer certificate on the SoftHSM2 token, and the user's part in the certificate dialog.
namespace signingtest {

inline QString translated(const char* key)
{
    return QCoreApplication::translate("QObject", key);
}

// Three viewable documents; with `visible` the second asks for a visible signature.
inline QString threeDocuments(bool visible = false)
{
    QJsonArray docs;
    for (int i = 1; i <= 3; ++i)
        docs.append(QJsonObject{{"docId", QStringLiteral("doc-%1").arg(i)},
                                {"docName", QStringLiteral("Document %1.pdf").arg(i)},
                                {"viewable", true},
                                {"visibleSignature", visible && i == 2}});
    return QString::fromUtf8(QJsonDocument(docs).toJson(QJsonDocument::Compact));
}

inline QString answerRoot(const char* name, const QString& children)
{
    return QStringLiteral("<%1><Nonce>0f6a2c1e-3d4b-4c5d-8e9f-a0b1c2d3e4f5</Nonce><SessionId>s-1</SessionId>"
                          "<ProvingData><ProvingData><DocId>doc-1</DocId><HashOid>2.16.840.1.101.3.4.2.1</HashOid>"
                          "<HashValue>x</HashValue></ProvingData></ProvingData>%2</%1>")
        .arg(QLatin1String(name), children);
}

inline QByteArray pngBytes(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A page of a document as the server sends it, its image in PNG.
inline QString pageAnswer(const QByteArray& png, int number, const QString& docId)
{
    return answerRoot("GetDocumentPageResponse",
                      QStringLiteral("<Page><DocId>%3</DocId><Name>page %1</Name><Data>%2</Data></Page>"
                                     "<PageNumber>%1</PageNumber>")
                          .arg(number)
                          .arg(QString::fromLatin1(png.toBase64()), docId));
}

// What a server asks the token to sign for one document: the SHA-256 digest of its data.
inline QString signInitAnswer(const QByteArray& data, const QString& oid = QStringLiteral("2.16.840.1.101.3.4.2.1"))
{
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    return answerRoot("SignInitResponse", QStringLiteral("<SignInitOutput><DataToSign>%1</DataToSign>"
                                                         "<SignatureAlgorithmOID>%2</SignatureAlgorithmOID>"
                                                         "</SignInitOutput>")
                                              .arg(QString::fromLatin1(digest.toHex()), oid));
}

inline QString signFinishAnswer(const QString& signedDocId)
{
    return answerRoot(
        "SignFinishResponse",
        QStringLiteral("<SignedDocument><Document><DocId>%1</DocId></Document></SignedDocument>").arg(signedDocId));
}

inline QList<FakeCommunicationManager::Request> requestsOf(const FakeCommunicationManager* fake, RequestKind kind)
{
    QList<FakeCommunicationManager::Request> found;
    for (const auto& request : fake->requests)
        if (request.kind == kind)
            found.append(request);
    return found;
}

// One document's round: SignInit answered, the PIN typed when asked, SignFinish answered. The
// signature sent with SignFinish, or a null text when none came.
inline QString signRound(windowtest::Window& w, const QByteArray& data, const QString& signedDocId)
{
    const int finishes = requestsOf(w.fake, RequestKind::SignFinish).size();
    w->processSignInitResponse(signInitAnswer(data));
    if (!QTest::qWaitFor([&] { return requestsOf(w.fake, RequestKind::SignFinish).size() > finishes; }, 30000))
        return QString();
    const QString signature = requestsOf(w.fake, RequestKind::SignFinish).last().text;
    w->processSignFinishResponse(signFinishAnswer(signedDocId));
    return signature;
}

// The dialog offers end-entity certificates only: one issued by a test CA over the token's RSA key, as
// DER; empty when a step fails.
inline QByteArray signerCertificate()
{
    QTemporaryDir dir;
    const auto run = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start("openssl", arguments);
        return process.waitForFinished(60000) && process.exitCode() == 0;
    };
    QFile extensions(dir.filePath("ee.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return QByteArray();
    extensions.write("basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, nonRepudiation\n");
    extensions.close();
    const bool made =
        run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-subj", "/CN=Signing Test CA",
             "-days", "30", "-out", "ca.pem"})
        && run({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", "throwaway.key", "-subj",
                "/CN=Signing window test signer", "-out", "ee.csr"})
        && run({"x509", "-req", "-in", "ee.csr", "-force_pubkey", testsupport::SoftHsmToken::fixtureFile("rsa.pub.pem"),
                "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "30", "-extfile", "ee.ext", "-outform",
                "DER", "-out", "ee.der"});
    QFile der(dir.filePath("ee.der"));
    return made && der.open(QIODevice::ReadOnly) ? der.readAll() : QByteArray();
}

// Puts the signer certificate on the token, under the key's id. False when a step fails.
inline bool putSignerCertificate(const testsupport::SoftHsmToken& token)
{
    const QByteArray der = signerCertificate();
    QTemporaryDir dir;
    QFile file(dir.filePath("ee.der"));
    if (der.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(der) != der.size())
        return false;
    file.close();
    return !token
                .pkcs11Tool({"--token-label", "Penvora Test", "--login", "--pin", QString::fromLatin1(token.pin()),
                             "--write-object", file.fileName(), "--type", "cert", "--id", "01", "--label", "signer"})
                .isNull();
}

// openssl's verdict on a hexadecimal signature of data by the certificate's key.
inline bool opensslVerifies(const QString& hexSignature, const QByteArray& data,
                            const X509Certificate2Ultra& certificate)
{
    QTemporaryDir dir;
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(QLatin1String(name)));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    if (!write("cert.pem", certificate.toPem()) || !write("data.bin", data)
        || !write("sig.bin", QByteArray::fromHex(hexSignature.toLatin1())))
        return false;
    QProcess key;
    key.start("openssl", {"x509", "-in", dir.filePath("cert.pem"), "-pubkey", "-noout"});
    if (!key.waitForFinished(30000) || key.exitCode() != 0 || !write("pub.pem", key.readAllStandardOutput()))
        return false;
    QProcess verify;
    verify.start("openssl", {"dgst", "-sha256", "-verify", dir.filePath("pub.pem"), "-signature",
                             dir.filePath("sig.bin"), dir.filePath("data.bin")});
    return verify.waitForFinished(30000) && verify.exitCode() == 0;
}

inline bool certDialogListed()
{
    auto* dialog = dialogtest::openModal<CertDialog>();
    return dialog && dialog->isVisible() && dialog->getCertStore() && WaitDialog::_waitDialogInstances.isEmpty()
           && certtest::certBox(*dialog)->count() > 0;
}

// The user picks the store, then its first certificate once it is listed, and confirms; a store
// remembered from an earlier choice is already picked. `look` sees the listed dialog first.
inline void whenCertDialogOpensConfirm(std::function<void(CertDialog*)> look = {})
{
    dialogtest::whenReady([] { return dialogtest::openModal<CertDialog>() != nullptr; },
                          [look] {
                              auto* dialog = dialogtest::openModal<CertDialog>();
                              if (!dialog->getCertStore())
                                  certtest::activate(certtest::storeBox(*dialog), 0);
                              dialogtest::whenReady(certDialogListed, [look] {
                                  auto* listed = dialogtest::openModal<CertDialog>();
                                  certtest::certBox(*listed)->setCurrentIndex(0);
                                  if (look)
                                      look(listed);
                                  QTest::mouseClick(certtest::button(*listed, "btnOk"), Qt::LeftButton);
                              });
                          });
}

// The wait dialog's Cancel, when a wait dialog is open.
inline QPushButton* waitCancel()
{
    WaitDialog* dialog = WaitDialog::_waitDialogInstances.value(0);
    return dialog ? dialog->findChild<QPushButton*>(QStringLiteral("btnCancel")) : nullptr;
}

// Answers the close question once it is open, as the user does, and counts the questions asked.
inline void answerCloseQuestion(bool yes, int* asked)
{
    dialogtest::whenReady([] { return CloseDialog::_instance && CloseDialog::_instance->isVisible(); },
                          [yes, asked] {
                              ++*asked;
                              QTest::mouseClick(CloseDialog::_instance->findChild<QPushButton*>(
                                                    yes ? QStringLiteral("btnYes") : QStringLiteral("btnNo")),
                                                Qt::LeftButton);
                          });
}

// Types the PIN into every PIN form that opens while it lives, as the user would, keeps it for the
// batch when the form offers that, and counts the forms; `first` sees the first form before the PIN.
class PinTyper
{
public:
    explicit PinTyper(const QString& pin, std::function<void(PinForm*)> first = {})
    {
        QObject::connect(&_timer, &QTimer::timeout, [this, pin, first] {
            PinForm* form = dialogtest::openModal<PinForm>();
            if (!pintest::formOpen() || form == _last)
                return;
            _last = form;
            if (++prompts == 1 && first)
                first(form);
            QTest::keyClicks(form->findChild<QLineEdit*>("lePin"), pin);
            if (auto* save = form->findChild<QCheckBox*>("chbSavePIN"); save && save->isVisible())
                save->setChecked(true);
            pintest::closeForm(form, pintest::Close::Ok);
        });
        _timer.start(10);
    }
    int prompts = 0;

private:
    QTimer _timer;
    QPointer<PinForm> _last;
};

}
