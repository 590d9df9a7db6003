/*
 * Adds text forms, extension lookups and trust checks to Qt's certificate, crossing into OpenSSL
 * by way of DER. The member checks decode the certificate with toX509 and hand it to the static
 * overloads, which work on objects the caller owns. Both checks return nothing on success and
 * throw on failure, so a plain return is the only sign of acceptance. Policy and issuer are
 * checked separately: a caller that needs both has to call both.
 */
#include "core/x509certificate2ultra.h"

#include "core/appexception.h"
#include "core/opensslsupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QObject>
#include <QSslCertificateExtension>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// Joins the attributes as "CN=A, O=B" in the order given. An attribute with several values yields
// one pair for each value, and values are not escaped, so the text is for display and not for
// parsing back.
QString distinguishedName(const QList<QByteArray>& attributes,
                          const std::function<QStringList(const QByteArray&)>& values)
{
    QString text;
    for (const QByteArray& attribute : attributes) {
        for (const QString& value : values(attribute))
            text += QString::fromUtf8(attribute) + QLatin1Char('=') + value + QStringLiteral(", ");
    }
    // Drops the separator after the last pair; with no attributes the text is empty and chop
    // leaves it so.
    text.chop(2);
    return text;
}

QString firstOrUnknown(const QStringList& values)
{
    return values.isEmpty() ? QStringLiteral("Unknown") : values.first();
}

}

X509Certificate2Ultra::X509Certificate2Ultra() : QSslCertificate(QByteArray(), QSsl::Pem) { }

X509Certificate2Ultra::X509Certificate2Ultra(const QByteArray& data, QSsl::EncodingFormat format)
    : QSslCertificate(data, format)
{
}

X509Certificate2Ultra::X509Certificate2Ultra(QIODevice* device, QSsl::EncodingFormat format)
    : QSslCertificate(device, format)
{
}

X509Certificate2Ultra::X509Certificate2Ultra(const QSslCertificate& other) : QSslCertificate(other) { }

X509Certificate2Ultra X509Certificate2Ultra::fromX509(X509* certificate)
{
    // Because the pointer starts out null, i2d_X509 allocates the buffer itself. der takes it over
    // before the length is checked, so the early return does not lose it. A null input or a failed
    // encoding gives a null certificate.
    unsigned char* bytes = nullptr;
    const int length = certificate ? i2d_X509(certificate, &bytes) : 0;
    const OpensslBytesPtr der(bytes);
    if (length <= 0)
        return X509Certificate2Ultra();
    return X509Certificate2Ultra(QByteArray(reinterpret_cast<const char*>(der.get()), length), QSsl::Der);
}

X509* X509Certificate2Ultra::toX509() const
{
    const QByteArray der = derData();
    if (der.isEmpty())
        return nullptr;
    // d2i_X509 moves the pointer it is given past the bytes it reads, hence a separate p. The
    // bytes stay in der, which must live until the call returns.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    return d2i_X509(nullptr, &p, der.size());
}

QByteArray X509Certificate2Ultra::derData() const
{
    return toDer();
}

QString X509Certificate2Ultra::pemString() const
{
    return QString::fromUtf8(toPem());
}

bool X509Certificate2Ultra::isTimeValid() const
{
    if (isNull())
        return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Both bounds are strict, so the exact start and end instants count as outside the period.
    // Both sides are in UTC, which keeps the local time zone out of the comparison.
    return effectiveDate().toUTC() < now && now < expiryDate().toUTC();
}

bool X509Certificate2Ultra::equals(const QSslCertificate& other) const
{
    // Equality means the same SHA-1 fingerprint, the value that thumbprint() shows as upper-case
    // hex without separators.
    return digest(QCryptographicHash::Sha1) == other.digest(QCryptographicHash::Sha1);
}

QString X509Certificate2Ultra::thumbprint() const
{
    return QString::fromLatin1(digest(QCryptographicHash::Sha1).toHex().toUpper());
}

QString X509Certificate2Ultra::description() const
{
    // Qt gives the serial number as hex pairs with colons; "0a:1b" becomes "0A1B" here.
    const QString serial = QString::fromLatin1(serialNumber()).toUpper().remove(QLatin1Char(':'));
    return firstOrUnknown(subjectInfo(QSslCertificate::CommonName)) + QStringLiteral(" - ")
           + firstOrUnknown(issuerInfo(QSslCertificate::CommonName)) + QStringLiteral(" - ") + serial;
}

bool X509Certificate2Ultra::isQualified() const
{
    // Only the presence of the qcStatements extension is tested; the statements inside it are not
    // read.
    const QList<QSslCertificateExtension> all = extensions();
    return std::any_of(all.cbegin(), all.cend(), [](const QSslCertificateExtension& extension) {
        return extension.oid() == QLatin1String("1.3.6.1.5.5.7.1.3");
    });
}

QVariant X509Certificate2Ultra::basicConstraints() const
{
    for (const QSslCertificateExtension& extension : extensions()) {
        if (extension.oid() == QLatin1String("2.5.29.19"))
            return extension.value();
    }
    // An invalid QVariant tells callers that the extension is absent; isCA relies on this.
    return QVariant();
}

bool X509Certificate2Ultra::isCA() const
{
    const QVariant constraints = basicConstraints();
    if (constraints.isNull())
        return false;
    // Qt decodes this extension into a map with the key "ca". A value that is no map converts to
    // an empty one, so the answer is then false.
    const QVariantMap map = constraints.toMap();
    return map.contains(QStringLiteral("ca")) && map.value(QStringLiteral("ca")).toBool();
}

QString X509Certificate2Ultra::subjectDistinguishedName() const
{
    return distinguishedName(subjectInfoAttributes(),
                             [this](const QByteArray& attribute) { return subjectInfo(attribute); });
}

QString X509Certificate2Ultra::issuerDistinguishedName() const
{
    return distinguishedName(issuerInfoAttributes(),
                             [this](const QByteArray& attribute) { return issuerInfo(attribute); });
}

QString X509Certificate2Ultra::readOid(ASN1_OBJECT* object)
{
    char buffer[2048];
    std::memset(buffer, 0, sizeof(buffer));
    // The last argument forces the dotted number even for an OID that OpenSSL knows by name;
    // verifyCustomPolicy compares this text with a dotted OID. The size passed is one less than
    // the buffer, so the zeroed last byte always ends the string.
    if (OBJ_obj2txt(buffer, sizeof(buffer) - 1, object, 1) < 0)
        throw technicalFailure("Unable to convert OID to string", PENVORA_SITE);
    return QString::fromUtf8(buffer);
}

void X509Certificate2Ultra::verifyCustomPolicy(QString policyOid)
{
    // A failed decoding needs no check here, since the static overload throws on null.
    const X509Ptr certificate(toX509());
    verifyCustomPolicy(certificate.get(), policyOid);
}

void X509Certificate2Ultra::verifyCustomPolicy(X509* certificate, const QString& policyOid)
{
    if (!certificate)
        throw technicalFailure("Unable to load X509 certificate", PENVORA_SITE);
    // The search starts after the position given, so -1 includes the first extension, and a
    // negative result means none was found.
    const int index = X509_get_ext_by_NID(certificate, NID_certificate_policies, -1);
    if (index < 0)
        throw technicalFailure("Certificate does not contain 509v3 Certificate Policies extension", PENVORA_SITE);
    X509_EXTENSION* extension = X509_get_ext(certificate, index);
    if (!extension)
        throw technicalFailure("Unable to get 509v3 Certificate Policies extension", PENVORA_SITE);
    const ASN1_OCTET_STRING* content = X509_EXTENSION_get_data(extension);
    const unsigned char* data = content ? ASN1_STRING_get0_data(content) : nullptr;
    if (!data || ASN1_STRING_length(content) <= 0)
        throw technicalFailure("Unable to get content of 509v3 Certificate Policies extension", PENVORA_SITE);
    // The parser moves data forward, not the extension's own pointer; the extension keeps its
    // content, while policies is a new object held here.
    const PoliciesPtr policies(d2i_CERTIFICATEPOLICIES(nullptr, &data, ASN1_STRING_length(content)));
    if (!policies)
        throw technicalFailure("Unable to parse 509v3 Certificate Policies extension", PENVORA_SITE);
    // One matching policy is enough. The comparison is on the exact text, so anyPolicy
    // (2.5.29.32.0) in the certificate does not stand for other policies.
    for (int i = 0; i < sk_POLICYINFO_num(policies.get()); ++i) {
        if (readOid(sk_POLICYINFO_value(policies.get(), i)->policyid) == policyOid)
            return;
    }
    throw AppException(QObject::tr("ResponseCertPolicyMissing"), PENVORA_SITE, QString());
}

void X509Certificate2Ultra::verifyIssuer(const QList<X509Certificate2Ultra>& chain)
{
    const X509Ptr certificate(toX509());
    const X509Ptr anchor(chain.isEmpty() ? nullptr : chain.first().toX509());
    const X509StackPtr intermediates = intermediatesOf(chain);
    // An empty chain leaves the anchor null and ends here, with the same error as an anchor or
    // certificate that does not decode.
    if (!anchor || !certificate)
        throw AppException(QObject::tr("InvalidCertificate"), PENVORA_SITE, QString());
    const X509StorePtr store = anchorStoreOf(anchor.get());
    verifyIssuer(certificate.get(), store.get(), intermediates.get());
}

void X509Certificate2Ultra::verifyIssuer(X509* certificate, X509_STORE* anchorStore, STACK_OF(X509) * intermediates)
{
    const X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context)
        throw technicalFailure("Unable to create context for root store", PENVORA_SITE);
    // The context only refers to the store, the certificate and the intermediates, so all three
    // must outlive it. The intermediates are merely candidates for building the path; trust comes
    // from the store.
    if (X509_STORE_CTX_init(context.get(), anchorStore, certificate, intermediates) != 1)
        throw technicalFailure("Unable to intialize context for root store", PENVORA_SITE);
    // Deliberately no purpose and no policy flags: the policy is read from the extension by
    // verifyCustomPolicy, and the signer's key usages are not restricted here.
    if (X509_verify_cert(context.get()) != 1)
        throw AppException(QObject::tr("IssuerInvalid"), PENVORA_SITE, QString());
}
