/*
 * Decodes one fuzz input as UTF-8 and feeds it to the deserializers of six response types in turn.
 * Each gets a reader of its own over the same text, so where one parse stopped has no effect on
 * the next.
 */
#include "core/appexception.h"
#include "protocol/getdocumentinforesponse.h"
#include "protocol/getdocumentpageresponse.h"
#include "protocol/getprovingdataresponse.h"
#include "protocol/setpdfsignatureappearanceresponse.h"
#include "protocol/signfinishresponse.h"
#include "protocol/signinitresponse.h"

#include <QString>
#include <QXmlStreamReader>

#include <cstddef>
#include <cstdint>

namespace {

template <typename Answer>
void readAs(const QString& text)
{
    QXmlStreamReader reader(text);
    Answer answer;
    // An AppException counts as an ordinary rejection of the input; another exception escapes and
    // ends the run.
    try {
        answer.deserialize(&reader);
    } catch (const AppException&) {
    }
}

}

// The signed content of a server answer: the signature proves who sent it, not that it is well made.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    readAs<GetProvingDataResponse>(text);
    readAs<GetDocumentInfoResponse>(text);
    readAs<GetDocumentPageResponse>(text);
    readAs<SetPdfSignatureAppearanceResponse>(text);
    readAs<SignInitResponse>(text);
    readAs<SignFinishResponse>(text);
    return 0;
}
