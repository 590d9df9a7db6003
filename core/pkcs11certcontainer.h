#pragma once

#include "core/penvoraglobal.h"
#include "core/pkcs11slotinfo.h"
#include "core/pkcs11tokeninfo.h"
#include "core/x509certificate2ultra.h"

#include <QList>

// One token of a store with its certificates, as a listing found them.
class PENVORA_EXPORT Pkcs11CertContainer
{
public:
    Pkcs11CertContainer(const Pkcs11SlotInfo& slot, const Pkcs11TokenInfo& token, bool loggedIn,
                        const QList<X509Certificate2Ultra>& certificates);

    Pkcs11SlotInfo getSlotInfo() const;
    Pkcs11TokenInfo getTokenInfo() const;
    // The user was logged in before the listing itself logged in.
    bool isLoggedIn() const;
    QList<X509Certificate2Ultra> getCertificates() const;

private:
    Pkcs11SlotInfo _slot;
    Pkcs11TokenInfo _token;
    bool _loggedIn;
    QList<X509Certificate2Ultra> _certificates;
};
