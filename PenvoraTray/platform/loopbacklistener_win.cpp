#include "PenvoraTray/platform/loopbacklistener.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <winsock2.h>

// Windows sets no per-process limit of sockets that a server could run into; Qt's server does.
namespace platform {

struct LoopbackListener::State
{
    QTcpServer server;
};

LoopbackListener::LoopbackListener() : _state(std::make_unique<State>())
{
    connect(&_state->server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _state->server.nextPendingConnection()) {
            socket->setParent(nullptr);
            emit accepted(socket);
        }
    });
}

LoopbackListener::~LoopbackListener() = default;

bool LoopbackListener::listen(const QHostAddress& address, quint16 port)
{
    // As many pages as the system lets wait, not Qt's 50: a burst beyond the backlog waits for the
    // retry of the connection.
    _state->server.setListenBacklogSize(SOMAXCONN);
    return _state->server.listen(address, port);
}

}
