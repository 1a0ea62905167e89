/*
 * Splits a player into MainSide, the state its public methods read on the main executor, and Core,
 * which decodes and paces on the worker. Public calls update MainSide at once where they can and
 * post a job to Core; Core posts times, ends and failures back. Playing forward, startPacing ties
 * a clock time to a clip time, scheduleNext sets a timer for the upcoming picture, and
 * showUpcoming shows it, decodes another and schedules again until reachEnd. Backward play runs
 * the same loop through scheduleBackward and showPrevious.
 */
#include "ZelvorPlatform/Media/ClipPlayer.hpp"

#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/Media/ClipFrameSource.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>

namespace zelvor {

// Worker jobs posted to the main executor hold this weakly, so observers are not called once the
// player is gone.
struct ClipPlayer::MainSide {
    bool playing = false;
    double currentTime = 0;
    std::optional<double> duration;
    std::function<void(double)> timeObserver;
    std::function<void()> endObserver;
    std::function<void(std::exception_ptr)> failureObserver;

    void reportTime(double seconds) {
        // Stored before the observer runs, so currentTime() read inside it gives the new time.
        currentTime = seconds;
        if (timeObserver) timeObserver(seconds);
    }
};

// Confined to the worker: every field is touched only by its jobs.
struct ClipPlayer::Core : std::enable_shared_from_this<Core> {
    std::filesystem::path clip;
    Executor* worker = nullptr;
    ExecutorRef main;
    std::weak_ptr<MainSide> mainSide;
    std::function<void(PixelBuffer)> sink;
    int decoderThreads = 2;
    // Atomic because the player's destructor sets it while a worker job may be running.
    std::atomic<bool> closed{false};

    std::optional<ClipFrameSource> source;
    // The picture on screen, for a sink that attaches later.
    PixelBuffer shown;
    // Never cleared: after a failure open() keeps refusing, so later commands do not try the clip
    // again.
    bool failed = false;
    std::optional<ClipPicture> upcoming;
    bool prepared = false; // a picture is on screen and `upcoming` follows it
    // The playhead while paused. During play it moves only as pictures are shown, and playhead()
    // works out the time in between.
    double position = 0;
    std::optional<double> forwardEnd;
    std::optional<double> reverseEnd;

    bool playing = false;
    bool backward = false;
    // The start of the picture on screen.
    double shownTime = 0;
    // Renewed by every play, pause and seek; pacing jobs of an older one do nothing.
    std::uint64_t generation = 0;
    // A clock time and the clip time that belongs to it. Due times are computed from this pair and
    // not from the previous picture, so timer delays do not add up.
    double anchorClock = 0;
    double anchorMedia = 0;
    TimerHandle frameTimer;
    TimerHandle reportTimer;

    // Opens the clip on the first command that needs it, on the worker, and tells the main side
    // its length. Returns false after a failure, which fail() has then already reported.
    bool open() {
        if (source) return true;
        if (failed) return false;
        try {
            source.emplace(clip, decoderThreads);
            main.post([weak = mainSide, duration = source->duration()] {
                if (auto side = weak.lock()) side->duration = duration;
            });
            return true;
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
    }

    void fail(std::exception_ptr error) {
        failed = true;
        stopPacing();
        source.reset();
        upcoming.reset();
        main.post([weak = mainSide, error] {
            auto side = weak.lock();
            if (!side) return;
            side->playing = false;
            if (side->failureObserver) side->failureObserver(error);
        });
    }

    double lowerBound() const { return std::max(0.0, reverseEnd.value_or(0.0)); }
    // The forward end kept within the clip: an end of 12 in a clip of 8 seconds gives 8. Without
    // an open source the limit is 0.
    double endLimit() const {
        const double duration = source ? source->duration() : 0;
        return forwardEnd ? std::clamp(*forwardEnd, 0.0, duration) : duration;
    }
    // With anchorMedia 4.0 and anchorClock 100, a clock of 100.5 gives 4.5 forward and 3.5
    // backward, held at the limit of that direction.
    double playhead() const {
        if (!playing) return position;
        const double elapsed = worker->now() - anchorClock;
        if (backward) return std::max(lowerBound(), anchorMedia - elapsed);
        return std::min(endLimit(), anchorMedia + elapsed);
    }

    void show(ClipPicture picture) {
        // Set even when the player is closing, since scheduleBackward relies on it.
        shownTime = picture.time;
        if (closed.load(std::memory_order_acquire)) return;
        const AVFrame& frame = *picture.frame;
        auto buffer = std::make_shared<VideoFrame>();
        buffer->width = frame.width;
        buffer->height = frame.height;
        buffer->lumaPlane = frame.data[0];
        buffer->lumaStride = frame.linesize[0];
        buffer->chromaPlane = frame.data[1];
        buffer->chromaStride = frame.linesize[1];
        buffer->colour.matrix =
            source->track().colourSpace == AVCOL_SPC_BT709 ? ColourMatrix::bt709 : ColourMatrix::bt601;
        buffer->presentationTime = picture.time;
        buffer->duration = picture.end - picture.time;
        // The planes stay the decoder's, freed with the last holder of the buffer.
        buffer->storage = std::shared_ptr<AVFrame>(picture.frame.release(), [](AVFrame* f) { av_frame_free(&f); });
        shown = buffer;
        if (sink) sink(std::move(buffer));
    }

    // `paused`: the worker stopped by itself, which the main side learns here.
    void report(double seconds, bool paused = false) {
        main.post([weak = mainSide, seconds, paused] {
            auto side = weak.lock();
            if (!side) return;
            if (paused) side->playing = false;
            side->reportTime(seconds);
        });
    }

    void stopPacing() {
        playing = false;
        backward = false;
        // A pacing job compares this number with the one it was made under, so a stale job does
        // nothing even if it still runs after the cancel.
        ++generation;
        frameTimer.cancel();
        reportTimer.cancel();
    }

    void seek(double seconds) {
        if (!open()) return;
        if (!std::isfinite(seconds)) seconds = 0;
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow, when the reverse end lies beyond the clip's length.
        seconds = std::clamp(seconds, lowerBound(), std::max(lowerBound(), source->duration()));
        try {
            show(source->pictureAt(seconds));
            upcoming = source->nextPicture();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        prepared = true;
        // The requested time, not the start of the picture. After a seek to 2.03 within a picture
        // lasting from 2.00 to 2.04, the next one is due 0.01 seconds later.
        position = seconds;
        if (playing) startPacing();
        report(position);
    }

    // After backward play the decoder is not placed behind the picture on screen, so prepared is
    // false and a seek to the position restores the upcoming picture first.
    void play() {
        if (!open()) return;
        if (!prepared) {
            seek(position);
            if (failed) return;
        }
        if (playing && !backward) return;
        if (playing) stopPacing();
        backward = false;
        if (position >= endLimit()) { // AVPlayer ends at once when asked to play at its end
            reachEnd();
            return;
        }
        playing = true;
        startPacing();
        startReporting();
    }

    void playBackward() {
        if (!open()) return;
        if (!prepared) {
            seek(position);
            if (failed) return;
        }
        if (playing && backward) return;
        if (playing) stopPacing();
        if (position <= lowerBound()) {
            reachReverseEnd();
            return;
        }
        playing = true;
        backward = true;
        startPacing();
        startReporting();
    }

    // The playhead's time, every report interval while playing.
    void startReporting() {
        // The core owns this timer, so a job holding the core strongly would keep both alive.
        auto weak = weak_from_this();
        reportTimer = worker->every(reportInterval, [weak] {
            auto self = weak.lock();
            if (!self || !self->playing) return;
            self->report(self->playhead());
        });
    }

    // Backward: the picture before the one on screen shows once the playhead
    // passes below the start of the one on screen.
    void scheduleBackward() {
        // With anchorMedia 2.01, anchorClock 100 and a picture starting at 2.00, the one before it
        // is due at 100.01. If that one starts at 1.96, the next is due at 100.05.
        const double limit = lowerBound();
        const bool pictureDue = shownTime > limit;
        const double mediaTime = pictureDue ? std::min(shownTime, anchorMedia) : limit;
        pace(anchorClock + (anchorMedia - mediaTime), pictureDue, &Core::showPrevious, &Core::reachReverseEnd);
    }

    // At clock time `due`, on this generation of pacing only: the next picture
    // when one is due, else the end in the playing direction.
    void pace(double due, bool pictureDue, void (Core::*onPicture)(), void (Core::*onEnd)()) {
        auto weak = weak_from_this();
        const std::uint64_t current = generation;
        // A due time already past becomes a delay of 0, so late pictures follow one another
        // quickly and none is skipped.
        frameTimer = worker->after(std::max(0.0, due - worker->now()), [weak, current, pictureDue, onPicture, onEnd] {
            auto self = weak.lock();
            if (!self || self->generation != current || !self->playing) return;
            ((*self).*(pictureDue ? onPicture : onEnd))();
        });
    }

    void showPrevious() {
        try {
            // A hair before the start of the picture on screen selects the one before it. The
            // lower bound can fall inside that picture, which is why position is clamped too.
            ClipPicture picture = source->pictureAt(std::max(lowerBound(), shownTime - 1e-6));
            position = std::max(lowerBound(), picture.time);
            show(std::move(picture));
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        prepared = false; // the picture after it is no longer the one decoded next
        scheduleBackward();
    }

    // Passes paused to report because the worker stopped on its own and the main side still
    // believes it is playing.
    void reachReverseEnd() {
        position = lowerBound();
        stopPacing();
        prepared = false;
        report(position, true);
    }

    void pause() {
        if (!playing) return;
        // Read before stopPacing, because playhead() returns the old position once playing is
        // false.
        position = playhead();
        if (backward) prepared = false; // what is decoded next belongs to an earlier position
        stopPacing();
        report(position);
    }

    // Anchors the playhead to the clock anew, so position must be current before this is called.
    void startPacing() {
        ++generation;
        frameTimer.cancel();
        anchorClock = worker->now();
        anchorMedia = position;
        if (backward)
            scheduleBackward();
        else
            scheduleNext();
    }

    void scheduleNext() {
        const double limit = endLimit();
        // A picture starting exactly at the limit is not shown: with the end at 5.0, one starting
        // at 4.96 appears and one at 5.0 does not. An empty upcoming means the clip has no more
        // pictures, and the last one stays until the limit.
        const bool pictureDue = upcoming && upcoming->time < limit;
        const double mediaTime = pictureDue ? upcoming->time : limit;
        pace(anchorClock + (mediaTime - anchorMedia), pictureDue, &Core::showUpcoming, &Core::reachEnd);
    }

    void showUpcoming() {
        ClipPicture picture = std::move(*upcoming);
        upcoming.reset();
        position = picture.time;
        // Shown before the next one is decoded, so decoding time does not delay it.
        show(std::move(picture));
        try {
            upcoming = source->nextPicture();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        scheduleNext();
    }

    // The main side is marked as paused before the end observer runs, so an observer that calls
    // play() to loop is not undone.
    void reachEnd() {
        position = endLimit();
        stopPacing();
        main.post([weak = mainSide, seconds = position] {
            auto side = weak.lock();
            if (!side) return;
            side->playing = false;
            side->reportTime(seconds);
            if (side->endObserver) side->endObserver();
        });
    }

    // A sink attached later gets the kept picture without decoding. An empty function only
    // detaches the old sink.
    void replaceSink(std::function<void(PixelBuffer)> next) {
        sink = std::move(next);
        if (!sink || closed.load(std::memory_order_acquire)) return;
        if (shown) {
            sink(shown);
            return;
        }
        // Nothing on screen yet: the view shows the picture at the playhead, not black.
        showPlayhead();
    }

    // Decodes the picture at the playhead without moving it or reporting a time.
    void showPlayhead() {
        if (prepared || !open()) return;
        try {
            show(source->pictureAt(std::clamp(position, lowerBound(), std::max(lowerBound(), source->duration()))));
            upcoming = source->nextPicture();
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        prepared = true;
    }

    // Runs as a worker job, so the decoder is released on the thread that uses it.
    void close() {
        closed.store(true, std::memory_order_release);
        shown.reset();
        stopPacing();
        upcoming.reset();
        source.reset();
    }
};

// Nothing is opened here; the clip is first touched by a command on the worker.
ClipPlayer::ClipPlayer(std::filesystem::path clip, Options options)
    : core_(std::make_shared<Core>()), mainSide_(std::make_shared<MainSide>()) {
    if (options.worker) {
        worker_ = options.worker;
    } else {
        ownQueue_ = std::make_unique<SerialQueue>("com.zelvornic.player");
        worker_ = ownQueue_.get();
    }
    core_->clip = std::move(clip);
    core_->worker = worker_;
    core_->main = std::move(options.main);
    core_->mainSide = mainSide_;
    core_->sink = std::move(options.sink);
    core_->decoderThreads = options.decoderThreads;
}

ClipPlayer::~ClipPlayer() {
    // Set before the close job is posted, so a job already running stops handing pictures to the
    // sink.
    core_->closed.store(true, std::memory_order_release);
    post([](Core& core) { core.close(); });
    ownQueue_.reset(); // lets a running job finish and drops the rest
}

void ClipPlayer::post(std::function<void(Core&)> command) {
    // The job shares ownership of the core, which therefore outlives the player while commands are
    // still waiting on a worker passed in through the options.
    worker_->post([core = core_, command = std::move(command)] { command(*core); });
}

void ClipPlayer::play() {
    // Set at once so isPlaying() answers for the command just given, before the worker has acted
    // on it.
    mainSide_->playing = true;
    post([](Core& core) { core.play(); });
}

void ClipPlayer::playBackward() {
    mainSide_->playing = true;
    post([](Core& core) { core.playBackward(); });
}

void ClipPlayer::pause() {
    mainSide_->playing = false;
    post([](Core& core) { core.pause(); });
}

void ClipPlayer::seek(double seconds) {
    // A provisional value: seeking to 12 in a clip of 8 seconds reads 12 until the worker reports
    // 8. A time that is not finite leaves it alone, and the worker seeks to 0 or the reverse end
    // instead.
    if (std::isfinite(seconds)) mainSide_->currentTime = std::max(0.0, seconds);
    post([seconds](Core& core) { core.seek(seconds); });
}

void ClipPlayer::setForwardEndTime(std::optional<double> seconds) {
    post([seconds](Core& core) {
        // The playhead is fixed under the old limit first, then pacing restarts under the new one.
        // Playing forward at 4.2 with a new end of 4.0, the due time is already past and playback
        // ends at 4.0.
        if (core.playing) core.position = core.playhead();
        core.forwardEnd = seconds;
        if (core.playing) core.startPacing();
    });
}

void ClipPlayer::setReverseEndTime(std::optional<double> seconds) {
    post([seconds](Core& core) { core.reverseEnd = seconds; });
}

void ClipPlayer::setSink(std::function<void(PixelBuffer)> sink) {
    post([sink = std::move(sink)](Core& core) mutable { core.replaceSink(std::move(sink)); });
}

bool ClipPlayer::isPlaying() const { return mainSide_->playing; }
std::optional<double> ClipPlayer::duration() const { return mainSide_->duration; }
double ClipPlayer::currentTime() const { return mainSide_->currentTime; }

void ClipPlayer::setTimeObserver(std::function<void(double)> observer) { mainSide_->timeObserver = std::move(observer); }
void ClipPlayer::setEndObserver(std::function<void()> observer) { mainSide_->endObserver = std::move(observer); }
void ClipPlayer::setFailureObserver(std::function<void(std::exception_ptr)> observer) {
    mainSide_->failureObserver = std::move(observer);
}

} // namespace zelvor
