/*
 * Accepts WebSocket connections on the local host and gives each its own
 * NativeMessagingSocketHandler. The listener's raw TCP connections are noted in handedOver and
 * passed to the WebSocket server for the handshake; newConnection later pairs the finished
 * WebSocket with its TCP connection and hands both to the handler.
 */
#include "PenvoraTray/servercommunicator.h"
#include "PenvoraTray/nativemessagingsockethandler.h"
#include "PenvoraTray/platform/memoryuse.h"

#include <QDebug>
#include <QWebSocket>

QList<quint16> defaultWebSocketPorts()
{
    return {2378, 3546, 4384, 5147, 5692, 6378, 7678, 7681, 9799, 9796};
}

ServerCommunicator::ServerCommunicator()
    : server(QStringLiteral("ws"), QWebSocketServer::NonSecureMode), address(QHostAddress::LocalHost)
{
    // Pages' texts come as large blocks; each must go back to the system once relayed.
    platform::returnLargeBlocks();
    connect(&server, &QWebSocketServer::newConnection, this, &ServerCommunicator::newConnection);
    connect(&listener, &platform::LoopbackListener::accepted, this, [this](QTcpSocket* socket) {
        // Noted before the handshake starts, so that newConnection can find it whenever the
        // WebSocket is ready.
        handedOver.append(socket);
        server.handleConnection(socket);
    });
}

ServerCommunicator::~ServerCommunicator() = default;

bool ServerCommunicator::startListening(quint16 port)
{
    qInfo().noquote() << "Server starts listening on"
                      << address.toString() + QStringLiteral(":") + QString::number(port);
    return listener.listen(address, port);
}

bool ServerCommunicator::listenOnFirstFreePort(const QList<quint16>& ports)
{
    for (const quint16 port : ports) {
        if (startListening(port))
            return true;
        qWarning() << "Unable to listen on specified address and port";
    }
    return false;
}

void ServerCommunicator::newConnection()
{
    qInfo() << "New connection!";
    QWebSocket* socket = server.nextPendingConnection();
    if (!socket)
        return;
    // Connections whose handshake failed are gone or closed.
    handedOver.removeIf([](const QPointer<QTcpSocket>& handed) {
        return !handed || handed->state() == QAbstractSocket::UnconnectedState;
    });
    QTcpSocket* connection = nullptr;
    // The step above has dropped the null entries, so candidate needs no check. Connections to one
    // listening port differ in the peer's address or port, which makes that pair the key.
    for (const QPointer<QTcpSocket>& candidate : std::as_const(handedOver)) {
        if (candidate->peerPort() == socket->peerPort() && candidate->peerAddress() == socket->peerAddress()) {
            connection = candidate;
            break;
        }
    }
    // Without a match connection is still null: nothing is removed, and the handler receives null.
    handedOver.removeAll(connection);
    auto* handler = new NativeMessagingSocketHandler(socket, connection);
    connect(&server, &QWebSocketServer::closed, handler, &QObject::deleteLater);
}
