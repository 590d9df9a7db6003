#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The development PKI that a build without named trust anchors compiles in (scripts/devpki.sh),
// and the OCSP responses, CRLs and signed answer made with it at test time (pki-fixtures.sh, CTest
// fixture "devpki"). Certificates are named as in those scripts: "signer2", "int2", ...
namespace devpki {

// False when the build compiles in named anchors: then nothing here can sign an admitted message.
bool available();
QString dir();
QString fixturesDir();
// <dir>/<name>.pem, .der and .key.
QString pemPath(const QString& name);
QByteArray der(const QString& name);
QByteArray pem(const QString& name);
// A DER file of the test-time fixtures, e.g. "ocsp-good", "crl-int2" or "answer".
QByteArray fixture(const QString& name);
// The policy the compiled-in trust groups require.
QString policy();

// Runs openssl with args in workDir; its standard output, or a null array (with a warning naming
// the command and its error output) when it fails.
QByteArray openssl(const QStringList& args, const QString& workDir = QString());
// DER CMS SignedData over content, SHA-256, one signer info per named signer, each signer's
// certificate included; detached when attached is false; extraArgs go to `openssl cms -sign`.
QByteArray signCms(const QByteArray& content, const QStringList& signers, bool attached = true,
                   const QStringList& extraArgs = {});
// The XML envelope of a signing-session answer carrying cms in "Data".
QString envelope(const QString& nonce, const QByteArray& cms);

}
