#include "vyr/desk_guard/instance_channel.hpp"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <string>

#include "vyr/home_identity.hpp"
#include "vyr/instance_name.hpp"

namespace vyr::desk_guard {

namespace {

// An address as the system's path, for the identity of its way (a pipe
// name on Windows, where the identity is never switched).
std::string native_address(const QString& address) { return QFile::encodeName(address).toStdString(); }

const QByteArray& activation_message() {
    static const QByteArray message(vyr::instance_name::kActivationMessage);
    return message;
}

// What arrived on the connections of one batch, in the order they were taken,
// and how many of them are still being read.
struct Batch {
    QList<QByteArray> received;
    int open = 0;
};

// Reads the accepted `conn` without blocking: the reading ends at the first
// bytes that arrive, when the client hangs up or fails, or after `wait_ms`,
// whichever comes first. Then what arrived is taken, the connection closed
// and `done` called with the bytes, once. The steps run in the context of
// `server`: once it is being destroyed (and the connection with it), Qt calls
// none of them any more.
void read_connection(QLocalSocket* conn, int wait_ms, QObject* server,
                     std::function<void(const QByteArray&)> done) {
    auto* timer = new QTimer(conn);
    timer->setSingleShot(true);
    auto finished = std::make_shared<bool>(false);
    auto finish = [conn, timer, finished, done = std::move(done)] {
        if (*finished) return;
        *finished = true;  // closing below signals again
        timer->stop();
        const QByteArray bytes = conn->readAll();
        conn->close();
        conn->deleteLater();
        done(bytes);
    };
    QObject::connect(conn, &QLocalSocket::readyRead, server, finish);
    QObject::connect(conn, &QLocalSocket::disconnected, server, finish);
    QObject::connect(conn, &QLocalSocket::errorOccurred, server, finish);
    QObject::connect(timer, &QTimer::timeout, server, finish);
    timer->start(wait_ms);
}

}  // namespace

QString server_address(const QString& server_name) {
    const QStringList addresses = server_addresses(server_name);
    return addresses.isEmpty() ? QString() : addresses.front();
}

bool send_activation(const QString& server_name, int connect_ms, int write_ms, bool disconnect) {
    for (const QString& address : server_addresses(server_name)) {
        QLocalSocket probe;
        bool connected = false;
        {
            const vyr::home_identity::Scope as_owner(native_address(address));
            if (!as_owner.error()) {
                probe.connectToServer(address);
                connected = probe.waitForConnected(connect_ms);
            }
        }
        if (!connected) continue;
        probe.write(activation_message());
        probe.flush();
        probe.waitForBytesWritten(write_ms);
        if (disconnect) probe.disconnectFromServer();
        return true;
    }
    return false;
}

bool hand_over(const QString& server_name, int attempts, int pause_ms, int wait_ms) {
    if (server_addresses(server_name).isEmpty()) return false;  // nowhere to hand over to
    for (int i = 0; i < attempts; ++i) {
        QThread::msleep(static_cast<unsigned long>(pause_ms));
        if (send_activation(server_name, wait_ms, wait_ms, false)) return true;
    }
    return false;
}

void terminate_now(int status) { std::_Exit(status); }

ActivationServer::ActivationServer(BatchHandler on_batch, QObject* parent, int client_wait_ms)
    : QObject(parent), on_batch_(std::move(on_batch)), client_wait_ms_(client_wait_ms) {}

// The connections still being read go with the servers, silently: their
// steps are connected in this object's context.
ActivationServer::~ActivationServer() = default;

bool ActivationServer::start(const QString& server_name) {
    close();
    qDeleteAll(servers_);
    servers_.clear();
    name_ = server_name;
    for (const QString& address : server_addresses(server_name)) {
        auto* server = new QLocalServer(this);
        // Only the user who runs the program may connect: the socket file is
        // open to its owner alone, and on Windows the pipe admits only the
        // user's account.
        server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(server, &QLocalServer::newConnection, this, [this, server] { drain(server); });
        {
            // The socket and the folder that Qt makes for it on the way are
            // made in the identity of the address's way (the user's, where
            // the address lies in that user's folders).
            const vyr::home_identity::Scope as_owner(native_address(address));
            if (!as_owner.error()) {
                QLocalServer::removeServer(address);
                server->listen(address);
            }
        }
        servers_.append(server);
    }
    return is_listening();
}

void ActivationServer::close() {
    // Closing removes the socket: in the identity in which it was made.
    for (QLocalServer* server : servers_) {
        const vyr::home_identity::Scope as_owner(native_address(server->fullServerName()));
        if (!as_owner.error()) server->close();
    }
}

QLocalServer* ActivationServer::first() const { return servers_.isEmpty() ? nullptr : servers_.front(); }

QString ActivationServer::server_name() const { return is_listening() ? name_ : QString(); }
QString ActivationServer::full_server_name() const { return first() ? first()->fullServerName() : QString(); }
bool ActivationServer::is_listening() const { return first() && first()->isListening(); }

void ActivationServer::drain(QLocalServer* server) {
    QList<QLocalSocket*> taken;
    while (server->hasPendingConnections()) {
        if (QLocalSocket* conn = server->nextPendingConnection()) taken.append(conn);
    }
    // One batch of connections, one activation, once each of them has been
    // read; the event loop runs on while they are.
    if (taken.isEmpty()) {
        if (on_batch_) on_batch_({});
        return;
    }
    auto batch = std::make_shared<Batch>();
    for (int i = 0; i < taken.size(); ++i) batch->received.append(QByteArray());
    batch->open = taken.size();
    for (int i = 0; i < taken.size(); ++i) {
        read_connection(taken[i], client_wait_ms_, this, [this, batch, i](const QByteArray& bytes) {
            batch->received[i] = bytes;
            if (--batch->open == 0 && on_batch_) on_batch_(batch->received);
        });
    }
}

}  // namespace vyr::desk_guard
