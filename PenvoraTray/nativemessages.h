#pragma once

#include <QString>

struct EnvelopeFields;

// The message namespace of one connection (application, version, host type) and the messages the
// tray writes itself. Texts of pages and hosts are only read here, never rewritten.
class NativeMessages
{
public:
    NativeMessages();

    bool isValid() const;
    QString application() const;
    void setNamespace(const QString& message);
    // The same, with the message's fields read already: a long text is read once for all of them.
    void setNamespace(const QString& message, const EnvelopeFields& fields);
    QString qualifiedName(const QString& shortName) const;
    QString messageId(const QString& message) const;
    bool isCheckContext(const QString& message) const;
    bool isCheckContext(const EnvelopeFields& fields) const;
    QString checkContextReply(const QString& id, const QString& error) const;
    QString disposeInstanceMessage() const;
    QString errorEventMessage(const QString& text, bool flag) const;

private:
    QString _application;
    QString _version;
    QString _hostType;
};
