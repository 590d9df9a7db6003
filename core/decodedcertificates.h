#pragma once

#include "core/cowner.h"
#include "core/responsecryptoprocessor.h"
#include "core/x509certificate2ultra.h"

#include <QList>

#include <vector>

// Certificates that the process holds decoded, for the checks that name them again: decoding one costs
// OpenSSL more than most checks of it. They are the built-in trust groups, prepared once, and the
// signers of the last messages; none of them can change while the process runs, and OpenSSL's
// certificates and stores may be read by several threads at once.
namespace decodedcertificates {

// A built-in group with what checking a certificate against it needs: the DER encodings of its chain,
// its trust anchor decoded, a store that holds that anchor alone and refuses weak chains, and its
// intermediates decoded. Null store: the group's certificates do not all decode, and the checks take
// the long way, which reports why.
struct PreparedGroup
{
    TrustGroup group;
    QList<QByteArray> ders;
    X509Ptr anchor;
    X509StorePtr anchorStore;
    X509StackPtr intermediates;
};

const std::vector<PreparedGroup>& trustGroups();
// The prepared group whose chain is this one, certificate by certificate; null when there is none.
const PreparedGroup* preparedGroupOf(const QList<X509Certificate2Ultra>& chain);
// The signer of a message in the system's type. The few signers seen last are kept with their decoded
// object; an entry is found by the whole DER encoding, so it is exactly what decoding that encoding gives.
X509Certificate2Ultra signer(X509* decoded);
// An OpenSSL certificate for this one: a reference to the one held here with the same DER encoding,
// else a new one decoded from it (X509Certificate2Ultra::toX509); null when that fails.
X509Ptr toX509(const X509Certificate2Ultra& certificate);

}
