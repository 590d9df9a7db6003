#pragma once

#include "pkcs11/XmlParser/OperationData/penvorapkcs11operationdata.h"
#include "pkcs11/XmlParser/OperationData/pkcs11librarydata.h"
#include "pkcs11/XmlParser/checkorthrow.h"
#include "pkcs11/XmlParser/operationxmlnamespace.h"
#include "pkcs11/XmlParser/pkcs11operationdataparser.h"

#include <QDebug>
#include <QXmlStreamReader>

#include <memory>

// Turns the text of an operation request into its request record with a body of type T. The body
// type is the caller's choice: the operation element of the text is not matched against it.
template <typename T>
class PenvoraPkcs11InputXmlParser
{
public:
    // A new record owned by the caller; throws AppException when the text is not an acceptable request.
    PenvoraPkcs11OperationData<T>* parse(const QString& content)
    {
        // The earlier version wins when a text names both.
        QString xmlNamespace;
        if (content.contains(OperationXmlNamespace::version20221229()))
            xmlNamespace = OperationXmlNamespace::version20221229();
        else if (content.contains(OperationXmlNamespace::version20260204()))
            xmlNamespace = OperationXmlNamespace::version20260204();
        PENVORA_CHECK_OR_THROW(xmlNamespace.isEmpty(), "Invalid XML namespace!");

        Pkcs11OperationDataParser parser;
        PENVORA_CHECK_OR_THROW(!parser.validate(content, xmlNamespace), "Unsuccessful XML validation!");

        qDebug() << "Parsing input XML";
        QXmlStreamReader reader(content);
        QString nonce;
        std::unique_ptr<Pkcs11LibraryData> library;
        std::unique_ptr<T> body;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement) {
                if (reader.name() == u"PenvoraOperation")
                    break;
                continue;
            }
            const QStringView name = reader.name();
            if (name == u"PenvoraOperation" || name == u"Pkcs11Operation") {
                continue;
            } else if (name == u"Nonce") {
                nonce = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            } else if (name == u"Pkcs11Library") {
                qDebug() << "Parsing PKCS#11 library data";
                // A second Pkcs11Library finds the output taken and is refused by the parser.
                Pkcs11LibraryData* parsed = library.release();
                const bool ok = parser.parseLibraryData(&reader, &parsed);
                library.reset(parsed);
                PENVORA_CHECK_OR_THROW(!ok, "Unable to parse Pkcs11Library data!");
            } else if (name == u"GetSlots" || name == u"GetCertificates" || name == u"GenerateCsr"
                       || name == u"CreateObject") {
                qDebug() << "Parsing operation specific data";
                T* parsed = body.release();
                const bool ok = parser.parseOperationData(&reader, &parsed);
                body.reset(parsed);
                PENVORA_CHECK_OR_THROW(!ok || !body, "Unable to parse operation specific data!");
            } else {
                PENVORA_CHECK_OR_THROW(true, "Unexpected element!");
            }
        }
        PENVORA_CHECK_OR_THROW(nonce.isEmpty(), "Nonce is null or empty!");

        qDebug() << "Parsing of input XML was successful";
        auto* record = new PenvoraPkcs11OperationData<T>(library.get(), body.get(), nonce, xmlNamespace);
        library.release();
        body.release();
        return record;
    }
};
