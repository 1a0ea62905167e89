#pragma once
#include <QObject>
#include <QStringList>

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace zelvor {

// One running instance per user. The first start holds a lock on a file
// beside the socket for as long as it runs, and listens on a local socket in
// a private folder of $XDG_RUNTIME_DIR; a later start connects, hands over
// its arguments (the sign-in return address, or none for a reopen), waits for
// the first to confirm and exits. Whether an instance runs is told by the
// lock, never by a failed connect, and the socket is replaced only by the
// lock's holder. The first reads a connection only after the kernel's peer
// credentials show the same user.
//
// Main thread only (the Qt event loop delivers the connections).
class SingleInstance final : public QObject {
public:
    struct PeerCredentials {
        pid_t pid = 0;
        uid_t uid = 0;
        gid_t gid = 0;
    };
    enum class Role { primary, forwarded };

    // The socket's path, its folder made private (0700, ours, no symlink):
    // $XDG_RUNTIME_DIR/zelvornic/instance, or, when the runtime folder is
    // missing or not ours alone, a folder in our cache folder (which only we
    // can make), else a folder of our own under /tmp. Throws PlatformError
    // when no private folder can be had.
    static std::filesystem::path defaultSocketPath();
    static std::filesystem::path socketPathIn(const std::optional<std::filesystem::path>& runtime,
                                              const std::filesystem::path& cache,
                                              const std::filesystem::path& temporary);
    // True for a real folder (not a link) owned by `uid` with no access for group or others.
    static bool isPrivateFolder(const std::filesystem::path& folder, uid_t uid);
    // Only a peer whose credentials the kernel gave and whose user is ours.
    static bool acceptsPeer(const std::optional<PeerCredentials>& peer, uid_t ours);
    // The credentials of a connected Unix socket's peer (SO_PEERCRED).
    static std::optional<PeerCredentials> peerCredentials(int socket);

    explicit SingleInstance(std::filesystem::path socketPath, int handoverTimeoutMs = kHandoverTimeoutMs,
                            int previousInstanceWaitMs = kPreviousInstanceWaitMs);
    ~SingleInstance() override;

    // Listens when no other instance listens (primary); otherwise hands
    // the arguments to it and returns once it confirmed (forwarded). A stale
    // socket left by an instance that died is replaced; an instance that
    // listens but does not confirm is an error (PlatformError), never a
    // reason to start a second one. An instance that holds the lock but does
    // not answer (one that is quitting, as after an update) is waited for up
    // to previousInstanceWaitMs before that error.
    Role claim(const QStringList& arguments);
    // The arguments of every later start; set before the event loop runs.
    std::function<void(const QStringList& arguments)> onArguments;

    static constexpr int kHandoverTimeoutMs = 5000;
    static constexpr int kPreviousInstanceWaitMs = 5000;

    // The lock file beside the socket.
    std::filesystem::path lockPath() const;

private:
    enum class Handover { done, nobodyListens, unanswered };
    bool tryLock();
    void unlock();
    void listen();
    Handover forward(const QStringList& arguments);
    void accept();
    void read(QLocalSocket* socket);

    std::filesystem::path path_;
    int timeoutMs_;
    int waitMs_;
    int lockFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace zelvor
