// Measures the manifest.json the recorder writes at its largest, with the
// recorder's own diagnostics buffer and manifest encoder, against the
// 32,768-byte cap of the manifest's readers. Run on demand; prints a table.
#include "BenchArguments.hpp"
#include "ZelvorCore/Capture/CaptureManifest.hpp"
#include "ZelvorCore/RecorderWorstCase.hpp"
#include "ZelvorReportInput/CaptureReviewPreparation.hpp"

#include <cstdio>
#include <string>

using namespace zelvor;
using zelvor::test::busiestManifest;

namespace {

// Prints one row for a manifest with the given load. A negative count of changes stands for no
// diagnostics, as the rows' labels say, which is why the sample counts check for them first.
void report(const char* name, int changes, int gaps) {
    const CaptureManifest m = busiestManifest(changes, gaps);
    const std::string pretty = m.encoded();
    // The compact size is there for comparison only; the verdict in the row goes by the pretty
    // text, and a size of exactly 32,768 still fits.
    const std::size_t compact = encodeJson(m.toJson()).size();
    const std::size_t network = m.diagnostics ? m.diagnostics->networkPath.samples.size() : 0;
    const std::size_t system = m.diagnostics ? m.diagnostics->systemState.samples.size() : 0;
    // The last two columns show what remains after fitting: the encoded size and the number of
    // gaps left, to be read against the gaps asked for.
    const CaptureManifest fitted = m.fittedForReaders();
    std::printf("%-44s samples %3zu/%3zu gaps %3d  pretty %6zu  compact %6zu  %-8s  as written %6zu bytes, %3zu gaps\n",
                name, network, system, gaps, pretty.size(), compact, pretty.size() > 32'768 ? "too big" : "fits",
                fitted.encoded().size(), fitted.gaps.size());
}

} // namespace

int main(int argc, char** argv) {
    zelvor::bench::BenchArguments(argc, argv, "(no arguments)").atMost(0);
    // This line prints the readers' own constant, but the comparisons in this program use the
    // literal 32'768, so a change of the cap has to be made in both.
    std::printf("Readers refuse a manifest over %lld bytes.\n",
                static_cast<long long>(CaptureReviewPreparation::maximumManifestBytes));
    report("no diagnostics, no gaps", -1, 0);
    report("quiet recording (no changes)", 0, 0);
    report("10 changes per history", 10, 0);
    report("40 changes per history", 40, 0);
    report("60 changes per history", 60, 0);
    report("full histories (127 changes each)", 127, 0);
    report("no diagnostics, 128 gaps", -1, 128);
    report("no diagnostics, 256 gaps (the engine's list)", -1, 256);
    report("full histories and 256 gaps", 127, 256);
    // Each pass tries one change more than the count already known to fit, so the loop ends on the
    // last size that passed: if 61 were the first too big, it would stop at 60. It relies on the
    // manifest growing with the count.
    int largest = 0;
    while (largest < 127 && busiestManifest(largest + 1, 0).encoded().size() <= 32'768) ++largest;
    std::printf("Most changes per history that still fit: %d (of the 127 a history keeps).\n", largest);
    // The same search over gaps, with -1 to leave the diagnostics out so that the gaps have the
    // whole cap to themselves.
    int gaps = 0;
    while (gaps < 256 && busiestManifest(-1, gaps + 1).encoded().size() <= 32'768) ++gaps;
    std::printf("Most gaps that still fit without diagnostics: %d (the engine keeps 256; rebasing takes 128).\n", gaps);
    return 0;
}
