#include "core/appexception.h"
#include "core/pkcs11library.h"

// The PIN form and the login loops are not part of this library yet: a token that needs a login here
// cannot be used.
void Pkcs11Library::login(CK_SESSION_HANDLE, const Pkcs11SlotInfo&, const Pkcs11TokenInfo&, bool)
{
    throw AppException(QStringLiteral("Token login is not available"), PENVORA_SITE,
                       AppException::defaultGeneralMessage());
}

void Pkcs11Library::contextLogin(CK_SESSION_HANDLE, const Pkcs11SlotInfo&, const Pkcs11TokenInfo&)
{
    throw AppException(QStringLiteral("Token login is not available"), PENVORA_SITE,
                       AppException::defaultGeneralMessage());
}
