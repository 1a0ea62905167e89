/*
 * A local HTTPS server gives scripted answers, and an UpdateTransfer that trusts its certificate
 * authority downloads into a file or fetches into a string. The refusal tests compare the
 * UpdateError code, which tells an insecure address, a wrong size, a failed answer and a
 * cancellation apart. Tests register their answers before they start a transfer.
 */
#include "ZelvorPlatform/Updates/UpdateTransfer.hpp"

#include "Support/UpdateFixture.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

class UpdateTransferTest : public ::testing::Test {
protected:
    // Downloads into a nameless file that vanishes on return and hands back the code of the
    // refusal. A download that succeeds is recorded as a failure and yields stopped, which no test
    // here expects.
    UpdateError::Code downloadRefusal(const std::string& url, std::int64_t size) {
        const UniqueFd file(::open(folder.path().c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
        try {
            transfer.download(url, size, file.get(), cancelled);
        } catch (const UpdateError& error) {
            return error.code();
        }
        ADD_FAILURE() << "the download was taken";
        return UpdateError::Code::stopped;
    }

    HttpsFixture https;
    // Must stay below https, whose certificate authority it reads while being constructed.
    UpdateTransfer transfer{UpdateTrust{https.certificateAuthorityPem(), {}}};
    std::atomic<bool> cancelled{false};
    TemporaryDirectory folder;
    std::string archive = std::string(100'000, 'z');
};

TEST_F(UpdateTransferTest, DownloadsExactlyTheBytesOfTheGivenSize) {
    https.on("GET", "/a.tar.gz", HttpsFixture::text(200, archive));
    const UniqueFd file(::open(folder.path().c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
    transfer.download(https.origin() + "/a.tar.gz", static_cast<std::int64_t>(archive.size()), file.get(), cancelled);
    ::lseek(file.get(), 0, SEEK_SET);
    // The download left the shared file offset behind the last byte, so reading needs the seek
    // back to the start.
    EXPECT_EQ(readAll(file.get()), archive);
}

TEST_F(UpdateTransferTest, FollowsARedirectThatStaysOnHttps) {
    https.on("GET", "/moved", HttpsFixture::redirect(302, https.origin() + "/a.tar.gz"));
    https.on("GET", "/a.tar.gz", HttpsFixture::text(200, archive));
    // The limit of 1 MiB leaves ample room for the 100,000 bytes of the archive.
    EXPECT_EQ(transfer.fetch(https.origin() + "/moved", 1 << 20, cancelled), archive);
}

TEST_F(UpdateTransferTest, RefusesAnythingButHttps) {
    // This redirect is itself served over HTTPS, so checking just the first address would miss the
    // plain one it leads to.
    https.on("GET", "/to-http", HttpsFixture::redirect(302, "http://127.0.0.1:" + std::to_string(https.port()) + "/a"));
    const std::int64_t size = static_cast<std::int64_t>(archive.size());
    EXPECT_EQ(downloadRefusal("http://127.0.0.1:" + std::to_string(https.port()) + "/a.tar.gz", size),
              UpdateError::Code::insecureAddress);
    EXPECT_EQ(downloadRefusal(https.origin() + "/to-http", size), UpdateError::Code::insecureAddress);
    EXPECT_EQ(downloadRefusal("file:///etc/passwd", size), UpdateError::Code::insecureAddress);
    // Nothing was asked of the server for the plain address.
    EXPECT_TRUE(https.requestsTo("/a.tar.gz").empty());
}

TEST_F(UpdateTransferTest, ATruncatedOrOversizedDownloadIsRefused) {
    https.on("GET", "/a.tar.gz", HttpsFixture::text(200, archive));
    const std::int64_t size = static_cast<std::int64_t>(archive.size());
    // The server sends 100,000 bytes: asking for 100,001 makes the answer too short, and asking
    // for 99,999 makes it too long.
    EXPECT_EQ(downloadRefusal(https.origin() + "/a.tar.gz", size + 1), UpdateError::Code::downloadSizeMismatch);
    EXPECT_EQ(downloadRefusal(https.origin() + "/a.tar.gz", size - 1), UpdateError::Code::downloadSizeMismatch);
}

TEST_F(UpdateTransferTest, AFailedAnswerIsADownloadFailure) {
    https.on("GET", "/a.tar.gz", HttpsFixture::text(404, "missing"));
    // 7 is the length of "missing", so the size would fit and the 404 status has to cause the
    // refusal.
    EXPECT_EQ(downloadRefusal(https.origin() + "/a.tar.gz", 7), UpdateError::Code::downloadFailed);
    EXPECT_THROW(transfer.fetch(https.origin() + "/a.tar.gz", 1 << 20, cancelled), UpdateError);
}

TEST_F(UpdateTransferTest, ACancelledDownloadEndsAsCancelled) {
    https.on("GET", "/a.tar.gz", HttpsFixture::text(200, archive));
    // Set before the download starts, so the outcome does not depend on timing although the server
    // has a good answer ready.
    cancelled = true;
    EXPECT_EQ(downloadRefusal(https.origin() + "/a.tar.gz", static_cast<std::int64_t>(archive.size())),
              UpdateError::Code::cancelled);
}

} // namespace
