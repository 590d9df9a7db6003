#pragma once

#include <QString>

// The message namespace of one connection (application, version, host type) and the messages the
// tray writes itself. Texts of pages and hosts are only read here, never rewritten.
class NativeMessages
{
public:
    NativeMessages();

    bool isValid() const;
    QString application() const;
    void setNamespace(const QString& message);
    QString qualifiedName(const QString& shortName) const;
    QString messageId(const QString& message) const;
    bool isCheckContext(const QString& message) const;
    QString checkContextReply(const QString& id, const QString& error) const;
    QString disposeInstanceMessage() const;
    QString errorEventMessage(const QString& text, bool flag) const;

private:
    QString _application;
    QString _version;
    QString _hostType;
};
