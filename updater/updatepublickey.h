#pragma once

#include <QByteArray>

// The PEM public key of the update server, fixed when the library is built.
QByteArray updatePublicKeyPem();
