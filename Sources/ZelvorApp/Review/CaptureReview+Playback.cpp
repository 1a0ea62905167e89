/*
 * Drives the preview player and fetches the pictures around it, the thumbnail and the filmstrip.
 * play() goes through preview(), which keeps the position inside the trim and hands the bounds to
 * the player; the observers set by observePlayback() then report position, failure and end back to
 * the model. Picture requests run as tasks on the main executor that await the extractor and lock
 * the model again before they store a result. A failed request leaves the earlier pictures in
 * place.
 */
#include "ZelvorApp/Review/BackgroundFileWork.hpp"
#include "ZelvorApp/Review/CaptureReview.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"

#include <algorithm>
#include <cmath>

namespace zelvor {

// Takes the middle of six equal parts, which avoids the very first and last instant of the clip:
// 12 s gives 1, 3, 5, 7, 9 and 11.
std::vector<double> CaptureFilmstrip::times(double duration) {
    std::vector<double> result;
    for (int i = 0; i < frameCount; ++i) result.push_back(duration * (i + 0.5) / frameCount);
    return result;
}

Task<std::vector<RgbaImage>> CaptureFilmstrip::images(ExecutorRef media, std::filesystem::path clip, double duration) {
    checkCancellation();
    if (!std::isfinite(duration) || !(duration > 0)) throw Error(Failure::invalidDuration);
    if (!clip.is_absolute()) throw Error(Failure::nonLocalVideo);
    Task<std::vector<RgbaImage>> extraction = FrameExtractor::imagesTask(media, clip, times(duration), frameSize);
    const auto link = cancelWithCurrentTask(extraction);
    std::vector<RgbaImage> images = co_await extraction;
    // Pictures that were finished just as the caller was cancelled are dropped here.
    checkCancellation();
    co_return images;
}

// The callbacks hold the model weakly because the model owns the player; a strong capture would
// keep both alive.
void CaptureReview::observePlayback() {
    const std::shared_ptr<ClipPlayer> player = player_.value();
    observingPlayback_ = static_cast<bool>(player);
    if (!player) return;
    player->setTimeObserver([weak = weak_from_this()](double seconds) {
        auto self = weak.lock();
        // Until preview() has run, reports from the player leave the position set by the load
        // untouched.
        if (!self || !self->previewing_ || !std::isfinite(seconds)) return;
        self->playbackPosition_ = std::min(self->end_.value(), std::max(self->start_.value(), seconds));
    });
    // A clip that cannot be decoded stops playback: the button goes back to "Play".
    player->setFailureObserver([weak = weak_from_this(), observed = std::weak_ptr(player)](std::exception_ptr failure) {
        auto self = weak.lock();
        // The null check must stay beside the comparison: after dispose() player_ is null, and an
        // expired observed locks to null as well, so the two would compare equal.
        if (!self || !self->player_.value() || self->player_.value() != observed.lock()) return;
        self->playing_ = false;
        self->error_ = std::string(playbackFailure);
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& reason) {
            self->log(std::string("The review's player stopped: ") + reason.what());
        } catch (...) {
        }
    });
    // Only the end of this very player's item counts.
    player->setEndObserver([weak = weak_from_this(), observed = std::weak_ptr(player)] {
        auto self = weak.lock();
        if (!self || !self->player_.value() || self->player_.value() != observed.lock()) return;
        // Playback does not loop: preview() pauses, clears playing_ and goes back to the start of
        // the trim.
        self->preview(self->start_);
    });
}

void CaptureReview::pause() {
    if (const auto& player = player_.value()) player->pause();
    playing_ = false;
}

// With a trim from 2 to 5, a request for 9 lands on 5 and one for 1 on 2. setStart() and setEnd()
// do not touch the player; the current bounds reach it here, before the seek.
void CaptureReview::preview(double seconds) {
    previewing_ = true;
    pause();
    // The lower bound first: a NaN becomes the start.
    playbackPosition_ = std::min(end_.value(), std::max(start_.value(), seconds));
    if (const auto& player = player_.value()) {
        player->setReverseEndTime(start_.value());
        player->setForwardEndTime(end_.value());
        player->seek(playbackPosition_);
    }
}

void CaptureReview::play() {
    preview(start_);
    // Set after preview(), whose pause() clears it.
    playing_ = true;
    if (const auto& player = player_.value()) player->play();
}

void CaptureReview::loadFilmstrip() {
    // filmstripTask_ doubles as the mark of a request in progress, so repeated calls do not start
    // a second extraction.
    if (!filmstrip_.value().empty() || filmstripTask_ || !capture_.value() || loading_) return;
    filmstripTask_ = spawn(options_.main, [weak = weak_from_this(), capture = *capture_.value()]() -> Task<> {
        auto self = weak.lock();
        if (!self) co_return;
        const double duration = self->duration_;
        const ExecutorRef media = self->options_.media;
        self.reset();
        std::optional<std::vector<RgbaImage>> images;
        try {
            const Task<std::vector<RgbaImage>> strip = CaptureFilmstrip::images(media, capture.clip(), duration);
            images = co_await strip;
        } catch (const std::exception&) {
            // Silent: the strip stays empty and the next request tries again.
        }
        self = weak.lock();
        if (!self) co_return;
        if (images && !isCancelled()) self->filmstrip_ = std::move(*images);
        // Cleared after failure and cancellation too; otherwise the guard above would refuse later
        // requests.
        self->filmstripTask_ = {};
    });
}

void CaptureReview::refreshThumbnail() {
    thumbnailTask_.cancel();
    if (!capture_.value()) return;
    const double start = start_;
    thumbnailTask_ = spawn(options_.main, [weak = weak_from_this(), clip = capture_.value()->clip(), start,
                                           media = options_.media]() -> Task<> {
        std::vector<RgbaImage> images;
        try {
            Task<std::vector<RgbaImage>> still = FrameExtractor::imagesTask(media, clip, {start}, thumbnailSize);
            const auto link = cancelWithCurrentTask(still);
            images = co_await still;
        } catch (const std::exception&) {
            co_return; // the previous thumbnail stays
        }
        auto self = weak.lock();
        // The start may have moved during the extraction. A still taken for 2.0 is dropped once
        // start_ is 2.5; the exact comparison works because start is a plain copy.
        if (!self || isCancelled() || !(self->start_ == start) || images.empty()) co_return;
        self->thumbnail_ = std::move(images.front());
    });
}

} // namespace zelvor
