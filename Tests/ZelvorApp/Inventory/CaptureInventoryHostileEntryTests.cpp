#include "Support/CaseNames.hpp"
#include "ZelvorApp/CaptureRootFixture.hpp"

#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace zelvor::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kTwoMegabytes = 2u << 20;
constexpr std::uintmax_t kSixtyFourMegabytes = 64u << 20;
constexpr const char* kDraft = R"({"context":"outside","start":0,"end":3})";

// Turns a scan that blocks on a FIFO into a failure instead of a hang: when
// the scan has not finished within the guard's time, it writes a valid draft
// into every FIFO of the captures root, which a reader stuck on one then
// reads as a note or a draft.
// A scan that never opens a FIFO finishes first, and the guard then leaves.
class FifoGuard {
public:
    explicit FifoGuard(std::vector<fs::path> fifos) : fifos_(std::move(fifos)), thread_([this] { watch(); }) {}
    ~FifoGuard() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::seconds(10), [this] { return finished_; })) return;
        for (const fs::path& fifo : fifos_) {
            // Non-blocking: succeeds only while a reader has the FIFO open.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            const std::string_view draft = R"({"context":"blocked","start":0,"end":1})";
            [[maybe_unused]] const auto written = ::write(fd, draft.data(), draft.size());
            ::close(fd);
        }
    }

    std::vector<fs::path> fifos_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    std::thread thread_;
};

struct Outcome {
    bool listed = true;
    std::string name;
    bool hasReport = false;
    bool dated = false;
};

struct HostileCase {
    const char* name;
    // Stages the hostile item in the capture directory "hostile"; `outside` is a folder beyond the root.
    std::function<void(const fs::path& capture, const fs::path& outside)> stage;
    Outcome expected;

    friend void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }
};

class HostileEntries : public CaptureRootFixture, public ::testing::WithParamInterface<HostileCase> {
protected:
    TemporaryDirectory outside_;
};

std::vector<fs::path> fifosBelow(const fs::path& root) {
    std::vector<fs::path> fifos;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_fifo()) fifos.push_back(item.path());
    return fifos;
}

TEST_P(HostileEntries, AreReadOnlyAsRegularFilesWithinTheCapAndNeverThroughALink) {
    const HostileCase& c = GetParam();
    const fs::path capture = root_ / "hostile";
    fs::create_directory(capture);
    c.stage(capture, outside_.path());
    CaptureInventory::Snapshot snapshot;
    {
        const FifoGuard guard(fifosBelow(root()));
        snapshot = scan();
    }
    const auto found = clipNamed(snapshot, "hostile");
    ASSERT_EQ(found.has_value(), c.expected.listed);
    if (!found) return;
    EXPECT_EQ(found->name, c.expected.name);
    EXPECT_EQ(found->hasReport, c.expected.hasReport);
    EXPECT_EQ(found->reviewDraftModifiedAt.has_value(), c.expected.dated);
}

void plainClip(const fs::path& capture) { writeFile(capture / "clip.mp4", ""); }

INSTANTIATE_TEST_SUITE_P(
    Table, HostileEntries,
    ::testing::Values(
        HostileCase{"a note that links to a file elsewhere is not read",
                    [](const fs::path& capture, const fs::path& outside) {
                        plainClip(capture);
                        writeFile(outside / "secret.txt", "outside secret");
                        fs::create_symlink(outside / "secret.txt", capture / "intent.txt");
                    },
                    {true, "", false, false}},
        HostileCase{"a FIFO named intent.txt does not hold the scan",
                    [](const fs::path& capture, const fs::path&) {
                        plainClip(capture);
                        makeFifo(capture / "intent.txt");
                    },
                    {true, "", false, false}},
        HostileCase{"a note over the cap is not read",
                    [](const fs::path& capture, const fs::path&) {
                        plainClip(capture);
                        writeSparse(capture / "intent.txt", "huge", kSixtyFourMegabytes);
                    },
                    {true, "", false, false}},
        HostileCase{"a directory named intent.txt gives no note",
                    [](const fs::path& capture, const fs::path&) {
                        plainClip(capture);
                        fs::create_directory(capture / "intent.txt");
                    },
                    {true, "", false, false}},
        HostileCase{"a report over the cap is listed but gives no title",
                    [](const fs::path& capture, const fs::path&) {
                        plainClip(capture);
                        writeNote(capture, "the note");
                        writeSparse(capture / "report.md", "# Big\n", kTwoMegabytes);
                    },
                    {true, "the note", true, false}},
        HostileCase{"a report that links elsewhere is no report",
                    [](const fs::path& capture, const fs::path& outside) {
                        plainClip(capture);
                        writeNote(capture, "the note");
                        writeFile(outside / "report.md", "# Outside\n");
                        fs::create_symlink(outside / "report.md", capture / "report.md");
                    },
                    {true, "the note", false, false}},
        HostileCase{"an edited copy that links elsewhere gives no title",
                    [](const fs::path& capture, const fs::path& outside) {
                        plainClip(capture);
                        writeNote(capture, "the note");
                        writeReport(capture, "report.md", "# Own title\n");
                        writeFile(outside / "report.md", "# Outside\n");
                        fs::create_directory(capture / "working");
                        fs::create_symlink(outside / "report.md", capture / "working" / "report.md");
                    },
                    {true, "the note", true, false}},
        HostileCase{"a FIFO in place of the edited copy gives no title",
                    [](const fs::path& capture, const fs::path&) {
                        plainClip(capture);
                        writeNote(capture, "the note");
                        writeReport(capture, "report.md", "# Own title\n");
                        fs::create_directory(capture / "working");
                        makeFifo(capture / "working" / "report.md");
                    },
                    {true, "the note", true, false}},
        HostileCase{"a draft that links elsewhere gives no date",
                    [](const fs::path& capture, const fs::path& outside) {
                        plainClip(capture);
                        writeFile(outside / "review-draft.json", kDraft);
                        fs::create_symlink(outside / "review-draft.json", capture / "review-draft.json");
                    },
                    {true, "", false, false}},
        HostileCase{"a FIFO named review-draft.json does not hold the scan",
                    [](const fs::path& capture, const fs::path&) {
                        plainClip(capture);
                        makeFifo(capture / "review-draft.json");
                    },
                    {true, "", false, false}},
        HostileCase{"a draft over the cap gives no date",
                    [](const fs::path& capture, const fs::path&) {
                        plainClip(capture);
                        writeFile(capture / "review-draft.json", std::string(kDraft) + std::string(kTwoMegabytes, ' '));
                    },
                    {true, "", false, false}},
        HostileCase{"a clip.mp4 that links to a movie elsewhere is a clip",
                    [](const fs::path& capture, const fs::path& outside) {
                        writeFile(outside / "movie.mp4", "");
                        fs::create_symlink(outside / "movie.mp4", capture / "clip.mp4");
                    },
                    {true, "", false, false}},
        HostileCase{"a directory named clip.mp4 is a clip",
                    [](const fs::path& capture, const fs::path&) { fs::create_directory(capture / "clip.mp4"); },
                    {true, "", false, false}},
        HostileCase{"a clip.mp4 link to nothing is no clip",
                    [](const fs::path& capture, const fs::path& outside) {
                        fs::create_symlink(outside / "gone.mp4", capture / "clip.mp4");
                    },
                    {false, "", false, false}},
        HostileCase{"a capture directory that is a link is listed with nothing read through it",
                    [](const fs::path& capture, const fs::path& outside) {
                        const fs::path elsewhere = outside / "elsewhere";
                        fs::create_directory(elsewhere);
                        plainClip(elsewhere);
                        writeNote(elsewhere, "outside note");
                        writeReport(elsewhere, "report.md", "# Outside\n");
                        writeFile(elsewhere / "review-draft.json", kDraft);
                        fs::remove(capture);
                        fs::create_directory_symlink(elsewhere, capture);
                    },
                    {true, "", false, false}},
        HostileCase{"a FIFO in place of a capture directory is no clip",
                    [](const fs::path& capture, const fs::path&) {
                        fs::remove(capture);
                        makeFifo(capture);
                    },
                    {false, "", false, false}},
        HostileCase{"a link to a file in place of a capture directory is no clip",
                    [](const fs::path& capture, const fs::path& outside) {
                        writeFile(outside / "file", "");
                        fs::remove(capture);
                        fs::create_symlink(outside / "file", capture);
                    },
                    {false, "", false, false}}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 64); });

} // namespace
} // namespace zelvor::testing
