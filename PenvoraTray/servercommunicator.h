#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocketServer>

#include "PenvoraTray/platform/loopbacklistener.h"

// The ports the tray tries in this order; it listens on the first one it can.
QList<quint16> defaultWebSocketPorts();

// The tray's plain WebSocket server on 127.0.0.1; one relay handler per connection.
class ServerCommunicator : public QObject
{
    Q_OBJECT

public:
    ServerCommunicator();
    ~ServerCommunicator() override;

    bool startListening(quint16 port);
    // Listens on the first port of the list that can be listened on; false when none can.
    bool listenOnFirstFreePort(const QList<quint16>& ports);

public Q_SLOTS:
    void newConnection();

private:
    QWebSocketServer server;
    QHostAddress address;
    // Accepts the connections; the server makes WebSocket connections of them.
    platform::LoopbackListener listener;
    // Connections handed to the server, until their WebSocket comes out: each handler gets its own,
    // whose reading it pauses for back-pressure. The server deletes those whose handshake fails.
    QList<QPointer<QTcpSocket>> handedOver;
};
