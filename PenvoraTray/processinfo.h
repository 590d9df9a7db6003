#pragma once

#include <QString>
#include <QStringList>

class QWebSocket;

// The user of a process, as the text form of the platform's user identity; empty when unknown.
class ProcessInfo
{
public:
    ProcessInfo();
    explicit ProcessInfo(const QString& uid);

    QString uid() const;
    bool isNull() const;
    bool isSameUser(const ProcessInfo& other) const;
    QString toString() const;

    static QString getProcessUid(qint64 pid);
    static ProcessInfo forCurrentProcess();
    static ProcessInfo forWebSocket(const QWebSocket* socket);
    static bool tryToRunCommand(const QString& program, const QStringList& arguments, QString& output);

private:
    QString _uid;
};

// The tray's own user, read before main runs.
extern const ProcessInfo trayUserInfo;
