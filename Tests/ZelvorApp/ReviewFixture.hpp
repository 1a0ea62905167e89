#pragma once
// A review model on one manual queue: the main executor, the file work, the
// media work and the player's worker all run there on virtual time, so each
// step of a load happens when the test drives the queue.

#include "Support/ClipFixture.hpp"
#include "ZelvorApp/Review/CaptureReview.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"
#include "ZelvorReportInput/ReportInputTestSupport.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

namespace zelvor::testing {

class ReviewFixture : public ::testing::Test {
protected:
    // Three seconds at ten pictures a second, a keyframe every 15.
    static FixtureClip threeSecondClip() {
        FixtureClip clip;
        clip.times = steadyTimes(3.0, 10);
        clip.end = 3.0;
        return clip;
    }

    CaptureDirectory makeClip() { return makeCapture(root_.path(), threeSecondClip()); }

    static SavedCapture savedCapture(const CaptureDirectory& capture) {
        SavedCapture saved;
        saved.directory = capture.directory;
        saved.name = "A clip";
        return saved;
    }

    CaptureReview::Options options() {
        CaptureReview::Options options;
        options.main = queue_.ref();
        options.fileWork = queue_.ref();
        options.media = queue_.ref();
        options.now = [] { return SavedCapture::Date(std::chrono::seconds(1'800'000'000)); };
        options.makePlayer = [this](const std::filesystem::path& clip) {
            ClipPlayer::Options player;
            player.main = queue_.ref();
            player.worker = &queue_;
            player.sink = [this](PixelBuffer buffer) { shown_ = std::move(buffer); };
            return std::make_shared<ClipPlayer>(clip, std::move(player));
        };
        // A duration per directory, for reviews that pretend a clip is longer or shorter.
        options.clipDuration = [this](const std::filesystem::path& clip) {
            const auto found = durations_.find(clip.parent_path());
            return found != durations_.end() ? found->second : ClipReader(clip).durationSeconds();
        };
        return options;
    }

    std::shared_ptr<CaptureReview> makeReview() { return CaptureReview::make(options()); }

    std::shared_ptr<CaptureReview> loaded(const CaptureDirectory& capture, bool restoreDraft) {
        auto review = makeReview();
        review->load(savedCapture(capture), restoreDraft);
        queue_.runUntilIdle();
        return review;
    }

    static void writeDraft(const CaptureDirectory& capture, std::string_view json) {
        writeFile(capture.directory / "review-draft.json", json);
    }
    static std::optional<std::string> fileText(const fs::path& path) {
        if (!fs::exists(path)) return std::nullopt;
        return readFile(path);
    }

    // Whether the centre of an RGBA image has the colour of fixture picture
    // `index` (RGB clamps some fixture colours together, so no index is read back).
    static bool shows(const RgbaImage& image, int index) {
        const std::uint8_t* pixel = &image.pixels[((image.height / 2) * image.width + image.width / 2) * 4];
        const FixtureColour c = fixtureColour(index);
        const double y = 1.164 * (c.y - 16), cb = c.cb - 128.0, cr = c.cr - 128.0;
        const double rgb[3] = {y + 1.596 * cr, y - 0.392 * cb - 0.813 * cr, y + 2.017 * cb};
        for (int k = 0; k < 3; ++k)
            if (std::abs(std::clamp(rgb[k], 0.0, 255.0) - pixel[k]) > 6) return false;
        return true;
    }
    // Which fixture picture the player showed last.
    int shownPicture() const {
        if (!shown_) return -1;
        const VideoFrame& f = *shown_;
        const std::uint8_t y = f.lumaPlane[(f.height / 2) * f.lumaStride + f.width / 2];
        const std::uint8_t* cbcr = f.chromaPlane + (f.height / 4) * f.chromaStride + (f.width / 2 & ~1);
        for (int i = 0; i < 64; ++i) {
            const FixtureColour c = fixtureColour(i);
            if (std::abs(c.y - y) <= 3 && std::abs(c.cb - cbcr[0]) <= 3 && std::abs(c.cr - cbcr[1]) <= 3) return i;
        }
        return -1;
    }

    TemporaryDirectory root_;
    ManualQueue queue_;
    std::map<fs::path, double> durations_;
    PixelBuffer shown_;
};

} // namespace zelvor::testing
