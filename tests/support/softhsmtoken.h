#pragma once

#include "core/cryptoki.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// A private copy of the SoftHSM2 tokens of the "softhsm" fixture (tests/support/softhsm-fixture.sh):
// the copy is this process's own, so a test may change it under ctest -j. Construct it before the
// module is loaded: it points SOFTHSM2_CONF at the copy.
//   "Penvora Test": "rsa" (id 01) and "ec" (id 02) key pairs with certificates, "data" object;
//   "Penvora Second": empty; SoftHSM2 adds a third slot with an uninitialised token (empty label).
class SoftHsmToken
{
public:
    SoftHsmToken();

    bool isValid() const;
    static QString modulePath();
    QString configPath() const;
    // The user PIN of both tokens.
    QByteArray pin() const;
    // A file of the fixture: "rsa.pub.pem", "ec.pub.pem", "rsa.cert.der", "ec.cert.der", "data.bin".
    static QString fixtureFile(const QString& name);
    // Logs the user in on the session straight through the loaded module, for tests that need a login
    // without the library's PIN prompt; the login holds for every session of the process.
    CK_RV loginDirectly(CK_SESSION_HANDLE session) const;
    // Runs pkcs11-tool on this copy with the arguments; its standard output, or a null array on failure.
    QByteArray pkcs11Tool(const QStringList& arguments) const;

private:
    QTemporaryDir _dir;
    bool _valid = false;
};

}
