#pragma once
#include "ZelvorHosted/Video/HostedPreparedVideo.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace zelvor {

// Describes a clip exactly as it is about to be uploaded: its size and
// SHA-256, its duration and frame count, and PNG anchors of its first and
// final frames; and tells cheaply whether an earlier description still holds.
// Keeps no state. The clip is opened once, without following a link, and
// checked, decoded, hashed and measured again through that one descriptor.
// Both operations honour the cancellation of the task that calls them (per
// frame and per MiB hashed); they block while they work, so the caller runs
// them on a queue that may wait.
struct HostedVideoPreparation {
    HostedVideoPreparation() = delete;

    static constexpr std::size_t hashChunkBytes = 1'048'576;

    // Points of prepare() a test can step in at.
    enum class Step { framesDecoded };
    using StepObserver = std::function<void(Step)>;

    // HostedVideoError for a clip outside the media limits, one that cannot be
    // decoded, one whose size changed meanwhile or whose anchor PNG is too
    // large; errors of the file system, of opening the clip and cancellation
    // pass through.
    static HostedPreparedVideo prepare(const std::filesystem::path& clip, const StepObserver& observer = {});

    // The earlier preparation when the clip at that path is still the file it
    // describes (same place, size and digest); none for a moved, replaced or
    // changed one. A failure to open it (other than its being a link) and
    // cancellation are thrown.
    static std::optional<HostedPreparedVideo> reusable(const HostedPreparedVideo& prepared,
                                                       const std::filesystem::path& clip);
};

} // namespace zelvor
