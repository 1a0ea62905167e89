// Times the report page and the export's link check on link-like texts that
// make a backtracking matcher slow, at doubling sizes: the time should double
// with the size (the last column near 8 from 16K to 128K).
// With --regex, also times the regular expressions the scanners replace, at
// the two smaller sizes, for comparison (there it quadruples).
#include "BenchArguments.hpp"
#include "ZelvorReports/IcuRegex.hpp"
#include "ZelvorReports/ReportPresentation.hpp"
#include "ZelvorReports/ReportStore.hpp"
#include "ZelvorReports/ReportStoreError.hpp"
#include "ZelvorReports/Unicode.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace zelvor;
namespace fs = std::filesystem;

namespace {

// Each size doubles the one before, so the last is 8 times the first: linear work gives a ratio
// near 8, quadratic work one near 64. The regular expressions are timed on the first two only.
constexpr std::size_t kSizes[] = {16 * 1024, 32 * 1024, 64 * 1024, 128 * 1024};

// Adds whole pieces only and stays within the size: "](<" at 16,384 bytes gives 5,461 pieces, or
// 16,383 bytes. The piece must not be empty, or the loop would not end.
std::string repeatedTo(std::string_view piece, std::size_t bytes) {
    std::string text;
    while (text.size() + piece.size() <= bytes) text += piece;
    return text;
}

// One row of a table: its label and a function that builds the text for a size. The size counts
// the repeated part, so the fixed text around it can add a few bytes.
struct Input {
    const char* name;
    std::function<std::string(std::size_t)> text;
};

// Only the first of these is a complete link; the others open links that are not finished, so a
// matcher may search far ahead from each start and find nothing.
const std::vector<Input> kPageInputs{
    {"spaces before a destination", [](std::size_t n) { return "[w](" + std::string(n, ' ') + "clip.mp4)"; }},
    {"opening brackets on one line", [](std::size_t n) { return std::string(n, '['); }},
    {"unfinished links \"[a](\"", [](std::size_t n) { return repeatedTo("[a](", n); }},
    {"link ends \"](<\"", [](std::size_t n) { return repeatedTo("](<", n); }},
};

// The complete links here point to evidence/a.png, which Capture puts on disk, so the export has a
// real file behind them.
const std::vector<Input> kExportInputs{
    {"spaces before a destination", [](std::size_t n) { return "[w](" + std::string(n, ' ') + "evidence/a.png)"; }},
    {"blank lines before a link", [](std::size_t n) { return std::string(n, '\n') + "[w](evidence/a.png)"; }},
    {"link ends \"](<\"", [](std::size_t n) { return repeatedTo("](<", n); }},
    {"unfinished links \"[a](\"", [](std::size_t n) { return repeatedTo("[a](", n); }},
};

// The best of a few runs, in milliseconds.
double millisecondsFor(const std::function<void()>& work) {
    // The limit below is tested after each run, so a text whose first run takes over two seconds
    // is timed once, not nine times.
    double best = 1e300;
    for (int run = 0; run < 9; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
        if (best > 2000) break; // a slow one needs no repeats
    }
    return best;
}

void printRow(const char* name, const std::vector<double>& times) {
    std::printf("  %-32s", name);
    for (const double t : times) std::printf(" %10.3f", t);
    // The ratio needs both ends of the size range, so the two-column tables of the regular
    // expressions go without it. Times of 1 ms and 8 ms print as x8.0.
    if (times.size() == std::size(kSizes)) std::printf("   x%.1f", times.back() / times.front());
    std::printf("\n");
}

void printHeader(const char* title, std::size_t columns) {
    std::printf("%s (ms)\n  %-32s", title, "");
    // Nine digits and the K take the same ten places as the times in printRow; the widths of the
    // two functions must change together.
    for (std::size_t i = 0; i < columns; ++i) std::printf(" %9zuK", kSizes[i] / 1024);
    if (columns == std::size(kSizes)) std::printf("   128K/16K");
    std::printf("\n");
}

// A capture holding a clip and one evidence image, and one report to export.
class Capture {
public:
    // The process id keeps two benches running at once out of each other's folder. Creating the
    // evidence folder creates its parent as well.
    Capture() : folder_(fs::temp_directory_path() / ("report-links-bench-" + std::to_string(::getpid()))) {
        fs::create_directories(folder_ / "evidence");
        write("clip.mp4", "MOVIE");
        write("evidence/a.png", "PNG");
    }
    ~Capture() { fs::remove_all(folder_); }

    // Every size goes to the same file name, replacing the last text, because exportReport asks
    // for that name.
    void writeReport(const std::string& markdown) { write("report-local-1.md", markdown); }

    // Builds a new store on each call, so its construction is part of the measured time. Only the
    // store's own errors are caught; another exception ends the bench.
    void exportReport() const {
        try {
            (void)ReportStore(folder_).prepareExport("report-local-1.md");
        } catch (const ReportStoreError&) {
            // Refusing the text is a result too.
        }
    }

private:
    // The stream is a temporary that closes at the end of the statement, so the bytes have left
    // its buffer before a timed export reads the file.
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(folder_ / name, std::ios::binary | std::ios::trunc) << bytes;
    }
    fs::path folder_;
};

} // namespace

int main(int argc, char** argv) {
    const zelvor::bench::BenchArguments arguments(argc, argv, "[--regex]");
    arguments.atMost(1);
    if (arguments.word(1) && arguments.word(1) != "--regex") arguments.refuse();
    const bool withRegex = arguments.word(1).has_value();

    printHeader("Report page, html()", std::size(kSizes));
    for (const Input& input : kPageInputs) {
        std::vector<double> times;
        for (const std::size_t size : kSizes) {
            // Built outside the timed function, so that making the text does not count.
            const std::string text = input.text(size);
            times.push_back(millisecondsFor([&] { (void)ReportPresentation::html(text, "Zelvor report"); }));
        }
        printRow(input.name, times);
    }

    Capture capture;
    printHeader("Export, prepareExport() of a report already on disk", std::size(kSizes));
    for (const Input& input : kExportInputs) {
        std::vector<double> times;
        for (const std::size_t size : kSizes) {
            capture.writeReport(input.text(size));
            times.push_back(millisecondsFor([&] { capture.exportReport(); }));
        }
        printRow(input.name, times);
    }

    if (!withRegex) return 0;
    // Four alternatives in order: code in backquotes, bold, emphasis, and a link not preceded by
    // an exclamation mark, its destination bare or in angle brackets. On a line of opening
    // brackets, each one can start a search for "]" that runs to the end of the line, which is
    // where the quadratic time comes from.
    const IcuRegex tokens(
        uR"re((?<!`)`([^`\n]+)`(?!`)|(?<!\*)\*\*(?![\s*])([^*\n]*[^\s*])\*\*(?!\*)|(?<!\*)\*(?![\s*])([^*\n]*[^\s*])\*(?!\*)|(?<!!)\[([^\]\n]+)\]\(\s*(?:<([^>\n]+)>|([^\s\)]+))(?:\s+(?:\"[^\"\n]*\"|'[^'\n]*'))?\s*\))re");
    // Finds a reference definition such as "[a]: x" at the start of a line, or one of four HTML
    // tags, in either case. The leading \s* also crosses line ends, so in the text of blank lines
    // each line start can run through all the blank lines after it.
    const IcuRegex forms(uR"re((?im)^\s*\[[^\]\n]+\]:|<(?:img|a|video|source)\b)re");
    // Starts at "](" and does not look at the opening bracket, so unlike the page's pattern it
    // finds the destinations of images too.
    const IcuRegex links(uR"re(\]\(\s*(?:<([^>\n]+)>|([^\s\)]+))(?:\s+(?:\"[^\"\n]*\"|'[^'\n]*'))?\s*\))re");
    const auto timeRegex = [](const char* title, const std::vector<Input>& inputs,
                              const std::function<void(const icu::UnicodeString&)>& match) {
        printHeader(title, 2);
        for (const Input& input : inputs) {
            std::vector<double> times;
            // Set anew for each input, so the note under a row speaks of that row alone.
            bool threw = false;
            for (std::size_t i = 0; i < 2; ++i) {
                const icu::UnicodeString text = toUnicode(input.text(kSizes[i]));
                // The catch sits inside the timed work, so when a match throws, the row shows the
                // time until it gave up, not that of a finished search.
                times.push_back(millisecondsFor([&] {
                    try {
                        match(text);
                    } catch (const std::exception&) {
                        threw = true; // the engine's stack ran out
                    }
                }));
            }
            printRow(input.name, times);
            if (threw) std::printf("    (the regular expression threw)\n");
        }
    };
    timeRegex("Regular expression of the page's inline tokens", kPageInputs,
              [&](const icu::UnicodeString& text) { (void)tokens.findAll(text); });
    timeRegex("Regular expressions of the export's link check", kExportInputs, [&](const icu::UnicodeString& text) {
        (void)forms.search(text);
        (void)links.findAll(text);
    });
    return 0;
}
