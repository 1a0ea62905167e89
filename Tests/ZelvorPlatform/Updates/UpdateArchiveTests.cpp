#include "ZelvorPlatform/Updates/UpdateArchive.hpp"

#include "Support/UpdateFixture.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

UniqueFd fileHolding(const fs::path& path, const std::string& bytes) {
    writeFile(path, bytes);
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

class UpdateArchiveTest : public ::testing::Test {
protected:
    UpdateError::Code unpackRefusal(const std::vector<ArchiveItem>& items) {
        const UniqueFd archive = fileHolding(root / "update.tar.gz", makeArchive(items));
        try {
            UpdateArchive::unpack(archive.get(), destination);
        } catch (const UpdateError& error) {
            return error.code();
        }
        ADD_FAILURE() << "the archive was unpacked";
        return UpdateError::Code::stopped;
    }

    TemporaryDirectory root;
    fs::path destination = [this] {
        fs::create_directories(root / "staged");
        return root / "staged";
    }();
};

TEST_F(UpdateArchiveTest, UnpacksFoldersFilesAndLinksThatStayInside) {
    std::vector<ArchiveItem> items = programItems("2", root / "log");
    items.push_back(ArchiveItem::directory("lib/deep"));
    items.push_back(ArchiveItem::symlink("lib/deep/program", "../../bin/zelvornic"));
    items.push_back(ArchiveItem::symlink("current", "share/version.txt"));
    items.push_back(ArchiveItem::hardlink("share/copy.txt", "share/version.txt"));
    const UniqueFd archive = fileHolding(root / "update.tar.gz", makeArchive(items));

    UpdateArchive::unpack(archive.get(), destination);

    EXPECT_EQ(readFile(destination / "share/version.txt"), "2\n");
    EXPECT_EQ(readFile(destination / "share/copy.txt"), "2\n");
    EXPECT_EQ(fs::read_symlink(destination / "lib/deep/program"), "../../bin/zelvornic");
    EXPECT_TRUE(InstallLocation::isInstallFolder(destination));
    // The working folder of the process is its own.
    EXPECT_NE(fs::current_path(), destination);
}

TEST_F(UpdateArchiveTest, DropsSetIdBitsAndWritesByOthers) {
    const UniqueFd archive =
        fileHolding(root / "update.tar.gz", makeArchive({ArchiveItem::file("tool", "x", 06777)}));
    UpdateArchive::unpack(archive.get(), destination);
    struct ::stat status {};
    ASSERT_EQ(::lstat((destination / "tool").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
}

TEST_F(UpdateArchiveTest, AHardLinkCarryingABodyGetsTheSameModeMask) {
    const UniqueFd archive =
        fileHolding(root / "update.tar", archiveWithHardLinkBody("tool", "x", "again", "y", 06777));
    UpdateArchive::unpack(archive.get(), destination);
    struct ::stat status {};
    ASSERT_EQ(::lstat((destination / "tool").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(readFile(destination / "again"), "y");
}

struct OversizedArchive {
    const char* name;
    std::vector<ArchiveItem> items;
};

void PrintTo(const OversizedArchive& value, std::ostream* out) { *out << value.name; }

class OversizedArchiveTest : public UpdateArchiveTest, public ::testing::WithParamInterface<OversizedArchive> {};

TEST_P(OversizedArchiveTest, IsRefusedBeforeItFillsTheDisk) {
    constexpr std::int64_t bound = 1 << 20;
    const UniqueFd archive = fileHolding(root / "update.tar.gz", makeArchive(GetParam().items));
    try {
        UpdateArchive::unpack(archive.get(), destination, bound);
        ADD_FAILURE() << "the archive was unpacked";
    } catch (const UpdateError& error) {
        EXPECT_EQ(error.code(), UpdateError::Code::archiveTooLarge);
    }
    std::uintmax_t written = 0;
    for (const auto& item : fs::recursive_directory_iterator(destination))
        if (item.is_regular_file()) written += item.file_size();
    EXPECT_LE(written, static_cast<std::uintmax_t>(bound));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, OversizedArchiveTest,
    ::testing::Values(
        // A few kilobytes of zeros compressed, many megabytes unpacked.
        OversizedArchive{"OneHugeFile", {ArchiveItem::file("zeros", std::string(8 << 20, '\0'))}},
        OversizedArchive{"ManyFilesTogether",
                         {ArchiveItem::file("a", std::string(600 << 10, 'a')),
                          ArchiveItem::file("b", std::string(600 << 10, 'b'))}}),
    [](const ::testing::TestParamInfo<OversizedArchive>& info) { return std::string(info.param.name); });

struct HostileArchive {
    const char* name;
    std::vector<ArchiveItem> items;
};

void PrintTo(const HostileArchive& value, std::ostream* out) { *out << value.name; }

class HostileArchiveTest : public UpdateArchiveTest, public ::testing::WithParamInterface<HostileArchive> {};

TEST_P(HostileArchiveTest, IsRefusedWithNothingWrittenOutside) {
    EXPECT_EQ(unpackRefusal(GetParam().items), UpdateError::Code::archiveUnsafe);
    // Nothing landed beside the destination.
    std::vector<std::string> beside;
    for (const auto& item : fs::directory_iterator(root.path()))
        beside.push_back(item.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"staged", "update.tar.gz"}));
    EXPECT_FALSE(fs::exists("/tmp/zelvornic-escaped"));
}

INSTANTIATE_TEST_SUITE_P(
    Archives, HostileArchiveTest,
    ::testing::Values(
        HostileArchive{"ParentFolderInAPath", {ArchiveItem::file("../escaped", "x")}},
        HostileArchive{"ParentFolderDeeperInAPath", {ArchiveItem::file("bin/../../escaped", "x")}},
        HostileArchive{"AbsolutePath", {ArchiveItem::file("/tmp/zelvornic-escaped", "x")}},
        HostileArchive{"LinkToAnAbsoluteTarget", {ArchiveItem::symlink("etc", "/etc")}},
        HostileArchive{"LinkClimbingOut", {ArchiveItem::symlink("bin/up", "../../escaped")}},
        HostileArchive{"LinkClimbingThroughAnotherLink",
                       {ArchiveItem::directory("a"), ArchiveItem::symlink("a/up", ".."),
                        ArchiveItem::symlink("escape", "a/up/..")}},
        HostileArchive{"FileWrittenThroughALink",
                       {ArchiveItem::symlink("bin", "."), ArchiveItem::file("bin/zelvornic", "x")}},
        HostileArchive{"HardLinkToAnOutsideFile", {ArchiveItem::hardlink("passwd", "../escaped")}},
        HostileArchive{"HardLinkToAnAbsoluteFile", {ArchiveItem::hardlink("passwd", "/etc/passwd")}},
        HostileArchive{"HardLinkToALinkThatPointsOutFromItsNewName",
                       {ArchiveItem::directory("a"), ArchiveItem::symlink("a/up", ".."),
                        ArchiveItem::hardlink("escape", "a/up")}},
        HostileArchive{"SparseFile", {ArchiveItem::sparse("huge", "x", 64 << 20)}},
        HostileArchive{"NamedPipe", {ArchiveItem::fifo("pipe")}}),
    [](const ::testing::TestParamInfo<HostileArchive>& info) { return std::string(info.param.name); });

TEST_F(UpdateArchiveTest, AnArchiveThatIsNotOneIsUnreadable) {
    const UniqueFd archive = fileHolding(root / "update.tar.gz", "this is not a tar file at all");
    EXPECT_THROW(
        {
            try {
                UpdateArchive::unpack(archive.get(), destination);
            } catch (const UpdateError& error) {
                EXPECT_EQ(error.code(), UpdateError::Code::archiveUnreadable);
                throw;
            }
        },
        UpdateError);
}

class ArchiveVerificationTest : public UpdateArchiveTest {
protected:
    UpdateError::Code verifyRefusal(const std::string& bytes, const UpdateItem& item) {
        const UniqueFd archive = fileHolding(root / "download", bytes);
        try {
            UpdateArchive::verify(archive.get(), item, key);
        } catch (const UpdateError& error) {
            return error.code();
        }
        ADD_FAILURE() << "the archive was taken";
        return UpdateError::Code::stopped;
    }

    TestSigningKey signer;
    UpdatePublicKey key = *UpdatePublicKey::fromBase64(signer.publicKeyBase64());
    std::string bytes = makeArchive(programItems("2", "/nowhere"));
    UpdateItem item{"2", 2, "https://u.example/a", static_cast<std::int64_t>(bytes.size()), signer.sign(bytes)};
};

TEST_F(ArchiveVerificationTest, TakesTheSignedBytes) {
    const UniqueFd archive = fileHolding(root / "download", bytes);
    EXPECT_NO_THROW(UpdateArchive::verify(archive.get(), item, key));
}

TEST_F(ArchiveVerificationTest, RefusesOtherBytesOrAnotherSigner) {
    std::string altered = bytes;
    altered[altered.size() / 2] ^= 1;
    EXPECT_EQ(verifyRefusal(altered, item), UpdateError::Code::archiveSignatureInvalid);
    TestSigningKey stranger;
    UpdateItem strangers = item;
    strangers.signature = stranger.sign(bytes);
    EXPECT_EQ(verifyRefusal(bytes, strangers), UpdateError::Code::archiveSignatureInvalid);
    EXPECT_EQ(verifyRefusal(bytes.substr(1), item), UpdateError::Code::downloadSizeMismatch);
}

} // namespace
