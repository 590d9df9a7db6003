/*
 * Decides whether a certificate is still good according to an OCSP response or a CRL, and reports
 * a refusal by throwing. isCertificateValid picks the path by the kind of data. Both paths first
 * prove who signed the data, then refuse weak algorithms, and only then read what it says about
 * the certificate. The chain must run from the root at its front to the direct issuer of the
 * certificate at its end. Failures raised as AppException are logged with their details and passed
 * on to the caller.
 */
#include "core/certificatevalidator.h"

#include "core/appexception.h"
#include "core/decodedcertificates.h"
#include "core/opensslsupport.h"
#include "core/weakalgorithms.h"

#include <QDateTime>
#include <QDebug>
#include <QLocale>

#include <openssl/ocsp.h>

namespace {

// OCSP responses may be an hour ahead of or behind our clock and at most a day old.
constexpr long ocspClockSkewSeconds = 3600;
// The age limit holds even when the response names a later next update. A response issued 25 hours
// ago is 90000 seconds old and is refused, while one dated 30 minutes ahead, 1800 seconds, still
// passes the skew.
constexpr long ocspMaximumAgeSeconds = 86400;

using IssuingDistPointPtr = COwner<ISSUING_DIST_POINT, ISSUING_DIST_POINT_free>;
using DistPointsPtr = COwner<CRL_DIST_POINTS, CRL_DIST_POINTS_free>;

// Returns the exception for the caller to throw. The site comes in as arguments so that
// PENVORA_SITE expands at the check that failed and not in this helper.
AppException weakSignature(const char* what, const QString& algorithm, QString file, unsigned long line,
                           QString function)
{
    return AppException(QStringLiteral("%1 uses a weak algorithm: %2").arg(QLatin1String(what), algorithm),
                        std::move(file), line, std::move(function), AppException::defaultGeneralMessage());
}

// Names the extension by its object identifier, so the log tells which one stopped the CRL. Used
// for extensions of the CRL itself and of its entries.
AppException unhandledCritical(X509_EXTENSION* extension, QString file, unsigned long line, QString function)
{
    return AppException(QStringLiteral("CRL has an unhandled critical extension: %1")
                            .arg(X509Certificate2Ultra::readOid(X509_EXTENSION_get_object(extension))),
                        std::move(file), line, std::move(function), AppException::defaultGeneralMessage());
}

// Extensions whose meaning the CRL check knows: the authority key identifier names the issuer's key,
// the distribution point and the delta indicator are judged on their own.
bool isHandledCrlExtension(int nid)
{
    return nid == NID_authority_key_identifier || nid == NID_issuing_distribution_point || nid == NID_delta_crl;
}

// A distribution point of the certificate, named by its full name, that the CRL's own names. A point
// served by another CRL issuer names no CRL of this issuer, and one that carries reasons gets a CRL
// for those reasons only: neither makes the CRL complete.
bool hasMatchingDistributionPoint(X509* certificate, const DIST_POINT_NAME* crlPoint)
{
    // Type 0 is a full name, a list of general names. The other form is relative to the issuer's
    // name and is not resolved here, so it counts as no match.
    if (crlPoint->type != 0)
        return false;
    const DistPointsPtr points(
        static_cast<CRL_DIST_POINTS*>(X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
    // A certificate without distribution points, or with ones that cannot be parsed, gives null
    // here and so matches nothing.
    for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
        if (point->CRLissuer || point->reasons || !point->distpoint || point->distpoint->type != 0)
            continue;
        // One name in common is enough. With names A and B in the certificate and B and C in the
        // CRL, the pair B and B decides.
        for (int j = 0; j < sk_GENERAL_NAME_num(point->distpoint->name.fullname); ++j) {
            for (int k = 0; k < sk_GENERAL_NAME_num(crlPoint->name.fullname); ++k) {
                if (GENERAL_NAME_cmp(sk_GENERAL_NAME_value(point->distpoint->name.fullname, j),
                                     sk_GENERAL_NAME_value(crlPoint->name.fullname, k))
                    == 0)
                    return true;
            }
        }
    }
    return false;
}

// What OCSP_basic_verify checks the responder's chain with: a store that holds the chain's root alone
// and refuses weak chains, and the chain's other certificates as untrusted ones. For a built-in group
// they are the ones prepared once; otherwise they are made here, failing as the steps say.
class OcspTrust
{
public:
    explicit OcspTrust(const QList<X509Certificate2Ultra>& chain)
        : _prepared(decodedcertificates::preparedGroupOf(chain))
    {
        if (_prepared) {
            // The duplicate is a new stack over the same certificates, without references of its
            // own, so the prepared group must outlive it. A group without intermediates leaves the
            // stack null, which OpenSSL takes as no extra certificates.
            _borrowedUntrusted.reset(_prepared->intermediates ? sk_X509_dup(_prepared->intermediates.get()) : nullptr);
            return;
        }
        // Intermediates go in as untrusted helpers only: they can link the responder to the root
        // but cannot end a chain themselves.
        _ownUntrusted = intermediatesOf(chain);
        const X509Ptr root(chain.isEmpty() ? nullptr : chain.first().toX509());
        if (!root)
            throw technicalFailure("Unable to parse root certificate", PENVORA_SITE);
        _ownStore = anchorStoreOf(root.get());
    }

    // Both accessors lend their pointer, so this object must live until OCSP_basic_verify has
    // returned.
    X509_STORE* store() const { return _prepared ? _prepared->anchorStore.get() : _ownStore.get(); }
    STACK_OF(X509) * untrusted() const { return _prepared ? _borrowedUntrusted.get() : _ownUntrusted.get(); }

private:
    // Selects the source for both accessors: when set, the store is the group's own and _ownStore
    // and _ownUntrusted stay empty.
    const decodedcertificates::PreparedGroup* _prepared;
    X509StorePtr _ownStore;
    X509StackPtr _ownUntrusted;
    X509RefStackPtr _borrowedUntrusted;
};

}

CertificateValidator::CertificateValidator() = default;

// Returning normally means that the certificate passed. There is no result to test, so a caller
// that swallows the exception loses the refusal.
void CertificateValidator::isCertificateValid(QPair<RevocationData, QByteArray>& revocationData,
                                              const X509Certificate2Ultra& certificate,
                                              const QList<X509Certificate2Ultra>& chain)
{
    switch (revocationData.first) {
    case RevocationData::OCSP:
        verifyCertWithOcsp(revocationData.second, certificate, chain);
        return;
    case RevocationData::CRL:
        verifyCertWithCrl(revocationData.second, certificate, chain);
        return;
    }
    // Reached only by a value outside the two cases, which must not pass as a valid certificate.
    throw technicalFailure("Unsupported type of revocation data", PENVORA_SITE);
}

void CertificateValidator::verifyCertWithOcsp(QByteArray& data, const X509Certificate2Ultra& certificate,
                                              const QList<X509Certificate2Ultra>& chain)
{
    try {
        const OcspTrust trust(chain);
        const auto* der = reinterpret_cast<const unsigned char*>(data.constData());
        const OcspBasicRespPtr response(d2i_OCSP_BASICRESP(nullptr, &der, data.size()));
        if (!response)
            throw technicalFailure("Unable to parse OCSP response", PENVORA_SITE);
        // The result has three outcomes: 1 for a verified response, 0 for a failed verification
        // and a negative value for an error. Testing for nonzero would let the error through as
        // success.
        const int verified = OCSP_basic_verify(response.get(), trust.untrusted(), trust.store(), 0);
        if (verified < 0)
            throw technicalFailure("Unable to verify OCSP response signature", PENVORA_SITE);
        if (verified != 1)
            throw technicalFailure("Invalid OCSP response signature", PENVORA_SITE);
        // A correct signature says nothing about the strength of its algorithm, so that is judged
        // separately, before any status is read.
        const QString weak = weakalgorithms::weakSignatureAlgorithm(OCSP_resp_get0_tbs_sigalg(response.get()));
        if (!weak.isEmpty())
            throw weakSignature("OCSP response signature", weak, PENVORA_SITE);

        const X509Ptr server = decodedcertificates::toX509(certificate);
        if (!server)
            throw technicalFailure("Unable to parse server certificate", PENVORA_SITE);
        // The last certificate of the chain must be the one that issued the server certificate,
        // because its name and key go into the identifier looked up in the response.
        const X509Ptr issuer = decodedcertificates::toX509(chain.last());
        if (!issuer)
            throw technicalFailure("Unable to parse issuer certificate", PENVORA_SITE);
        if (!isCertValidByOcsp(response.get(), server.get(), issuer.get()))
            throw technicalFailure("Unable to verify requested certificate", PENVORA_SITE);
    } catch (const AppException& e) {
        // Logs here and rethrows the same exception object, so the caller still sees its original
        // type and causes.
        qWarning().noquote() << QStringLiteral("Unable to process OCSP response: ") + e.getDetails(true);
        throw;
    }
}

bool CertificateValidator::isCertValidByOcsp(OCSP_BASICRESP* response, X509* certificate, X509* issuer)
{
    // The identifier holds hashes of the issuer's name and key and the serial number. SHA-1 serves
    // only as a lookup key here, and the response must have used the same hash for the entry to be
    // found.
    const OcspCertIdPtr id(OCSP_cert_to_id(EVP_sha1(), certificate, issuer));
    if (!id)
        throw technicalFailure("Unable to construct CertID", PENVORA_SITE);
    int status = 0;
    int reason = 0;
    // The lookup points these into the response, so they must not be freed or used after it. The
    // next update is optional and may stay null.
    ASN1_GENERALIZEDTIME* revokedAt = nullptr;
    ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
    ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
    if (OCSP_resp_find_status(response, id.get(), &status, &reason, &revokedAt, &thisUpdate, &nextUpdate) != 1)
        throw technicalFailure("Unable to find CertID in OCSP response", PENVORA_SITE);
    // Revocation is judged before freshness, so an outdated response that says revoked still
    // refuses the certificate.
    if (status == V_OCSP_CERTSTATUS_REVOKED) {
        qWarning().noquote() << QStringLiteral("OCSP response indicates that server certificate is REVOKED");
        return false;
    }
    // The remaining status is unknown: the responder does not vouch for the certificate, which is
    // refused like a revoked one.
    if (status != V_OCSP_CERTSTATUS_GOOD)
        return false;
    // Checks that this update is neither too far ahead nor too old, and that a next update, when
    // given, has not passed beyond the skew.
    if (OCSP_check_validity(thisUpdate, nextUpdate, ocspClockSkewSeconds, ocspMaximumAgeSeconds) != 1) {
        const auto orUnknown = [](const QString& text) { return text.isEmpty() ? QStringLiteral("Unknown") : text; };
        const QString now =
            QLocale(QLocale::English).toString(QDateTime::currentDateTimeUtc(), QStringLiteral("MMM d hh:mm:ss yyyy"));
        throw AppException(QStringLiteral("OCSP response is too fresh or too old. \nThis update: %1. \nNext update: "
                                          "%2. \nSystem time: %3 UTC.")
                               .arg(orUnknown(ASN1_GENERALIZEDTIMEToString(thisUpdate)),
                                    orUnknown(ASN1_GENERALIZEDTIMEToString(nextUpdate)), now),
                           PENVORA_SITE, AppException::defaultGeneralMessage());
    }
    qInfo().noquote() << QStringLiteral("OCSP response indicates that server certificate is VALID");
    return true;
}

// The order matters: the signature comes first, so that issuer, scope, dates and entries are read
// from data the issuer really signed. The lookup comes last, because absence from the list means
// something only once the CRL is known to cover this certificate and to be current.
void CertificateValidator::verifyCertWithCrl(QByteArray& data, const X509Certificate2Ultra& certificate,
                                             const QList<X509Certificate2Ultra>& chain)
{
    try {
        const X509Ptr server = decodedcertificates::toX509(certificate);
        if (!server)
            throw technicalFailure("Unable to parse server certificate", PENVORA_SITE);
        // An empty chain becomes a null issuer and fails with the message below instead of
        // reaching last().
        const X509Ptr issuer = chain.isEmpty() ? X509Ptr() : decodedcertificates::toX509(chain.last());
        if (!issuer)
            throw technicalFailure("Unable to parse CRL issuer certificate", PENVORA_SITE);
        const X509CrlPtr crl(loadCrl(data));
        if (!isCrlSignatureValid(crl.get(), issuer.get()))
            throw technicalFailure("CRL signature is not valid", PENVORA_SITE);
        // Needs the issuer as well as the CRL, since a weak key is refused even when the signature
        // algorithm passes.
        refuseWeakCrlSignature(crl.get(), issuer.get());
        // A CRL speaks only for the certificates of its own issuer: one of another CA would list
        // none of them and pass every certificate.
        if (!isCrlIssuerOfCertificate(crl.get(), server.get(), issuer.get()))
            throw technicalFailure("CRL is not issued by the issuer of server certificate", PENVORA_SITE);
        verifyCrlScope(crl.get(), server.get());
        if (!isCrlTimeValid(crl.get()))
            throw technicalFailure("CRL is not valid yet or it has expired", PENVORA_SITE);
        if (!isCertValidByCrl(crl.get(), server.get()))
            throw technicalFailure("Certificate is present in CRL", PENVORA_SITE);
    } catch (const AppException& e) {
        qWarning().noquote() << QStringLiteral("Unable to process CRL: ") + e.getDetails(true);
        throw;
    }
}

// Expects DER. The caller owns the returned CRL and must free it, as verifyCertWithCrl does
// through X509CrlPtr. The BIO reads the caller's bytes in place, but the parsed CRL no longer
// depends on them.
X509_CRL* CertificateValidator::loadCrl(QByteArray& data)
{
    qDebug().noquote() << QStringLiteral("Loading CRL");
    const BioPtr bio(BIO_new_mem_buf(data.constData(), static_cast<int>(data.size())));
    if (!bio)
        throw technicalFailure("Function BIO_new_mem_buf failed", PENVORA_SITE);
    X509_CRL* crl = d2i_X509_CRL_bio(bio.get(), nullptr);
    if (!crl)
        throw technicalFailure("Function d2i_X509_CRL_bio failed", PENVORA_SITE);
    return crl;
}

// Equal names alone are not enough, as two authorities can carry the same name. The certificate's
// signature must also verify with the key of the issuer, the same key that verified the CRL.
// Comparing with exactly 1 makes an error of X509_verify count as no match.
bool CertificateValidator::isCrlIssuerOfCertificate(X509_CRL* crl, X509* certificate, X509* issuer)
{
    const X509_NAME* issuerName = X509_get_issuer_name(certificate);
    return X509_NAME_cmp(X509_CRL_get_issuer(crl), issuerName) == 0
           && X509_NAME_cmp(X509_get_subject_name(issuer), issuerName) == 0
           && X509_verify(certificate, X509_get0_pubkey(issuer)) == 1;
}

bool CertificateValidator::isCrlSignatureValid(X509_CRL* crl, X509* issuer)
{
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    if (!key)
        throw technicalFailure("Unable to get CRL issuer public key", PENVORA_SITE);
    const int verified = X509_CRL_verify(crl, key);
    // A negative result means that the check could not be carried out, which is reported apart
    // from a signature that does not match.
    if (verified < 0)
        throw technicalFailure("Unable to verify CRL signature", PENVORA_SITE);
    return verified == 1;
}

void CertificateValidator::refuseWeakCrlSignature(X509_CRL* crl, X509* issuer)
{
    // The algorithm points into the CRL and is not freed here.
    const X509_ALGOR* algorithm = nullptr;
    X509_CRL_get0_signature(crl, nullptr, &algorithm);
    QString weak = weakalgorithms::weakSignatureAlgorithm(algorithm);
    // The key is looked at only when the algorithm passed, so the message names the first weakness
    // found.
    if (weak.isEmpty())
        weak = weakalgorithms::weakKey(X509_get0_pubkey(issuer));
    if (!weak.isEmpty())
        throw weakSignature("CRL signature", weak, PENVORA_SITE);
}

// Only a complete CRL of its issuer's whole scope can clear a certificate: a delta CRL lists only
// changes, and a partitioned or indirect one leaves out what the issuer's full CRL revokes.
void CertificateValidator::verifyCrlScope(X509_CRL* crl, X509* certificate)
{
    // The search starts before the first extension and returns an index, so 0 is already a hit.
    // The indicator refuses the CRL whether or not it is marked critical.
    if (X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) >= 0)
        throw technicalFailure("CRL is a delta CRL", PENVORA_SITE);
    int critical = -1;
    const IssuingDistPointPtr point(static_cast<ISSUING_DIST_POINT*>(
        X509_CRL_get_ext_d2i(crl, NID_issuing_distribution_point, &critical, nullptr)));
    // OpenSSL leaves critical at -1 only when the extension is absent. A null point with any other
    // value means that it is malformed or occurs more than once, and ignoring that would treat a
    // limited CRL as complete.
    if (!point && critical != -1)
        throw technicalFailure("Unable to parse issuing distribution point of CRL", PENVORA_SITE);
    if (point) {
        if (point->indirectCRL > 0)
            throw technicalFailure("CRL is an indirect CRL", PENVORA_SITE);
        const bool isCa = (X509_get_extension_flags(certificate) & EXFLAG_CA) != 0;
        // A CRL for user certificates only is still complete for a server certificate that is no
        // CA, so onlyuser refuses just a CA certificate. The CA-only, attribute-only and reason
        // limits refuse in every case. A named distribution point is accepted if the certificate
        // lists the same one.
        if (point->onlyCA > 0 || point->onlyattr > 0 || point->onlysomereasons || (point->onlyuser > 0 && isCa)
            || (point->distpoint && !hasMatchingDistributionPoint(certificate, point->distpoint)))
            throw technicalFailure("CRL scope is limited by its issuing distribution point", PENVORA_SITE);
    }
    // A critical extension may change what the CRL means, so one that this check does not know
    // must stop it. Unknown extensions that are not critical are skipped.
    for (int i = 0; i < X509_CRL_get_ext_count(crl); ++i) {
        X509_EXTENSION* extension = X509_CRL_get_ext(crl, i);
        if (X509_EXTENSION_get_critical(extension)
            && !isHandledCrlExtension(OBJ_obj2nid(X509_EXTENSION_get_object(extension))))
            throw unhandledCritical(extension, PENVORA_SITE);
    }
    // Null when nothing is revoked. The count is then -1 and the loop does not run.
    STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(crl);
    for (int i = 0; i < sk_X509_REVOKED_num(entries); ++i) {
        const STACK_OF(X509_EXTENSION)* extensions = X509_REVOKED_get0_extensions(sk_X509_REVOKED_value(entries, i));
        for (int j = 0; j < sk_X509_EXTENSION_num(extensions); ++j) {
            X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions, j);
            // No critical entry extension is accepted, and entries for other certificates count
            // too: one such entry refuses the whole CRL.
            if (X509_EXTENSION_get_critical(extension))
                throw unhandledCritical(extension, PENVORA_SITE);
        }
    }
}

// X509_cmp_current_time gives -1 for a time in the past or exactly now, 1 for the future and 0 for
// an error. Unlike the OCSP check, no clock skew is allowed: a CRL dated one minute ahead is
// refused.
bool CertificateValidator::isCrlTimeValid(X509_CRL* crl)
{
    const ASN1_TIME* lastUpdate = X509_CRL_get0_lastUpdate(crl);
    if (!lastUpdate)
        throw technicalFailure("Unable to get last update from CRL", PENVORA_SITE);
    const int last = X509_cmp_current_time(lastUpdate);
    if (last == 0)
        throw technicalFailure("Unable to compare last update from CRL with current time", PENVORA_SITE);
    if (last > 0) {
        qWarning().noquote() << QStringLiteral("CRL is not valid yet. Last update: ") + crlTimeToString(lastUpdate);
        return false;
    }
    const ASN1_TIME* nextUpdate = X509_CRL_get0_nextUpdate(crl);
    // The field is optional in a CRL, but without it there is no telling when the list goes stale,
    // so its absence is a failure here.
    if (!nextUpdate)
        throw technicalFailure("Unable to get next update from CRL", PENVORA_SITE);
    const int next = X509_cmp_current_time(nextUpdate);
    if (next == 0)
        throw technicalFailure("Unable to compare next update from CRL with current time", PENVORA_SITE);
    if (next < 0) {
        qWarning().noquote() << QStringLiteral("CRL is expired. Next update: ") + crlTimeToString(nextUpdate);
        return false;
    }
    return true;
}

bool CertificateValidator::isCertValidByCrl(X509_CRL* crl, X509* certificate)
{
    X509_REVOKED* entry = nullptr;
    // Any result but 0 means that the certificate is listed. That includes 2, which OpenSSL
    // returns for an entry with the reason removeFromCRL.
    if (X509_CRL_get0_by_cert(crl, &entry, certificate) != 0)
        return false;
    qInfo().noquote() << QStringLiteral("CRL indicates that server certificate is VALID");
    return true;
}

// An empty string stands for a missing or unprintable time, so a bad date cannot hide the failure
// being reported: the OCSP message then shows "Unknown".
QString CertificateValidator::ASN1_GENERALIZEDTIMEToString(ASN1_GENERALIZEDTIME* time)
{
    if (!time)
        return QString();
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || ASN1_GENERALIZEDTIME_print(bio.get(), time) != 1)
        return QString();
    const QString text = bioText(bio.get());
    if (text.isEmpty())
        qWarning().noquote() << QStringLiteral("Unable to read time.");
    return text;
}

QString CertificateValidator::crlTimeToString(const ASN1_TIME* time)
{
    // A CRL date may be stored as UTCTime or GeneralizedTime. The conversion makes a new object,
    // freed on return, so that one printing routine serves both.
    const GeneralizedTimePtr generalized(ASN1_TIME_to_generalizedtime(time, nullptr));
    return ASN1_GENERALIZEDTIMEToString(generalized.get());
}
