/*
 * Unwraps a CMS-signed server message and accepts it only if the signature holds and the signer
 * belongs to a built-in trust group. Both public entry points lead to the same two steps: the CMS
 * step stores the content and the signer, and the trust step then judges that signer and stores
 * the admitting chain. The second step depends on what the first one stored, so their order is
 * fixed. The content is stored before the signature is checked, so the getters may be relied on
 * only after an entry point has returned without an exception.
 */
#include "core/responsecryptoprocessor.h"

#include "core/appexception.h"
#include "core/builtintrust.h"
#include "core/decodedcertificates.h"
#include "core/opensslsupport.h"
#include "core/response.h"
#include "core/weakalgorithms.h"

#include <QDateTime>
#include <QDebug>
#include <QObject>
#include <QXmlStreamReader>

#include <openssl/err.h>

#include <utility>
#include <vector>

namespace {

// Everything queued on this thread's OpenSSL error queue, which this empties.
QString opensslErrors()
{
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        return QString();
    ERR_print_errors(bio.get());
    return bioText(bio.get());
}

// The message must contain %1, which receives the drained OpenSSL errors; the site arguments are
// those of the caller.
AppException cmsFailure(const char* message, QString file, unsigned long line, QString function)
{
    return AppException(QString::fromLatin1(message).arg(opensslErrors()), std::move(file), line, std::move(function),
                        AppException::defaultGeneralMessage());
}

// The text carries no zone, so callers add "(UTC)". 5 March 2024, 14:07 UTC becomes
// "05.03.2024::14:07".
QString utcText(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("dd.MM.yyyy::HH:mm"));
}

}

ResponseCryptoProcessor::ResponseCryptoProcessor() : _policy(builtintrust::policy())
{
    initTrustGroups();
}

ResponseCryptoProcessor::~ResponseCryptoProcessor() = default;

// The groups are copied in the order of the prepared list, because verifyServerCertificate pairs
// the two lists by index.
void ResponseCryptoProcessor::initTrustGroups()
{
    for (const decodedcertificates::PreparedGroup& prepared : decodedcertificates::trustGroups())
        _trustGroups.append(prepared.group);
}

void ResponseCryptoProcessor::processResponse(const QString& xml)
{
    Response response;
    QXmlStreamReader reader(xml);
    // An error answer throws here, so the data is decoded only for an answer without one.
    deserializeResponse(&response, &reader);
    processCmsSignedData(response.getData());
    verifyServerCertificate();
}

void ResponseCryptoProcessor::processSignedContent(const QString& base64)
{
    processCmsSignedData(QByteArray::fromBase64(base64.toUtf8()));
    verifyServerCertificate();
}

QString ResponseCryptoProcessor::getContent() const
{
    return _content;
}

X509Certificate2Ultra ResponseCryptoProcessor::getServerCertificate() const
{
    return _serverCertificate;
}

QList<X509Certificate2Ultra> ResponseCryptoProcessor::getCertificateChain() const
{
    return _certificateChain;
}

void ResponseCryptoProcessor::deserializeResponse(Response* response, QXmlStreamReader* reader)
{
    response->deserialize(reader);
    // Error takes precedence: an envelope that has both Data and Error is treated as an error.
    if (response->getError().isEmpty())
        return;
    qWarning().noquote() << QStringLiteral("Received error message from server: ") + response->getError();
    // with ShowError the server's own text is what the user reads
    throw AppException(response->getError(), PENVORA_SITE,
                       response->getShowError() ? QString() : AppException::defaultGeneralMessage());
}

void ResponseCryptoProcessor::processCmsSignedData(const QByteArray& data)
{
    try {
        // each step's message names its own failure, not errors left over from earlier calls
        ERR_clear_error();
        // The BIO reads the caller's bytes in place without copying them, so data must outlive it.
        // Empty input gets through here and fails in the parse below.
        const BioPtr bio(BIO_new_mem_buf(data.constData(), static_cast<int>(data.size())));
        if (!bio)
            throw cmsFailure("Unable to load CMS to BIO: %1", PENVORA_SITE);
        ERR_clear_error();
        const CmsPtr cms(d2i_CMS_bio(bio.get(), nullptr));
        if (!cms)
            throw cmsFailure("Unable to parse CMS: %1", PENVORA_SITE);
        ERR_clear_error();
        ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
        // The outer pointer is null for a content type without an octet string, the inner one when
        // the message carries no embedded content.
        if (!content || !*content)
            throw cmsFailure("Unable to get CMS content: %1", PENVORA_SITE);
        // The octet string is not promised to end in a NUL, so its length is passed along. The
        // text is copied, as the bytes belong to the CMS structure.
        _content = QString::fromUtf8(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                                     ASN1_STRING_length(*content));
        qDebug().noquote() << QStringLiteral("CMS content: ") + _content;
        _serverCertificate = verifyCmsSignature(cms.get());
        qDebug().noquote() << QStringLiteral("Server certificate: ") + _serverCertificate.pemString();
    } catch (const AppException& e) {
        // The failure is logged here and passed on unchanged; the bare throw keeps the original
        // exception object.
        qWarning().noquote() << QStringLiteral("CMS processing error: ") + e.getDetails(true);
        throw;
    }
}

// Returns the one signer of the message after checking the signature, the number of signers and
// the strength of the algorithms. An exception leaves _signer as it was.
X509Certificate2Ultra ResponseCryptoProcessor::verifyCmsSignature(CMS_ContentInfo* cms)
{
    // empty on purpose: signer chains are judged against the trust groups afterwards
    const X509StorePtr store(X509_STORE_new());
    ERR_clear_error();
    // The flag skips only the check of the signer's chain; the digest and signature values are
    // still verified over the embedded content.
    if (CMS_verify(cms, nullptr, store.get(), nullptr, nullptr, CMS_NO_SIGNER_CERT_VERIFY) != 1)
        throw cmsFailure("CMS signature is not valid: %1", PENVORA_SITE);
    ERR_clear_error();
    // The signers are known only after a successful CMS_verify. The list must be freed, but its
    // certificates belong to the message, so the pointer type releases the list alone.
    const X509RefStackPtr signers(CMS_get0_signers(cms));
    if (!signers)
        throw cmsFailure("CMS does not contain signing certificates: %1", PENVORA_SITE);
    // CMS_verify accepts any number of signers; a server message has exactly one
    if (sk_X509_num(signers.get()) != 1)
        throw technicalFailure("CMS does not contain exactly one signing certificate", PENVORA_SITE);
    // This certificate is borrowed from the message, which is freed when processCmsSignedData
    // returns, so _signer needs a reference of its own. If that cannot be taken, _signer is null
    // and the trust check uses the decoded _serverCertificate.
    X509* signer = sk_X509_value(signers.get(), 0);
    if (!signer)
        throw technicalFailure("Unable to extract signing certificate from CMS", PENVORA_SITE);
    refuseWeakSignature(cms);
    const X509Certificate2Ultra certificate = decodedcertificates::signer(signer);
    if (certificate.isNull())
        throw technicalFailure("Unable to process signing certificate extracted from CMS", PENVORA_SITE);
    // Kept for the trust checks, which need not decode the certificate again.
    _signer.reset(X509_up_ref(signer) == 1 ? signer : nullptr);
    return certificate;
}

// Tests the digest, the signature algorithm and the key of each signer in that order, and names
// the first weak one in the exception. It must run after CMS_verify, which attaches the signer
// certificates.
void ResponseCryptoProcessor::refuseWeakSignature(CMS_ContentInfo* cms)
{
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
        X509* signer = nullptr;
        X509_ALGOR* digest = nullptr;
        X509_ALGOR* signature = nullptr;
        // The returned pointers belong to the message and are not freed here.
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, i), nullptr, &signer, &digest, &signature);
        QString weak = weakalgorithms::weakDigestAlgorithm(digest);
        if (weak.isEmpty())
            weak = weakalgorithms::weakSignatureAlgorithm(signature);
        if (weak.isEmpty())
            weak = weakalgorithms::weakKey(signer ? X509_get0_pubkey(signer) : nullptr);
        if (!weak.isEmpty())
            throw AppException(QStringLiteral("CMS signature uses a weak algorithm: %1").arg(weak), PENVORA_SITE,
                               AppException::defaultGeneralMessage());
    }
}

// Tries the groups in order and stops at the first that admits the signer. If group 0 refuses and
// group 1 accepts, the refusal is logged, the chain of group 1 is kept and group 2 is not tried.
void ResponseCryptoProcessor::verifyServerCertificate()
{
    bool admitted = false;
    const std::vector<decodedcertificates::PreparedGroup>& prepared = decodedcertificates::trustGroups();
    for (qsizetype i = 0; i < _trustGroups.size(); ++i) {
        const TrustGroup& group = _trustGroups.at(i);
        try {
            // A group without a prepared counterpart gives null, which selects the slower check
            // against the group's certificate list.
            const decodedcertificates::PreparedGroup* ready = std::size_t(i) < prepared.size() ? &prepared[i] : nullptr;
            if (_signer && ready && ready->anchorStore) {
                // The duplicate shares the certificates but is a separate list, so the check
                // cannot change the shared one.
                const X509RefStackPtr untrusted(ready->intermediates ? sk_X509_dup(ready->intermediates.get())
                                                                     : nullptr);
                // Both checks report refusal by throwing, so the lines that admit the group are
                // reached only when the issuer and the policy have passed.
                X509Certificate2Ultra::verifyIssuer(_signer.get(), ready->anchorStore.get(), untrusted.get());
                X509Certificate2Ultra::verifyCustomPolicy(_signer.get(), _policy);
            } else {
                _serverCertificate.verifyIssuer(group.chain);
                _serverCertificate.verifyCustomPolicy(_policy);
            }
            _certificateChain = group.chain;
            admitted = true;
            break;
        } catch (const AppException& e) {
            // Refusal by one group is not final, so the exception ends here and the next group
            // gets its turn.
            qWarning().noquote() << group.name + QStringLiteral(" : ") + e.getMessage();
        }
    }
    // The validity period does not depend on a group, so it is tested once, and an expired signer
    // fails even when a group has admitted it.
    const bool timeValid = _serverCertificate.isTimeValid();
    if (admitted && timeValid)
        return;
    if (!timeValid)
        qWarning().noquote() << "Server certificate is not valid by time criteria."
                             << "Effective from:" << utcText(_serverCertificate.effectiveDate()) << "(UTC)."
                             << "Expire on:" << utcText(_serverCertificate.expiryDate()) << "(UTC).";
    qInfo().noquote() << QStringLiteral("Server certificate: ") + _serverCertificate.pemString();
    // An unknown issuer and a wrong time end in the same exception; the log tells them apart. The
    // empty last argument leaves this translated text as what the user reads, as with ShowError.
    throw AppException(QObject::tr("CommunicationMismatchUnstrustedServer"), PENVORA_SITE, QString());
}
