/*
 * Keeps certificates decoded for the life of the process, so that repeated checks need not decode
 * them again. The built-in trust groups are prepared together at first use and stay unchanged
 * afterwards; recent message signers sit in a small list behind a mutex. Both are searched by the
 * full DER encoding. What toX509 hands out is a counted reference, so the caller's copy outlives
 * an entry that is dropped from the list.
 */
#include "core/decodedcertificates.h"

#include "core/builtintrust.h"
#include "core/opensslsupport.h"

#include <QSslCertificate>

#include <deque>
#include <mutex>

namespace decodedcertificates {

namespace {

// What OpenSSL otherwise works out at the first check of a certificate, under locks that not every
// later read takes: its cached extensions.
void settle(X509* certificate)
{
    // Purpose -1 asks for no particular purpose, only for the extensions to be parsed and cached,
    // so the result is not needed.
    X509_check_purpose(certificate, -1, 0);
}

PreparedGroup prepare(const QByteArray& pem)
{
    PreparedGroup prepared;
    for (const QSslCertificate& certificate : QSslCertificate::fromData(pem, QSsl::Pem))
        prepared.group.chain.append(X509Certificate2Ultra(certificate));
    if (prepared.group.chain.isEmpty())
        return prepared;
    // Name and chain are set before anything can fail, so a group that does not decode is still
    // listed with them, but without a store.
    prepared.group.name = prepared.group.chain.last().subjectDistinguishedName();
    try {
        X509StackPtr intermediates = intermediatesOf(prepared.group.chain);
        X509Ptr anchor(prepared.group.chain.first().toX509());
        if (!anchor)
            return prepared;
        X509StorePtr store = anchorStoreOf(anchor.get());
        settle(anchor.get());
        for (int i = 0; i < sk_X509_num(intermediates.get()); ++i)
            settle(sk_X509_value(intermediates.get(), i));
        // the store's object list, which OpenSSL sorts at the first lookup
        sk_X509_OBJECT_sort(X509_STORE_get0_objects(store.get()));
        for (const X509Certificate2Ultra& certificate : prepared.group.chain)
            prepared.ders.append(certificate.derData());
        // The members move in only after every step has succeeded: a non-null anchorStore
        // therefore tells readers that anchor, ders and intermediates are filled too.
        prepared.anchor = std::move(anchor);
        prepared.anchorStore = std::move(store);
        prepared.intermediates = std::move(intermediates);
    } catch (const AppException&) {
    }
    return prepared;
}

X509Ptr referenceTo(X509* certificate)
{
    // The count is raised first, so the new owner's free takes back only its own reference.
    return X509Ptr(certificate && X509_up_ref(certificate) == 1 ? certificate : nullptr);
}

// The decoded group certificate with this DER encoding, or null.
X509* groupCertificate(const QByteArray& der)
{
    for (const PreparedGroup& prepared : trustGroups()) {
        if (!prepared.anchorStore)
            continue;
        const qsizetype index = prepared.ders.indexOf(der);
        // The encodings include the anchor at index 0, the stack does not: index 2 of ders is
        // entry 1 of the intermediates. This needs the stack in chain order. The pointer stays
        // owned by the group.
        if (index == 0)
            return prepared.anchor.get();
        if (index > 0)
            return sk_X509_value(prepared.intermediates.get(), int(index - 1));
    }
    return nullptr;
}

struct RememberedSigner
{
    QByteArray der;
    X509Certificate2Ultra certificate;
    X509Ptr decoded;
};

// Every answer of a session and every request of a server come from one certificate, so a few suffice.
class RecentSigners
{
public:
    X509Certificate2Ultra remember(X509* decoded, const QByteArray& der)
    {
        // The lock spans search, decoding and insertion, so two threads with the same new signer
        // cannot both add it.
        const std::lock_guard<std::mutex> lock(_mutex);
        for (const RememberedSigner& signer : _signers) {
            if (signer.der == der)
                return signer.certificate;
        }
        const X509Certificate2Ultra certificate(der, QSsl::Der);
        X509Ptr reference = referenceTo(decoded);
        // A certificate that does not decode is returned but not kept, so each entry has both
        // forms.
        if (!certificate.isNull() && reference) {
            settle(reference.get());
            // New entries go to the front and a hit moves nothing, so the ninth signer drops the
            // one added longest ago, even if it was just used.
            _signers.push_front({der, certificate, std::move(reference)});
            if (_signers.size() > kept)
                _signers.pop_back();
        }
        return certificate;
    }

    X509Ptr find(const QByteArray& der)
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        for (const RememberedSigner& signer : _signers) {
            // The reference is taken under the lock, before another thread could drop the entry
            // and free its certificate.
            if (signer.der == der)
                return referenceTo(signer.decoded.get());
        }
        return X509Ptr();
    }

private:
    static constexpr std::size_t kept = 8;
    std::mutex _mutex;
    std::deque<RememberedSigner> _signers;
};

RecentSigners& recentSigners()
{
    static RecentSigners signers;
    return signers;
}

}

const std::vector<PreparedGroup>& trustGroups()
{
    // The static is initialized once, even with threads racing for it, and the vector never
    // changes later, so pointers into it stay valid.
    static const std::vector<PreparedGroup> groups = [] {
        std::vector<PreparedGroup> all;
        for (const QByteArray& pem : builtintrust::groups())
            all.push_back(prepare(pem));
        return all;
    }();
    return groups;
}

const PreparedGroup* preparedGroupOf(const QList<X509Certificate2Ultra>& chain)
{
    // Order and length must match as well. An empty chain finds nothing, since a group with a
    // store has at least one certificate.
    for (const PreparedGroup& prepared : trustGroups()) {
        if (!prepared.anchorStore || prepared.ders.size() != chain.size())
            continue;
        bool same = true;
        for (qsizetype i = 0; same && i < chain.size(); ++i)
            same = chain.at(i).derData() == prepared.ders.at(i);
        if (same)
            return &prepared;
    }
    return nullptr;
}

X509Certificate2Ultra signer(X509* decoded)
{
    unsigned char* bytes = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer itself; the owner below frees it
    // on both ways out.
    const int length = decoded ? i2d_X509(decoded, &bytes) : 0;
    const OpensslBytesPtr owner(bytes);
    if (length <= 0)
        return X509Certificate2Ultra();
    return recentSigners().remember(decoded, QByteArray(reinterpret_cast<const char*>(bytes), length));
}

X509Ptr toX509(const X509Certificate2Ultra& certificate)
{
    const QByteArray der = certificate.derData();
    if (der.isEmpty())
        return X509Ptr();
    // The groups come first because they need no lock. A certificate decoded at the end is not
    // remembered; only signer adds entries.
    if (X509* held = groupCertificate(der))
        return referenceTo(held);
    if (X509Ptr held = recentSigners().find(der))
        return held;
    return X509Ptr(certificate.toX509());
}

}
