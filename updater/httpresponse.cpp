/*
 * Reads an XML version file into a version, a website address and a notice in the application's
 * language. deserializeXml() walks the elements and hands its reader to readLanguageElement() at a
 * notice, so both move the same reader and the walk goes on where the helper stopped. The website
 * alone decides success.
 */
#include "updater/httpresponse.h"

#include <QCoreApplication>
#include <QDebug>
#include <QVariant>
#include <QXmlStreamReader>

HttpResponse::HttpResponse() : _version(QStringLiteral("0.0.0")) { }

bool HttpResponse::deserializeXml(const QByteArray& data)
{
    QXmlStreamReader reader(data);
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        const QStringView name = reader.name();
        if (reader.isStartElement()) {
            // readElementText() leaves the reader on the element's end tag, so the next pass goes
            // on behind it.
            if (name == QLatin1String("url"))
                _website = reader.readElementText().trimmed();
            else if (name == QLatin1String("version"))
                _version = Version(reader.readElementText().trimmed());
            else if (name == QLatin1String("notice"))
                readLanguageElement(&reader);
        } else if (name == QLatin1String("Penvora")) {
            // Reached at the end tag, since the start tag takes the branch above; nothing behind
            // it is read.
            break;
        }
    }
    if (_website.isEmpty()) {
        qWarning() << "Missing website url in http response";
        return false;
    }
    return true;
}

void HttpResponse::readLanguageElement(QXmlStreamReader* reader)
{
    // Without an application object there is no property to read, and the notice stays as it was.
    const QVariant lang = QCoreApplication::instance() ? QCoreApplication::instance()->property("lang") : QVariant();
    if (!lang.isValid()) {
        qWarning() << "Application language wasn't set";
        return;
    }
    const QString language = lang.toString();
    qInfo().noquote() << language + QStringLiteral(" language is set to app");
    // Texts and end tags of the single languages match neither branch; only the end of the notice
    // breaks the loop.
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (reader->isStartElement()) {
            if (reader->name() == language)
                _notice = reader->readElementText();
            else
                qInfo().noquote() << QStringLiteral("Ignored language ") + reader->name().toString();
        } else if (reader->name() == QLatin1String("notice")) {
            break;
        }
    }
    if (_notice.isNull())
        qWarning() << "Unable to find notice for app's language";
}

Version HttpResponse::version() const
{
    return _version;
}

QString HttpResponse::website() const
{
    return _website;
}

QString HttpResponse::notice() const
{
    return _notice;
}
