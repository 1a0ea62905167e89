#include "ZelvornicDesktop/App/SingleInstance.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zelvor {

namespace {

constexpr const char* kDomain = "zelvornic.instance";
constexpr char kConfirmation = '1';
// Far more than any argument list a start is given.
constexpr qint64 kMaximumMessageBytes = 64 * 1024;

bool ensurePrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return SingleInstance::isPrivateFolder(folder, ::getuid());
}

} // namespace

bool SingleInstance::isPrivateFolder(const std::filesystem::path& folder, uid_t uid) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == uid && (status.st_mode & 077) == 0;
}

std::filesystem::path SingleInstance::defaultSocketPath() {
    const uid_t uid = ::getuid();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        const std::filesystem::path root(runtime);
        if (isPrivateFolder(root, uid) && ensurePrivateFolder(root / "zelvornic")) return root / "zelvornic" / "instance";
    }
    const std::filesystem::path fallback = "/tmp/zelvornic-" + std::to_string(uid);
    if (ensurePrivateFolder(fallback)) return fallback / "instance";
    throw PlatformError(kDomain, 1, "Zelvornic could not make a private folder for its instance socket.");
}

bool SingleInstance::acceptsPeer(const std::optional<PeerCredentials>& peer, uid_t ours) {
    return peer && peer->uid == ours;
}

std::optional<SingleInstance::PeerCredentials> SingleInstance::peerCredentials(int socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

SingleInstance::SingleInstance(std::filesystem::path socketPath, int handoverTimeoutMs)
    : path_(std::move(socketPath)), timeoutMs_(handoverTimeoutMs) {}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

SingleInstance::Role SingleInstance::claim(const QStringList& arguments) {
    switch (forward(arguments)) {
    case Handover::done:
        return Role::forwarded;
    case Handover::unanswered:
        // Someone listens but took nothing: never start a second instance beside it.
        throw PlatformError(kDomain, 3, "Zelvornic is already running but did not answer.");
    case Handover::nobodyListens:
        break;
    }
    const QString name = QString::fromStdString(path_.string());
    // Nobody answered: what is there is a socket left by an instance that died.
    QLocalServer::removeServer(name);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name))
        throw PlatformError(kDomain, 2, "Zelvornic could not listen for later starts: " + server_->errorString().toStdString());
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    return Role::primary;
}

SingleInstance::Handover SingleInstance::forward(const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path_.string()));
    if (!socket.waitForConnected(timeoutMs_)) return Handover::nobodyListens;
    // The listener must be ours too: another user's socket gets nothing.
    if (!acceptsPeer(peerCredentials(static_cast<int>(socket.socketDescriptor())), ::getuid()))
        return Handover::unanswered;
    QByteArray message;
    QDataStream body(&message, QIODevice::WriteOnly);
    body << arguments;
    QDataStream header(&socket);
    header << static_cast<quint32>(message.size());
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs_)) return Handover::unanswered;
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(timeoutMs_)) return Handover::unanswered;
    char reply = 0;
    return socket.getChar(&reply) && reply == kConfirmation ? Handover::done : Handover::unanswered;
}

void SingleInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Before a byte is read: only our own user may hand us arguments.
        if (!acceptsPeer(peerCredentials(static_cast<int>(socket->socketDescriptor())), ::getuid())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket) {
    if (socket->bytesAvailable() < static_cast<qint64>(sizeof(quint32))) return;
    quint32 size = 0;
    QDataStream header(socket->peek(sizeof size));
    header >> size;
    if (size > kMaximumMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < static_cast<qint64>(sizeof size + size)) return;
    socket->skip(sizeof size);
    const QByteArray message = socket->read(size);
    // Every string takes at least its 4-byte length: a larger count is no list
    // of ours, and the stream would first allocate room for all of them.
    quint32 count = 0;
    QDataStream(message) >> count;
    if (count > size / 4) {
        socket->abort();
        return;
    }
    QDataStream body(message);
    QStringList arguments;
    body >> arguments;
    if (body.status() != QDataStream::Ok) {
        socket->abort();
        return;
    }
    socket->putChar(kConfirmation);
    socket->flush();
    socket->disconnectFromServer();
    if (onArguments) onArguments(arguments);
}

} // namespace zelvor
