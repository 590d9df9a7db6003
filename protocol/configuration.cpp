/*
 * Writes the remembered signing choice as XML, reads it back and judges whether it can still be
 * used. deserialize accepts the current form and the older one that carries the certificate
 * itself, and throws when a required node is missing or invalid. isValid looks at the fields
 * alone, while isUsableWith also looks at the file system and the available stores. detectVersion
 * works on the raw text and needs no successful parse.
 */
#include "protocol/configuration.h"

#include "core/certstorefactory.h"
#include "core/pathchecks.h"
#include "core/pkcs11certstore.h"
#include "protocol/answerxml.h"

#include <QDebug>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
// Writer and reader share these names; changing one makes texts stored earlier unreadable.
const QString root = QStringLiteral("Configuration");
const QString libraryNode = QStringLiteral("Pkcs11Library");
const QString labelNode = QStringLiteral("Pkcs11TokenLabel");
const QString serialNode = QStringLiteral("Pkcs11TokenSerial");
const QString certificateNode = QStringLiteral("SigningCertificate");
const QString digestNode = QStringLiteral("SigningCertificateDigest");
const QString savePinNode = QStringLiteral("SavePINOption");
}

Configuration::Configuration() : savePinOption(false) { }

QString Configuration::serialize() const
{
    qInfo() << "";
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartDocument(QStringLiteral("1.0"));
    writer.writeStartElement(root);
    writer.writeTextElement(libraryNode, pkcs11Library);
    writer.writeTextElement(labelNode, pkcs11TokenLabel);
    writer.writeTextElement(serialNode, pkcs11TokenSerial);
    writer.writeTextElement(digestNode, signingCertificateDigest);
    // Written in lower case because deserialize compares with exactly "true".
    writer.writeTextElement(savePinNode, savePinOption ? QStringLiteral("true") : QStringLiteral("false"));
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

Configuration Configuration::deserialize(QString xml)
{
    qInfo() << "";
    Configuration configuration;
    // Nothing stored is no error: the result is a default object, for which isValid returns false.
    if (xml.isEmpty())
        return configuration;
    QXmlStreamReader reader(xml);
    bool certificateSeen = false;
    bool savePinSeen = false;
    // The certificate is left out of the required names because either of two nodes may supply it;
    // certificateSeen checks that after the walk. Capturing by reference works since the callback
    // runs only during this call.
    answerxml::readElement(&reader, root, {libraryNode, labelNode, serialNode}, [&](const QString& name) {
        if (name == libraryNode) {
            answerxml::readNonEmpty(&reader, name, &configuration.pkcs11Library);
        } else if (name == labelNode) {
            // The label's node must be present, but its text may be empty, unlike library and
            // serial.
            configuration.pkcs11TokenLabel = answerxml::readText(&reader);
        } else if (name == serialNode) {
            answerxml::readNonEmpty(&reader, name, &configuration.pkcs11TokenSerial);
        } else if (name == certificateNode) {
            const QString text = answerxml::readText(&reader);
            if (text.isEmpty())
                throw answerxml::invalidNode(name, PENVORA_SITE);
            configuration.signingCertificate = QByteArray::fromBase64(text.toUtf8());
            certificateSeen = true;
        } else if (name == digestNode) {
            answerxml::readNonEmpty(&reader, name, &configuration.signingCertificateDigest);
            certificateSeen = true;
        } else if (name == savePinNode) {
            const QString text = answerxml::readText(&reader);
            if (text.isEmpty())
                throw answerxml::invalidNode(name, PENVORA_SITE);
            // Any other non-empty text, "True" included, counts as false and does not throw.
            configuration.savePinOption = text == QLatin1String("true");
            savePinSeen = true;
        } else {
            return false;
        }
        return true;
    });
    // Reported under the digest's name even though the older certificate node would also have
    // satisfied it.
    if (!certificateSeen)
        throw answerxml::invalidNode(digestNode, PENVORA_SITE);
    // A text without this node is accepted with a warning, and the option keeps the constructor's
    // false.
    if (!savePinSeen)
        qWarning().noquote() << QStringLiteral("XML node %1 is missing").arg(savePinNode);
    return configuration;
}

bool Configuration::isValid() const
{
    // The token label is not needed; a digest or a certificate is enough to identify the signing
    // certificate.
    return !pkcs11Library.isEmpty() && !pkcs11TokenSerial.isEmpty()
           && (!signingCertificateDigest.isEmpty() || !signingCertificate.isEmpty());
}

bool Configuration::isUsableWith(const QList<Pkcs11CertStore*>& stores) const
{
    if (!isValid())
        return false;
    // A remembered module path is outside input: only an existing regular file is loaded.
    const bool pathUsable = isAbsoluteExistingPath(pkcs11Library) && fileExists(pkcs11Library);
    for (const Pkcs11CertStore* store : stores) {
        // A store matches by its exact library path, or accepts any path if its own is defined by
        // the user. The remembered file must be usable in both cases. An empty list of stores
        // gives false.
        if ((store->getLibraryPath() == pkcs11Library || store->isPathDefinedByUser()) && pathUsable)
            return true;
    }
    return false;
}

int Configuration::detectVersion(const QString& text)
{
    // The order of the tests matters, as the first hit decides. These are plain text searches, so
    // a tag with attributes is not found.
    if (text.contains(QLatin1String("SigningModel.libraryName")))
        return 1;
    if (text.contains(QLatin1String("<CspStoreName>My</CspStoreName>")))
        return 3;
    if (!text.contains(QLatin1String("<Pkcs11Library>")))
        return 0;
    // From here on the library tag is present. Without the save-PIN tag the result is 2, with it
    // but without the digest tag 4, and with both 5.
    if (!text.contains(QLatin1String("<SavePINOption>")))
        return 2;
    if (text.contains(QLatin1String("<SigningCertificateDigest>")))
        return 5;
    return 4;
}
