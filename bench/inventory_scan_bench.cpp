// Times the clip inventory's scan of a captures root of 1,000 clips (a note
// each, a report for every second clip with an edited copy and a selection
// for every tenth, a draft for every third, hosted records for every fifth),
// with the file system's caches warm: the best of several reads, without and
// with a hosted service, on the inventory's own queue.
//   inventory_scan_bench [clips]
#include "BenchArguments.hpp"
#include "ZelvorApp/Inventory/CaptureInventory.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

using namespace zelvor;
namespace fs = std::filesystem;

namespace {

// The staged hosted records and the configuration of the second measurement share this origin, so
// the records name the very service that scan is given.
constexpr const char* kOrigin = "https://reports.test";

// Binary mode keeps the bytes exactly as given, and truncation replaces whatever an earlier call
// left at the same path.
void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A capture id of the form the recorder gives: a lower-case UUID.
std::string captureID(int index) {
    // The text is 8+4+4+4+12 hex digits and four hyphens, 36 characters, plus the terminating
    // zero. Index 10 gives 0000000a-3d1e-4f61-9a0e-00000000000a, so ids differ as long as the
    // indexes do.
    char text[37];
    std::snprintf(text, sizeof text, "%08x-3d1e-4f61-9a0e-%012x", index, index);
    return text;
}

// The index alone decides what a clip gets, so two runs with the same count stage the same tree.
// With 1,000 clips that is 500 reports, 100 edited copies, 334 drafts and 200 hosted records; clip
// 0 and every thirtieth after it have all of them.
void stageClip(const fs::path& root, int index) {
    const std::string id = captureID(index);
    const fs::path directory = root / id;
    fs::create_directory(directory);
    write(directory / "clip.mp4", std::string(4096, 'm'));
    write(directory / "manifest.json", R"({"v":1})");
    write(directory / "intent.txt", "The save button did nothing when I pressed it the second time, clip " + id);
    if (index % 2 == 0) {
        // The heading follows an opening paragraph, so a reader that wants the title has to look
        // past the first line.
        write(directory / "report-local-1.md", "Intro\n\n# The save button ignores a second press\n\n" +
                                                   std::string(6000, 'r') + "\n");
        // Multiples of ten are even, so an edited copy is staged only beside the report it was
        // made from. It takes the same file name, which is also the id in selection.json.
        if (index % 10 == 0) {
            fs::create_directory(directory / "working");
            write(directory / "working" / "report-local-1.md", "# Edited title\n\nBody\n");
            write(directory / "working" / "selection.json", R"({"id":"report-local-1.md"})");
        }
    }
    if (index % 3 == 0) write(directory / "review-draft.json", R"({"context":"a note","start":1.5,"end":28})");
    if (index % 5 == 0) {
        const std::string report = "5f0c8e3a-9d2b-4c71-8e6f-1a2b3c4d5e6f";
        write(directory / "hosted.json", R"({"captureID":")" + id + R"(","reportID":")" + report +
                                             R"(","serviceOrigin":")" + kOrigin + R"(","reportURL":")" + kOrigin +
                                             "/reports/" + report + R"(","status":"ready","title":"Saved"})");
        // The explicit string is needed because the literal and kOrigin are both plain pointers,
        // which + cannot join.
        write(directory / "hosted-failure.json", std::string(R"({"v":1,"origin":")") + kOrigin + R"(","stage":"upload"})");
    }
}

// Other work on the machine can only lengthen a run, so the smallest time is the steadiest figure.
// The starting value is above any real time, and the first run replaces it.
double bestMilliseconds(const std::function<void()>& work, int runs) {
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const zelvor::bench::BenchArguments arguments(argc, argv, "[clips]");
    arguments.atMost(1);
    const int clips = static_cast<int>(arguments.positiveCount(1, 1000));
    // mkdtemp writes the final name over the X's in this string, so the string must be writable
    // and root may be taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "zelvor-inventory-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    for (int i = 0; i < clips; ++i) stageClip(root, i);

    CaptureInventory inventory;
    std::size_t found = 0;
    std::size_t links = 0;
    // Waits for the inventory's queue to finish, so the timing covers the whole read and not just
    // its start. Each call overwrites found and links.
    const auto scan = [&](std::optional<HostedServiceConfiguration> configuration) {
        Task<CaptureInventory::Snapshot> read = inventory.read(root, std::move(configuration));
        read.wait();
        found = read.result().captures.size();
        links = read.result().links.size();
    };
    scan(std::nullopt); // warms the caches
    const double plain = bestMilliseconds([&] { scan(std::nullopt); }, 7);
    // Kept apart because the hosted scans below overwrite found, while the last line and the exit
    // code need the count from the scans without a service.
    const std::size_t plainFound = found;
    const double hosted = bestMilliseconds([&] { scan(HostedServiceConfiguration(kOrigin)); }, 7);

    std::printf("inventory scan of %d clips (warm caches, best of 7)\n", clips);
    // Milliseconds times 1000 over the clips gives microseconds a clip: 50 ms for 1,000 clips is
    // 50 us.
    std::printf("  without a service: %8.1f ms  %6.1f us a clip  (%zu clips)\n", plain, plain * 1000 / clips,
                plainFound);
    std::printf("  with a service:    %8.1f ms  %6.1f us a clip  (%zu clips, %zu links)\n", hosted,
                hosted * 1000 / clips, found, links);
    removeTree(root);
    // A scan that missed clips fails the run, since its time would not be that of the whole root.
    return plainFound == static_cast<std::size_t>(clips) ? 0 : 1;
}
