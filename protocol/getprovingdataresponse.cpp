/*
 * Leaves all reading to readAnswer, passing no required elements and no handler.
 */
#include "protocol/getprovingdataresponse.h"

#include <QXmlStreamReader>

void GetProvingDataResponse::deserialize(QXmlStreamReader* reader)
{
    readAnswer(reader, QString(), {}, {});
}
