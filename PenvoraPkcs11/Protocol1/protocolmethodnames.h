/*
 * Keeps the full method names of one conversation as strings set at construction. NativeMessaging1
 * compares incoming names with them and puts the same strings into its late replies, so a request
 * and its answer carry the same name.
 */
#pragma once

#include <QString>

// The qualified names of the host's methods in the namespace of one conversation.
class ProtocolMethodNames
{
public:
    ProtocolMethodNames(const QString& version, const QString& hostType);

    // The getters return references into this object, so they are valid only as long as it lives.
    const QString& createInstance() const { return _createInstance; }
    const QString& disposeInstance() const { return _disposeInstance; }
    const QString& getNonce() const { return _getNonce; }
    const QString& getSlots() const { return _getSlots; }
    const QString& getCertificates() const { return _getCertificates; }
    const QString& generateCsr() const { return _generateCsr; }
    const QString& createObject() const { return _createObject; }
    const QString& terminate() const { return _terminate; }
    const QString& bringToFront() const { return _bringToFront; }
    const QString& setProperty() const { return _setProperty; }
    const QString& getVersion() const { return _getVersion; }

private:
    QString _createInstance;
    QString _disposeInstance;
    QString _getNonce;
    QString _getSlots;
    QString _getCertificates;
    QString _generateCsr;
    QString _createObject;
    QString _terminate;
    QString _bringToFront;
    QString _setProperty;
    QString _getVersion;
};
