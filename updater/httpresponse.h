#pragma once

#include "core/penvoraglobal.h"
#include "core/version.h"

#include <QByteArray>
#include <QString>

class QXmlStreamReader;

// The version file of the update server as last read.
class PENVORA_EXPORT HttpResponse
{
public:
    HttpResponse();

    // Reads over the record without clearing it; true when a website address was read.
    bool deserializeXml(const QByteArray& data);
    // Reads the children of "notice"; the reader stands on its start tag.
    void readLanguageElement(QXmlStreamReader* reader);

    Version version() const;
    QString website() const;
    QString notice() const;

private:
    Version _version;
    QString _website;
    QString _notice;
};
