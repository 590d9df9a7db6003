#pragma once

#include "core/penvoraglobal.h"

#include <QByteArray>
#include <QString>

class QXmlStreamReader;

// The XML envelope of a signed server answer: "Response" with "Nonce", "Data", "Error", "ShowError".
class PENVORA_EXPORT Response
{
public:
    Response();

    void deserialize(QXmlStreamReader* reader);

    QString getNonce() const;
    QByteArray getData() const;
    QString getError() const;
    bool getShowError() const;

private:
    QString _nonce;
    QByteArray _data;
    QString _error;
    bool _showError;
};
