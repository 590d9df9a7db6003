/*
 * Builds request documents for a token chosen by the caller and runs them through the input
 * parser, so tests get the records that token operations work on. The attribute helpers feed
 * createObject and the lists in Csr; the operation text then goes with a library element into
 * record, which wraps it with docs::request and parses it. Use one Version throughout, as it
 * shapes the library, the token and the envelope. schemaErrors checks a finished document with the
 * external xmllint tool instead of the parser.
 */
#pragma once

#include "pkcs11/XmlParser/penvorapkcs11inputxmlparser.h"
#include "tests/pkcs11/operationdocuments.h"
#include "tests/support/testsupport.h"

#include <QProcess>
#include <QString>

#include <memory>

// Operation requests for a token of a given module, turned into the records the token operations take.
namespace tokenrequests {

using docs::Version;

// Names one module location for both architectures. The arg call binds to the first literal only,
// so vendorExtensions is filled in separately; for 2022 it is dropped without notice.
inline QString library(Version version, const QString& modulePath, bool showPinForm = false,
                       const QString& vendorExtensions = QString())
{
    return QStringLiteral("<Pkcs11Library><Locations><Location><Path>%1</Path><Architecture>both</Architecture>"
                          "</Location></Locations><Pin1Name>PIN</Pin1Name><Pin2Name>QPIN</Pin2Name>"
                          "<ShowPinForm>%2</ShowPinForm><AllowManualSelection>false</AllowManualSelection>")
               .arg(modulePath, showPinForm ? QStringLiteral("true") : QStringLiteral("false"))
           + (version == Version::V2026
                  ? QStringLiteral("<VendorExtensions>%1</VendorExtensions>").arg(vendorExtensions)
                  : QString())
           + QStringLiteral("</Pkcs11Library>");
}

inline QString getCertificates(Version version, const QString& serial, const QString& label)
{
    return QStringLiteral("<GetCertificates>") + docs::token(version, serial, label)
           + QStringLiteral("</GetCertificates>");
}

inline QString createObject(Version version, const QString& serial, const QString& label, const QString& attributes)
{
    return QStringLiteral("<CreateObject>") + docs::token(version, serial, label) + QStringLiteral("<ObjectAttributes>")
           + attributes + QStringLiteral("</ObjectAttributes></CreateObject>");
}

// The parts of a CSR request that tests vary. The attribute lists and the subject start empty, so
// a test sets those it needs; the mechanisms are decimal numbers held as text.
struct Csr
{
    QString keyPairMechanism = QStringLiteral("0");
    QString publicAttributes;
    QString privateAttributes;
    QString subjectHex;
    // The request records need a provider name.
    QString csrAttributes = QStringLiteral(
        "<CsrAttributes><EnrollmentCspProvider>Penvora test provider</EnrollmentCspProvider></CsrAttributes>");
    QString digestMechanism = QStringLiteral("592");
    QString signingMechanism = QStringLiteral("1");
};

inline QString generateCsr(Version version, const QString& serial, const QString& label, const Csr& csr)
{
    // The arg call applies to the last literal alone, so a percent sign in the token's serial or
    // label is left untouched. All seven values are filled in one pass, which also protects those
    // in csr.
    return QStringLiteral("<GenerateCsr>") + docs::token(version, serial, label)
           + QStringLiteral(
                 "<GenerateKeyPairMechanism>%1</GenerateKeyPairMechanism>"
                 "<PublicKeyAttributes>%2</PublicKeyAttributes><PrivateKeyAttributes>%3</PrivateKeyAttributes>"
                 "<CsrType>PKCS10</CsrType><CsrSubject>%4</CsrSubject>%5"
                 "<CsrDigestMechanism>%6</CsrDigestMechanism><CsrSigningMechanism>%7</CsrSigningMechanism>"
                 "</GenerateCsr>")
                 .arg(csr.keyPairMechanism, csr.publicAttributes, csr.privateAttributes, csr.subjectHex,
                      csr.csrAttributes, csr.digestMechanism, csr.signingMechanism);
}

// The type is written in decimal: 266 with true gives a BoolAttribute of type "266" and value
// "true", as in docs::generateCsr.
inline QString boolean(int type, bool value)
{
    return docs::attribute(QStringLiteral("BoolAttribute"), QString::number(type),
                           value ? QStringLiteral("true") : QStringLiteral("false"));
}

inline QString number(int type, quint32 value)
{
    return docs::attribute(QStringLiteral("UnsignedLongAttribute"), QString::number(type), QString::number(value));
}

inline QString text(int type, const QString& value)
{
    return docs::attribute(QStringLiteral("StringAttribute"), QString::number(type), value);
}

// The record of a request document of the given operation, as the request walk makes it; null on refusal.
template <typename T>
std::unique_ptr<PenvoraPkcs11OperationData<T>> record(Version version, const QString& libraryElement,
                                                      const QString& operation)
{
    // The result of parse is owned by the returned pointer. Only AppException counts as a refusal;
    // its details go out as a warning, which a live MessageCapture records, so a test can check
    // the reason as well as the null.
    try {
        return std::unique_ptr<PenvoraPkcs11OperationData<T>>(
            PenvoraPkcs11InputXmlParser<T>().parse(docs::request(version, operation, libraryElement)));
    } catch (const AppException& e) {
        qWarning().noquote() << e.getDetails(true);
        return nullptr;
    }
}

// What xmllint says against the built-in schema of the version: empty when the document is valid.
inline QString schemaErrors(Version version, const QString& document)
{
    const QString schema =
        testsupport::sourceDir()
        + (version == Version::V2022 ? QStringLiteral("/pkcs11/Schemas/PenvoraOperation-2022-12-29.xsd")
                                     : QStringLiteral("/pkcs11/Schemas/PenvoraOperation-2026-02-04.xsd"));
    QProcess xmllint;
    // Validation messages arrive on standard error, so both channels are merged and read as one
    // text.
    xmllint.setProcessChannelMode(QProcess::MergedChannels);
    xmllint.start(QStringLiteral("xmllint"),
                  {QStringLiteral("--noout"), QStringLiteral("--schema"), schema, QStringLiteral("-")});
    xmllint.write(document.toUtf8());
    // The final "-" makes xmllint read standard input, and closing the channel gives it the end of
    // the document; without that it would wait until the timeout.
    xmllint.closeWriteChannel();
    // Also taken when xmllint cannot be started, so a missing tool shows up as an error and not as
    // a valid document.
    if (!xmllint.waitForFinished(30000))
        return QStringLiteral("xmllint did not finish");
    const QString output = QString::fromUtf8(xmllint.readAll());
    // The exit code decides, not the output: whatever is printed with code 0 is dropped.
    return xmllint.exitCode() == 0 ? QString() : output;
}

}
