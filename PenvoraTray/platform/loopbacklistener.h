#pragma once

#include <QHostAddress>
#include <QObject>

#include <memory>

class QTcpSocket;

namespace platform {

// The tray's listening socket. Each accepted connection comes out as a socket that the receiver owns.
// When the system has no descriptor left for a new connection, accepting stops for a while (logged
// once) instead of failing over and over; new pages wait in the system's backlog meanwhile.
class LoopbackListener : public QObject
{
    Q_OBJECT

public:
    LoopbackListener();
    ~LoopbackListener() override;

    bool listen(const QHostAddress& address, quint16 port);

Q_SIGNALS:
    void accepted(QTcpSocket* socket);

private:
    struct State;
    std::unique_ptr<State> _state;
};

}
