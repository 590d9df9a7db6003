#pragma once

#include "core/appexception.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QXmlStreamReader;

// The one way every reader of a server answer walks its XML: forward only, names compared exactly by
// local name at any depth, empty values counting as missing.
namespace answerxml {

// "XML node %1 is missing or has invalid value".
AppException invalidNode(const QString& name, QString file, unsigned long line, QString function);

// Reads the element whose start tag the reader has just read, up to the end tag endName (an empty
// endName: up to the end of the text). Each start element's local name goes to child, which returns
// true when it has read a child it knows; any other start element is passed over with its content still
// scanned. Then a reader error throws "Unable to parse XML: %1", and the first name of required that
// child never read throws invalidNode.
void readElement(QXmlStreamReader* reader, const QString& endName, const QStringList& required,
                 const std::function<bool(const QString& name)>& child);

// The text of the current element; a child element inside it leaves the reader in error.
QString readText(QXmlStreamReader* reader);
// The readers below store what they read into target, a rejected value too where there is one, and
// throw invalidNode for name when the value fails its rule.
void readNonEmpty(QXmlStreamReader* reader, const QString& name, QString* target);
// "true" or "false" in any letter case.
void readBool(QXmlStreamReader* reader, const QString& name, bool* target);
// Base 10, greater than 0; an empty text fails before anything is stored.
void readPositive(QXmlStreamReader* reader, const QString& name, int* target);
// Base64; characters outside the alphabet are skipped. Empty bytes fail only when required.
void readBase64(QXmlStreamReader* reader, const QString& name, bool nonEmpty, QByteArray* target);
// Hexadecimal; other characters are skipped; empty bytes fail.
void readHex(QXmlStreamReader* reader, const QString& name, QByteArray* target);

}
