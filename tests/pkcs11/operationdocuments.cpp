/*
 * Builds operation request and response documents as XML strings by joining fixed fragments. Small
 * builders make the token, attribute and library elements, the operation builders wrap these, and
 * request or response puts the result into an envelope whose namespace comes from ns. The same
 * Version has to be passed at each level, since it decides both the namespace and which elements
 * appear. Values are inserted as they stand, without XML escaping, so callers pass text that is
 * already valid markup content.
 */
#include "tests/pkcs11/operationdocuments.h"

#include "pkcs11/XmlParser/operationxmlnamespace.h"

#include <QtGlobal>

namespace docs {

QString ns(Version version)
{
    return version == Version::V2022 ? OperationXmlNamespace::version20221229()
                                     : OperationXmlNamespace::version20260204();
}

QString versionName(Version version)
{
    return version == Version::V2022 ? QStringLiteral("2022") : QStringLiteral("2026");
}

// Constant, so a default request and a response carry the same nonce and match each other.
QString nonce()
{
    return QStringLiteral("3f6c1d9e-7a2b-4c5d-9e8f-0a1b2c3d4e5f");
}

// Two locations with different architectures let a test see which one is picked. Only the 2026
// form has VendorExtensions, and it comes last, after AllowManualSelection.
QString library(Version version)
{
    return QStringLiteral("<Pkcs11Library><Locations>"
                          "<Location><Path>/opt/token/first.so</Path><Architecture>x64</Architecture></Location>"
                          "<Location><Path>/opt/token/second.so</Path><Architecture>both</Architecture></Location>"
                          "</Locations><Pin1Name>PIN</Pin1Name><Pin2Name>QPIN</Pin2Name>"
                          "<ShowPinForm>true</ShowPinForm><AllowManualSelection>false</AllowManualSelection>")
           + (version == Version::V2026 ? QStringLiteral("<VendorExtensions>Monet+ ProID+Q</VendorExtensions>")
                                        : QString())
           + QStringLiteral("</Pkcs11Library>");
}

// The 2022 form identifies a token by its serial number alone, so label is ignored there; the 2026
// form carries both.
QString token(Version version, const QString& serial, const QString& label)
{
    if (version == Version::V2022)
        return QStringLiteral("<TokenSerialNumber>%1</TokenSerialNumber>").arg(serial);
    return QStringLiteral("<TokenIdentification><SerialNumber>%1</SerialNumber><Label>%2</Label></TokenIdentification>")
        .arg(serial, label);
}

QString attribute(const QString& kind, const QString& type, const QString& value)
{
    // The placeholder %1 stands in both the opening and the closing tag, and one argument fills
    // both. The values are replaced in a single pass, so a "%2" inside a value stays as it is.
    return QStringLiteral("<%1><Attribute>%2</Attribute><Value>%3</Value></%1>").arg(kind, type, value);
}

QString getSlots()
{
    return QStringLiteral("<GetSlots/>");
}

QString getCertificates(Version version)
{
    return QStringLiteral("<GetCertificates>") + token(version) + QStringLiteral("</GetCertificates>");
}

// Holds one attribute of each of the five kinds, so a single document exercises every value
// format: number, boolean, string, hex bytes and UTC date-time.
QString createObject(Version version)
{
    return QStringLiteral("<CreateObject>") + token(version) + QStringLiteral("<ObjectAttributes>")
           + attribute(QStringLiteral("UnsignedLongAttribute"), QStringLiteral("0"), QStringLiteral("1"))
           + attribute(QStringLiteral("BoolAttribute"), QStringLiteral("1"), QStringLiteral("true"))
           + attribute(QStringLiteral("StringAttribute"), QStringLiteral("3"), QStringLiteral("Key label"))
           + attribute(QStringLiteral("ByteArrayAttribute"), QStringLiteral("17"), QStringLiteral("30030a0b0c"))
           + attribute(QStringLiteral("DateTimeAttribute"), QStringLiteral("272"),
                       QStringLiteral("2024-02-29T23:59:59Z"))
           + QStringLiteral("</ObjectAttributes></CreateObject>");
}

// Public and private key attributes go into separate lists, in the order mechanism, public,
// private, and the CSR fields follow.
QString generateCsr(Version version)
{
    return QStringLiteral("<GenerateCsr>") + token(version)
           + QStringLiteral("<GenerateKeyPairMechanism>0</GenerateKeyPairMechanism><PublicKeyAttributes>")
           + attribute(QStringLiteral("UnsignedLongAttribute"), QStringLiteral("289"), QStringLiteral("2048"))
           + attribute(QStringLiteral("BoolAttribute"), QStringLiteral("266"), QStringLiteral("true"))
           + QStringLiteral("</PublicKeyAttributes><PrivateKeyAttributes>")
           + attribute(QStringLiteral("BoolAttribute"), QStringLiteral("264"), QStringLiteral("true"))
           + attribute(QStringLiteral("BoolAttribute"), QStringLiteral("2"), QStringLiteral("true"))
           + attribute(QStringLiteral("ByteArrayAttribute"), QStringLiteral("258"), QStringLiteral("0102"))
           + QStringLiteral(
               "</PrivateKeyAttributes><CsrType>PKCS10</CsrType>"
               "<CsrSubject>3011310f300d06035504030c065369676e6572</CsrSubject>"
               "<CsrAttributes><KovData/><EnrollmentCspProvider>Provider</EnrollmentCspProvider></CsrAttributes>"
               "<CsrDigestMechanism>592</CsrDigestMechanism>"
               "<CsrSigningMechanism>1</CsrSigningMechanism></GenerateCsr>");
}

QString replaced(const QString& text, const QString& what, const QString& with)
{
    const qsizetype at = text.indexOf(what);
    // Stops the test program when the text is missing, since a replacement that changed nothing
    // would let a test pass on the unmodified document.
    if (at < 0)
        qFatal("fixture lacks %s", qPrintable(what));
    // Works on a copy and changes the first match only: in "abcabc", replacing "bc" with "X" finds
    // position 1 and gives "aXabc".
    QString out = text;
    return out.replace(at, what.size(), with);
}

// A null libraryElement or nonceText selects the default, while an empty but non-null string is
// inserted as it is, which lets a test send an empty nonce or leave out the library.
QString request(Version version, const QString& operation, const QString& libraryElement, const QString& nonceText)
{
    // The library element comes before the operation in the document, although the parameters are
    // in the other order.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PenvoraOperation xmlns=\"%1\"><Nonce>%2</Nonce>"
                          "<Pkcs11Operation>%3%4</Pkcs11Operation></PenvoraOperation>")
        .arg(ns(version), nonceText.isNull() ? nonce() : nonceText,
             libraryElement.isNull() ? library(version) : libraryElement, operation);
}

// Both return values are 0, and the slot and token details follow them. The 2026 form adds a
// TokenPlatform element, here without content.
QString slot(Version version)
{
    return QStringLiteral("<Slot><SlotId>1</SlotId><SlotInfoRv>0</SlotInfoRv>"
                          "<SlotInfo><Manufacturer>Maker</Manufacturer><Description>Reader</Description></SlotInfo>"
                          "<TokenInfoRv>0</TokenInfoRv><TokenInfo><Manufacturer>Maker</Manufacturer><Model>M1</Model>"
                          "<SerialNumber>0123</SerialNumber><Label>Token</Label>"
                          "<HasProtectedAuthPath>false</HasProtectedAuthPath></TokenInfo>")
           + (version == Version::V2026 ? QStringLiteral("<TokenPlatform></TokenPlatform>") : QString())
           + QStringLiteral("</Slot>");
}

QString response(Version version, const QString& operation)
{
    // The library path equals the first location that library() lists. The operation text is the
    // result part alone and lands right after that path.
    return QStringLiteral("<?xml version=\"1.0\"?><PenvoraOperation xmlns=\"%1\"><Nonce>%2</Nonce>"
                          "<Pkcs11OperationResponse><Pkcs11LibraryPath>/opt/token/first.so</Pkcs11LibraryPath>"
                          "%3</Pkcs11OperationResponse></PenvoraOperation>")
        .arg(ns(version), nonce(), operation);
}

}
