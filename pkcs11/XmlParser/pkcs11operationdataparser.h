#pragma once

#include "core/cryptoki.h"
#include "core/penvoraglobal.h"
#include "pkcs11/XmlParser/ckattributeparser.h"
#include "pkcs11/XmlParser/OperationData/location.h"

#include <QString>

class QXmlStreamReader;
class Pkcs11LibraryData;
class GetSlotsOperationData;
class GetCertificatesOperationData;
class CreateObjectOperationData;
class GenerateCsrOperationData;

// Reads the parts of a validated operation request into its records. Each routine is called with
// the reader on the start tag of its element and consumes it up to its end tag. On success the new
// record belongs to the caller; on failure a warning is logged, nothing is stored through the output
// and nothing the routine allocated remains. No exception leaves a routine.
class PENVORA_EXPORT Pkcs11OperationDataParser : public CkAttributeParser
{
public:
    // Well formed and valid against the built-in schema of the namespace's version.
    static bool validate(const QString& xml, const QString& xmlNamespace);

    bool parseLibraryData(QXmlStreamReader* reader, Pkcs11LibraryData** out) const;
    bool parseLocation(QXmlStreamReader* reader, Location* location) const;
    bool parseAttribute(QXmlStreamReader* reader, CK_ATTRIBUTE* attribute, QString parentElementName) const;
    bool parseOperationData(QXmlStreamReader* reader, GetSlotsOperationData** out) const;
    bool parseOperationData(QXmlStreamReader* reader, GetCertificatesOperationData** out) const;
    bool parseOperationData(QXmlStreamReader* reader, CreateObjectOperationData** out) const;
    bool parseOperationData(QXmlStreamReader* reader, GenerateCsrOperationData** out) const;
};
