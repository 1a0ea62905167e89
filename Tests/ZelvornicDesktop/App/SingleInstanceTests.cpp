// One instance per user: who may hand over arguments, the private folder of
// the socket, and a real handover between two instances.

#include "ZelvornicDesktop/App/SingleInstance.hpp"
#include "ZelvornicDesktop/App/TerminationSignals.hpp"
#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TestFiles.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <QDataStream>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

// Checks how one instance claims a socket path and how later starts reach it, with real Unix
// sockets, locks and processes. The first claim on a path becomes primary and answers from its
// thread's event loop; a later claim blocks until it is answered and returns forwarded, or throws
// PlatformError when no answer comes. A second claim that should succeed therefore runs on another
// thread while the test's thread processes events. The remaining tests cover the parts around
// this: peer credentials, private folders, the choice of the socket's path and signals brought to
// the event loop.
struct PeerCase {
    std::string name;
    std::optional<SingleInstance::PeerCredentials> peer;
    bool accepted;
};

void PrintTo(const PeerCase& c, std::ostream* out) { *out << c.name; }

class PeerCheckTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerCheckTest, OnlyOurOwnUserMayHandOverArguments) {
    EXPECT_EQ(SingleInstance::acceptsPeer(GetParam().peer, 1000), GetParam().accepted);
}

// Only the user id counts. With 1000 as our user, {42, 1000, 0} passes although its group differs,
// while {42, 1001, 1000} fails although its group matches. The superuser gets no exception, and
// missing credentials count as a refusal.
INSTANTIATE_TEST_SUITE_P(
    Peers, PeerCheckTest,
    ::testing::Values(PeerCase{"OurUser", SingleInstance::PeerCredentials{42, 1000, 1000}, true},
                      PeerCase{"OurUserInAnotherGroup", SingleInstance::PeerCredentials{42, 1000, 0}, true},
                      PeerCase{"AnotherUser", SingleInstance::PeerCredentials{42, 1001, 1000}, false},
                      PeerCase{"TheSuperuser", SingleInstance::PeerCredentials{1, 0, 0}, false},
                      PeerCase{"CredentialsTheKernelDidNotGive", std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

TEST(SingleInstanceTest, AConnectedPeerIsOurOwnProcess) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Both ends of the pair were made by this process, so the kernel reports our own ids for the
    // peer.
    const auto peer = SingleInstance::peerCredentials(pair[0]);
    ::close(pair[0]);
    ::close(pair[1]);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->uid, ::getuid());
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_FALSE(SingleInstance::peerCredentials(-1));
}

TEST(SingleInstanceTest, OnlyAFolderOfOursClosedToOthersIsPrivate) {
    TemporaryDirectory root;
    const fs::path open = root / "open";
    const fs::path closed = root / "closed";
    fs::create_directory(open);
    // The modes are set by chmod after creation, because the umask would otherwise have a say in
    // them.
    fs::create_directory(closed);
    ::chmod(open.c_str(), 0755);
    ::chmod(closed.c_str(), 0700);
    fs::create_directory_symlink(closed, root / "link");
    // The file gets the same 0700 as the closed folder, so only its not being a folder can make it
    // fail.
    writeFile(root / "file", "x");
    ::chmod((root / "file").c_str(), 0700);
    EXPECT_TRUE(SingleInstance::isPrivateFolder(closed, ::getuid()));
    EXPECT_FALSE(SingleInstance::isPrivateFolder(open, ::getuid()));
    EXPECT_FALSE(SingleInstance::isPrivateFolder(root / "link", ::getuid())) << "a link is never followed";
    EXPECT_FALSE(SingleInstance::isPrivateFolder(root / "file", ::getuid()));
    // Asking for the next user id gives the case of a foreign owner without changing the owner,
    // which would need privileges.
    EXPECT_FALSE(SingleInstance::isPrivateFolder(closed, ::getuid() + 1));
    EXPECT_FALSE(SingleInstance::isPrivateFolder(root / "missing", ::getuid()));
}

class SingleInstanceHandoverTest : public ::testing::Test {
protected:
    SingleInstanceHandoverTest() { ::chmod(folder.path().c_str(), 0700); }

    // A later start runs on its own thread: its handover waits for the first, which needs this thread's loop.
    SingleInstance::Role startAnother(const QStringList& arguments) {
        // The async policy is required: a deferred call would never report ready to the poll below
        // and would run the claim on this thread, where it blocks the loop that has to answer it.
        auto role = std::async(std::launch::async, [this, arguments] {
            SingleInstance later(socket);
            return later.claim(arguments);
        });
        processEventsUntil([&] { return role.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        // An exception thrown by the claim on the other thread is thrown again here.
        return role.get();
    }

    // Declared before socket, whose initializer uses it; members are initialized in the order of
    // their declaration.
    TemporaryDirectory folder;
    fs::path socket = folder / "instance";
};

TEST_F(SingleInstanceHandoverTest, ALaterStartHandsItsArgumentsToTheFirstAndIsDone) {
    SingleInstance first(socket);
    std::vector<QStringList> received;
    // Set before the claim, so that no handover can arrive without a receiver.
    first.onArguments = [&](const QStringList& arguments) { received.push_back(arguments); };
    ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
    EXPECT_EQ(startAnother({QStringLiteral("zelvornic://connection/return")}), SingleInstance::Role::forwarded);
    // A start without arguments is still a handover: it must arrive as an empty list, which makes
    // two calls in all.
    EXPECT_EQ(startAnother({}), SingleInstance::Role::forwarded);
    processEventsUntil([&] { return received.size() == 2; });
    EXPECT_EQ(received, (std::vector<QStringList>{{QStringLiteral("zelvornic://connection/return")}, {}}));
    struct stat status {};
    ASSERT_EQ(::stat(socket.c_str(), &status), 0);
    // The mask 077 keeps the bits of the group and of others: mode 0700 gives 0, while 0755 would
    // give 055.
    EXPECT_EQ(status.st_mode & 077, 0u) << "only our user can connect";
}

TEST_F(SingleInstanceHandoverTest, ASocketLeftByAnInstanceThatDiedIsTakenOver) {
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    // Binding creates the socket file, and closing the descriptor does not remove it. What remains
    // is a path with nobody listening, as after a crash.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ASSERT_TRUE(fs::exists(socket));
    SingleInstance first(socket);
    EXPECT_EQ(first.claim({}), SingleInstance::Role::primary);
    EXPECT_EQ(startAnother({}), SingleInstance::Role::forwarded);
}

TEST_F(SingleInstanceHandoverTest, AListenerThatNeverAnswersIsAnErrorNotASecondInstance) {
    // It listens but never reads or replies. The kernel completes a connection by itself, so the
    // later start connects and then waits in vain.
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(QString::fromStdString(socket.string())));
    SingleInstance later(socket, 200);
    EXPECT_THROW(later.claim({}), PlatformError);
    // A silent listener must not be taken for a stale socket, or the claim would remove the file
    // and run as a second instance.
    EXPECT_TRUE(fs::exists(socket)) << "the running one's socket is left alone";
}

TEST_F(SingleInstanceHandoverTest, AMalformedMessageIsDroppedWithItsConnection) {
    SingleInstance first(socket);
    int received = 0;
    first.onArguments = [&](const QStringList&) { ++received; };
    ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
    QLocalSocket client;
    client.connectToServer(QString::fromStdString(socket.string()));
    ASSERT_TRUE(client.waitForConnected(2000));
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    // QDataStream writes each value as four bytes, so the leading 8 matches the two values after
    // it and the message is complete. The next value, 4294967280, is far beyond what those 8 bytes
    // can hold.
    out << quint32(8) << quint32(0xFFFFFFF0) << quint32(0);
    client.write(message);
    client.flush();
    EXPECT_TRUE(processEventsUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(received, 0);
}

TEST_F(SingleInstanceHandoverTest, AFullBacklogIsNoReasonToStartBesideTheRunningInstance) {
    SingleInstance first(socket);
    ASSERT_EQ(first.claim({}), SingleInstance::Role::primary);
    // Idle connections, none accepted (this thread's loop does not run), until the kernel refuses more.
    std::vector<int> idle;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    // The connect is non-blocking, so a full backlog makes it fail at once where a blocking one
    // would wait. The bound of 5000 ends the loop should the backlog never fill.
    for (int i = 0; i < 5000; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        idle.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
    }
    SingleInstance later(socket, 200, 300);
    // This claim deliberately runs on the first instance's own thread, unlike startAnother, so
    // nothing is accepted while it tries.
    EXPECT_THROW(later.claim({}), PlatformError);
    // The idle connections are closed before the last start, which needs room in the backlog.
    for (const int fd : idle) ::close(fd);
    EXPECT_EQ(startAnother({}), SingleInstance::Role::forwarded) << "the first still owns the socket";
}

TEST_F(SingleInstanceHandoverTest, AStartWaitsForAnInstanceThatIsGoingAndThenRuns) {
    // The old instance: a real process holding the lock, and a socket that takes connections but answers none.
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(QString::fromStdString(socket.string())));
    const fs::path lock = socket.string() + ".lock";
    ChildProcess::Spawn holder;
    // flock holds the lock for as long as sleep runs and passes on its exit status, hence the 0
    // expected from wait.
    holder.arguments = {"/usr/bin/flock", lock.string(), "/bin/sleep", "1"};
    ChildProcess old(holder);
    const int probe = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The new start may only begin once the other process holds the lock, or it could take it
    // first. A probe that fails to lock proves the holder has it; one that succeeds unlocks again
    // so as not to stand in the holder's way.
    ASSERT_TRUE(processEventsUntil([&] {
        if (::flock(probe, LOCK_EX | LOCK_NB) != 0) return true;
        ::flock(probe, LOCK_UN);
        return false;
    }, 20000));
    ::close(probe);

    auto role = std::async(std::launch::async, [this] {
        // The last limit is long enough to outlast the one second for which the lock is held.
        SingleInstance relaunched(socket, 200, 20000);
        return relaunched.claim({});
    });
    EXPECT_EQ(old.wait(), 0);
    silent.close(); // the old instance is gone
    ASSERT_EQ(role.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(role.get(), SingleInstance::Role::primary);
}

TEST(SingleInstancePlaceTest, WithoutARuntimeFolderTheSocketLivesInOurCacheNotWhereOthersCanMakeItFirst) {
    TemporaryDirectory root;
    const fs::path temporary = root / "tmp";
    fs::create_directories(temporary / ("zelvornic-" + std::to_string(::getuid())));
    // Giving a folder to another user needs privileges, so this test stops here unless it runs as
    // root or the like. The -1 leaves the group unchanged.
    ASSERT_EQ(::chown((temporary / ("zelvornic-" + std::to_string(::getuid()))).c_str(), ::getuid() + 1, -1), 0);
    const fs::path cache = root / "home" / ".cache";

    EXPECT_EQ(SingleInstance::socketPathIn(std::nullopt, cache, temporary), cache / "zelvornic-instance" / "instance");
    // Nothing above created this folder, so socketPathIn itself must have made it, closed to
    // others.
    EXPECT_TRUE(SingleInstance::isPrivateFolder(cache / "zelvornic-instance", ::getuid()));

    // A plain file in place of the cache means no folder can be made below it, and the call has to
    // throw rather than fall back to the temporary folder.
    writeFile(root / "file-cache", "not a folder");
    EXPECT_THROW(SingleInstance::socketPathIn(std::nullopt, root / "file-cache", temporary), PlatformError)
        << "another user's folder under /tmp is never used";
    const fs::path runtime = root / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    EXPECT_EQ(SingleInstance::socketPathIn(runtime, cache, temporary), runtime / "zelvornic" / "instance");
}

TEST(TerminationSignalsTest, ASignalArrivesOnTheEventLoop) {
    // Declared before termination, so it outlives the callback that refers to it.
    std::vector<int> received;
    TerminationSignals termination([&](int signal) { received.push_back(signal); });
    ::raise(SIGTERM);
    // In a single-threaded process raise returns only after the handler has run, so an empty list
    // here proves the callback waits for the loop.
    EXPECT_TRUE(received.empty()) << "not inside the handler";
    EXPECT_TRUE(processEventsUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<int>{SIGTERM});
}

} // namespace
