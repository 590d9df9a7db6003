#pragma once

#include <QString>
#include <QtPlugin>

// What every generation of the signing API answers, so a host can drive any of them alike.
class IPenvora
{
public:
    virtual void processGetDocumentInfoResponse(QString& response) = 0;
    virtual void processGetDocumentPageResponse(QString& response) = 0;
    virtual void processSignInitResponse(QString& response) = 0;
    virtual void processSignFinishResponse(QString& response) = 0;
    virtual void terminate() = 0;
    virtual void bringToFront() = 0;
};

Q_DECLARE_INTERFACE(IPenvora, "IPenvora")
