#include "app/ui/single_instance.h"

#include <QLocalSocket>
#include <QStandardPaths>

#include <cstdio>

namespace kestrin::ui {
namespace {

constexpr int kConnectMs = 1000;
constexpr int kWriteMs = 3000;

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
}

QString SingleInstance::SocketPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QStringLiteral("/kestrin-instance");
}

SingleInstance::Outcome SingleInstance::Claim(const QByteArray& file) {
    const QString path = SocketPath();
    QLocalSocket running;
    running.connectToServer(path);
    if (running.waitForConnected(kConnectMs)) {
        if (file.isEmpty()) return Outcome::kRefused;
        running.write(file + '\n');
        running.waitForBytesWritten(kWriteMs);
        running.disconnectFromServer();
        return Outcome::kHandedOver;
    }
    // Nobody answers. A socket file still there was left by a crash: listening with socket options
    // binds in a private folder and renames the socket into place, which replaces it.
    return server_.listen(path) ? Outcome::kPrimary : Outcome::kFailed;
}

// A later launch writes one path and a line end, then disconnects. The socket buffers at most one
// line's worth, so a peer that never ends its line cannot fill the memory.
void SingleInstance::Accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        socket->setReadBufferSize(kMaxLine);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { ReadLines(socket); });
    }
}

void SingleInstance::ReadLines(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        QByteArray path = socket->readLine();
        path.chop(1);  // the line end
        if (!path.isEmpty()) emit fileReceived(path);
    }
    if (socket->bytesAvailable() < kMaxLine) return;
    std::fprintf(stderr, "kestrin: a hand-over longer than %lld bytes was dropped\n", static_cast<long long>(kMaxLine));
    socket->abort();
}

}  // namespace kestrin::ui
