/*
 * Decodes the input as UTF-8 and parses it four times, once for each operation's body type; a
 * refusal by AppException is an accepted outcome, while any other exception escapes.
 */
#include "pkcs11/XmlParser/OperationData/OperationSpecific/createobjectoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/generatecsroperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getcertificatesoperationdata.h"
#include "pkcs11/XmlParser/OperationData/OperationSpecific/getslotsoperationdata.h"
#include "pkcs11/XmlParser/penvorapkcs11inputxmlparser.h"

#include <cstddef>
#include <cstdint>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) { }

template <typename T>
void parseAs(const QString& content)
{
    try {
        // The parsed object belongs to the caller and is deleted at once, so long runs do not pile
        // up memory.
        delete PenvoraPkcs11InputXmlParser<T>().parse(content);
    } catch (const AppException&) {
    }
}

}

// One operation request text, read by the walk of every body type.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initialiser installs the silent handler once, on the first input.
    static const QtMessageHandler previous = qInstallMessageHandler(quiet);
    Q_UNUSED(previous)
    const QString content = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    parseAs<GetSlotsOperationData>(content);
    parseAs<GetCertificatesOperationData>(content);
    parseAs<CreateObjectOperationData>(content);
    parseAs<GenerateCsrOperationData>(content);
    return 0;
}
