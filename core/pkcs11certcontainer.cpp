/*
 * Copies what a listing found and hands out copies in turn, so changing a returned list leaves the
 * container as it was, and a later login does not alter the recorded login state.
 */
#include "core/pkcs11certcontainer.h"

Pkcs11CertContainer::Pkcs11CertContainer(const Pkcs11SlotInfo& slot, const Pkcs11TokenInfo& token, bool loggedIn,
                                         const QList<X509Certificate2Ultra>& certificates)
    : _slot(slot), _token(token), _loggedIn(loggedIn), _certificates(certificates)
{
}

Pkcs11SlotInfo Pkcs11CertContainer::getSlotInfo() const
{
    return _slot;
}

Pkcs11TokenInfo Pkcs11CertContainer::getTokenInfo() const
{
    return _token;
}

bool Pkcs11CertContainer::isLoggedIn() const
{
    return _loggedIn;
}

QList<X509Certificate2Ultra> Pkcs11CertContainer::getCertificates() const
{
    return _certificates;
}
