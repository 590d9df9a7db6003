/*
 * Builds each full method name once from the version and host type of the conversation, so that
 * later calls need only string comparisons.
 */
#include "PenvoraPkcs11/Protocol1/protocolmethodnames.h"

namespace {

// "1.0.0", "qt" and "GetSlots" give "PenvoraPkcs11.1.0.0.qt.QES.GetSlots". All three values go in
// with one arg call, so a percent sign inside one is not taken for a place marker.
QString qualified(const QString& version, const QString& hostType, const char* name)
{
    return QStringLiteral("PenvoraPkcs11.%1.%2.QES.%3").arg(version, hostType, QLatin1String(name));
}

}

ProtocolMethodNames::ProtocolMethodNames(const QString& version, const QString& hostType)
    : _createInstance(qualified(version, hostType, "CreateInstance")),
      _disposeInstance(qualified(version, hostType, "DisposeInstance")),
      _getNonce(qualified(version, hostType, "GetNonce")), _getSlots(qualified(version, hostType, "GetSlots")),
      _getCertificates(qualified(version, hostType, "GetCertificates")),
      _generateCsr(qualified(version, hostType, "GenerateCsr")),
      _createObject(qualified(version, hostType, "CreateObject")),
      _terminate(qualified(version, hostType, "Terminate")),
      _bringToFront(qualified(version, hostType, "BringToFront")),
      _setProperty(qualified(version, hostType, "SetProperty")), _getVersion(qualified(version, hostType, "GetVersion"))
{
}
