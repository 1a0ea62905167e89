#include "ZelvorCore/Capture/CaptureManifest.hpp"

#include <algorithm>
#include <limits>

namespace zelvor {

namespace {

// Joins the neighbouring pair with the least time between them; the joined
// gap keeps the reason of the longer one.
void joinClosestGaps(std::vector<CaptureGap>& gaps) {
    std::size_t best = 0;
    double bestSpace = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i + 1 < gaps.size(); ++i) {
        const double space = gaps[i + 1].startSeconds - gaps[i].endSeconds;
        if (space < bestSpace) {
            bestSpace = space;
            best = i;
        }
    }
    CaptureGap& first = gaps[best];
    const CaptureGap& second = gaps[best + 1];
    if (second.endSeconds - second.startSeconds > first.endSeconds - first.startSeconds) first.reason = second.reason;
    first.startSeconds = std::min(first.startSeconds, second.startSeconds);
    first.endSeconds = std::max(first.endSeconds, second.endSeconds);
    gaps.erase(gaps.begin() + static_cast<std::ptrdiff_t>(best) + 1);
}

template <typename Sample>
bool isPlaceholder(const Sample& sample) {
    Sample placeholder;
    placeholder.atSeconds = sample.atSeconds;
    return sample == placeholder;
}

// Forgets the oldest thing the channel knows: its first sample becomes the
// placeholder from 0, or, when it already is one, it covers the next sample too.
template <typename Sample>
bool forgetOldest(DiagnosticChannel<Sample>& channel) {
    auto& samples = channel.samples;
    if (samples.empty() || (samples.size() == 1 && isPlaceholder(samples.front()))) return false;
    if (isPlaceholder(samples.front()) && samples.size() > 1)
        samples.erase(samples.begin() + 1);
    else
        samples.front() = Sample{};
    samples.front().atSeconds = 0;
    channel.historyTruncated = true;
    return true;
}

bool forgetOldestDiagnostics(CaptureDiagnostics& diagnostics) {
    auto& network = diagnostics.networkPath;
    auto& system = diagnostics.systemState;
    if (network.samples.size() >= system.samples.size())
        return forgetOldest(network) || forgetOldest(system);
    return forgetOldest(system) || forgetOldest(network);
}

} // namespace

CaptureManifest CaptureManifest::fittedForReaders() const {
    CaptureManifest fitted = *this;
    while (fitted.gaps.size() > readerGapLimit) joinClosestGaps(fitted.gaps);
    while (fitted.encoded().size() > readerByteLimit) {
        if (!fitted.diagnostics || !forgetOldestDiagnostics(*fitted.diagnostics))
            throw JsonError("The clip's manifest is too large for its readers.");
    }
    return fitted;
}

} // namespace zelvor
