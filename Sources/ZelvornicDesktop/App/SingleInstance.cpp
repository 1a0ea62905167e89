/*
 * Keeps one running instance per user with a lock file and a local socket in the same private
 * folder. claim() repeats two steps, trying the lock and forwarding the arguments, until another
 * instance confirms them or this one has the lock and finds nobody listening, and then listens
 * itself. On the listening side accept() checks the peer, and read() waits for a whole message,
 * confirms it and passes the arguments to onArguments. A message is a 4-byte length followed by a
 * serialized QStringList, and the answer is one byte.
 */
#include "ZelvornicDesktop/App/SingleInstance.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/XdgDirectories.hpp"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace zelvor {

namespace {

constexpr const char* kDomain = "zelvornic.instance";
constexpr char kConfirmation = '1';
// Far more than any argument list a start is given.
constexpr qint64 kMaximumMessageBytes = 64 * 1024;

// A folder that already exists is no failure, since an earlier run may have left it, but it must
// still pass the check of type, owner and mode. mkdir makes one level only, so the parent has to
// exist.
bool ensurePrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return SingleInstance::isPrivateFolder(folder, ::getuid());
}

} // namespace

bool SingleInstance::isPrivateFolder(const std::filesystem::path& folder, uid_t uid) {
    struct stat status {};
    // lstat looks at the link itself, so a symlink to a proper folder fails the S_ISDIR test
    // below.
    if (::lstat(folder.c_str(), &status) != 0) return false;
    // The mask 077 covers the bits for group and others: mode 0700 passes, while 0750 leaves 050
    // and is refused.
    return S_ISDIR(status.st_mode) && status.st_uid == uid && (status.st_mode & 077) == 0;
}

std::filesystem::path SingleInstance::defaultSocketPath() {
    std::optional<std::filesystem::path> runtime;
    // An empty or relative value counts as unset.
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value == '/') runtime = value;
    return socketPathIn(runtime, cacheHome(), "/tmp");
}

std::filesystem::path SingleInstance::socketPathIn(const std::optional<std::filesystem::path>& runtime,
                                                   const std::filesystem::path& cache,
                                                   const std::filesystem::path& temporary) {
    const uid_t uid = ::getuid();
    if (runtime && isPrivateFolder(*runtime, uid) && ensurePrivateFolder(*runtime / "zelvornic"))
        return *runtime / "zelvornic" / "instance";
    // Nobody else can make a folder in our cache folder first, as anyone can under /tmp.
    const std::filesystem::path cached = cache / "zelvornic-instance";
    // Measures the lock's path, five characters longer than the socket's. The strict comparison
    // leaves room for the closing null: with Linux's 108-byte sun_path, 107 characters fit and 108
    // do not.
    const bool fits = (cached / "instance.lock").string().size() < sizeof(sockaddr_un::sun_path);
    std::error_code ignored;
    // An error needs no handling here: without the cache folder, ensurePrivateFolder fails below
    // and the temporary folder is tried.
    std::filesystem::create_directories(cache, ignored);
    if (fits && ensurePrivateFolder(cached)) return cached / "instance";
    const std::filesystem::path fallback = temporary / ("zelvornic-" + std::to_string(uid));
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

SingleInstance::SingleInstance(std::filesystem::path socketPath, int handoverTimeoutMs, int previousInstanceWaitMs)
    : path_(std::move(socketPath)), timeoutMs_(handoverTimeoutMs), waitMs_(previousInstanceWaitMs) {}

SingleInstance::~SingleInstance() {
    // Stops listening before the lock goes. In the other order a new primary could already have
    // put its socket at this path, and close() would then remove it.
    if (server_) server_->close();
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::filesystem::path SingleInstance::lockPath() const { return path_.string() + ".lock"; }

bool SingleInstance::tryLock() {
    if (lockFd_ < 0) {
        // Opened once and kept for later attempts. O_CLOEXEC keeps a program started from here
        // from inheriting the descriptor and with it the lock; O_NOFOLLOW refuses a symlink at
        // this path.
        lockFd_ = ::open(lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0)
            throw PlatformError(kDomain, 4, "Zelvornic could not open its instance lock: " + std::string(std::strerror(errno)));
    }
    while (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        // An interrupted call is tried again; any other error, such as the lock being held
        // elsewhere, counts as not locked.
        if (errno != EINTR) return false;
    }
    return true;
}

void SingleInstance::unlock() { ::flock(lockFd_, LOCK_UN); }

SingleInstance::Role SingleInstance::claim(const QStringList& arguments) {
    // The deadline is looked at after an attempt, so even a wait of 0 makes one full try. The
    // waits inside forward() are not cut short by it, so claim() can take longer than waitMs_.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs_);
    for (;;) {
        const bool locked = tryLock();
        const Handover handover = forward(arguments);
        if (handover == Handover::done) {
            if (locked) unlock();
            return Role::forwarded;
        }
        // Only the lock's holder may take the socket: a failed connect alone
        // proves nothing (a full backlog refuses too).
        if (locked && handover == Handover::nobodyListens) {
            listen();
            return Role::primary;
        }
        // Released before the pause so that another waiting start can get the lock meanwhile.
        if (locked) unlock();
        // Someone listens but took nothing, or holds the lock: wait for it to go,
        // never start a second instance beside it.
        if (std::chrono::steady_clock::now() >= deadline)
            throw PlatformError(kDomain, 3, "Zelvornic is already running but did not answer.");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void SingleInstance::listen() {
    const QString name = QString::fromStdString(path_.string());
    // We hold the lock and nobody answered: what is there is a socket left by an instance that died.
    QLocalServer::removeServer(name);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name))
        throw PlatformError(kDomain, 2, "Zelvornic could not listen for later starts: " + server_->errorString().toStdString());
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::Handover SingleInstance::forward(const QStringList& arguments) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path_.string()));
    if (!socket.waitForConnected(timeoutMs_)) return Handover::nobodyListens;
    // The listener must be ours too: another user's socket gets nothing.
    if (!acceptsPeer(peerCredentials(static_cast<int>(socket.socketDescriptor())), ::getuid()))
        return Handover::unanswered;
    // Serialized into a buffer first because the header needs its size. An empty list still gives
    // a 4-byte count of zero, so a plain reopen sends 8 bytes in all.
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
        // Bytes may have arrived before readyRead was connected, and no signal would announce
        // those again.
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket) {
    if (socket->bytesAvailable() < static_cast<qint64>(sizeof(quint32))) return;
    quint32 size = 0;
    // Peeking leaves the length in the buffer, so a call that finds the message incomplete changes
    // nothing and the next readyRead starts over. A length of 100 needs 104 bytes available before
    // anything is taken out.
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
    // A 20-byte message may claim up to 5 strings; a count of 6 is refused before the list is
    // read.
    if (count > size / 4) {
        socket->abort();
        return;
    }
    QDataStream body(message);
    QStringList arguments;
    body >> arguments;
    // Also catches a message too short to hold the count itself, which passes the test above with
    // a count of zero.
    if (body.status() != QDataStream::Ok) {
        socket->abort();
        return;
    }
    // Confirms receipt before the callback runs, so the other program can exit without waiting for
    // the arguments to be handled.
    socket->putChar(kConfirmation);
    socket->flush();
    socket->disconnectFromServer();
    if (onArguments) onArguments(arguments);
}

} // namespace zelvor
