#pragma once
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Media/VideoFrame.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace zelvor {

class SerialQueue;

// A decoded picture handed to the view that paints it: NV12 in video range,
// presentationTime and duration in clip seconds.
using PixelBuffer = std::shared_ptr<const VideoFrame>;

// Plays one clip: decodes it with FFmpeg on a thread of its own, paces the
// pictures on the clock of that thread's executor (the host clock, or virtual
// time in tests), and hands each picture to the sink on that thread. Seeks
// are exact: the picture shown is the one on screen at the requested time,
// decoded forward from the keyframe before it. Playback pauses at the forward
// end time (or the clip's end) and then reports the end of the item; backward
// playback stops at the reverse end time (or the start); while
// playing it reports its time every tenth of a second. Both reports arrive on
// the main executor.
//
// The public members are called on the main executor. Everything about
// decoding and pacing lives in a core confined to the worker; commands reach
// it as posted jobs, and a generation number drops the pacing jobs of a play
// that a later command replaced. At most three decoded pictures exist at a
// time: the one on screen (kept for a sink that attaches later), the next one
// and whatever the sink still holds.
class ClipPlayer {
public:
    struct Options {
        ExecutorRef main;
        // Where decoding and pacing run; null: a queue of the player's own.
        Executor* worker = nullptr;
        // Called on the worker with each picture to show.
        std::function<void(PixelBuffer)> sink;
        // Decoder threads; each holds a picture of its own.
        int decoderThreads = 2;
    };

    ClipPlayer(std::filesystem::path clip, Options options);
    ~ClipPlayer();
    ClipPlayer(const ClipPlayer&) = delete;
    ClipPlayer& operator=(const ClipPlayer&) = delete;

    void play();
    // Plays toward the clip's start, one picture at a time, and stops at the
    // reverse end time (or the start), paused.
    void playBackward();
    void pause();
    // Shows the picture at `seconds` and moves the playhead there.
    void seek(double seconds);
    // Playback pauses here; none: at the clip's end.
    void setForwardEndTime(std::optional<double> seconds);
    // Backward playback stops here, and seeks never go below it; none: the clip's start.
    void setReverseEndTime(std::optional<double> seconds);

    // Replaces the sink: the picture on screen goes to the new sink at once
    // (decoded at the playhead when nothing was shown yet, which also makes
    // the clip's length known), then every later one; the old sink gets none
    // of the pictures that follow. For a view that attaches to a player made
    // elsewhere.
    void setSink(std::function<void(PixelBuffer)> sink);

    bool isPlaying() const;
    // The clip's length, once the worker has opened it.
    std::optional<double> duration() const;
    // The playhead: the last seek, or the time the worker last reported.
    double currentTime() const;

    // Every tenth of a second while playing, and after each seek and pause.
    void setTimeObserver(std::function<void(double)> observer);
    // When playback reaches the forward end time; the player is then paused.
    void setEndObserver(std::function<void()> observer);
    // A clip that cannot be opened or decoded; playback stops.
    void setFailureObserver(std::function<void(std::exception_ptr)> observer);

    static constexpr double reportInterval = 0.1;

private:
    struct Core;
    struct MainSide;

    void post(std::function<void(Core&)> command);

    std::unique_ptr<SerialQueue> ownQueue_;
    Executor* worker_ = nullptr;
    std::shared_ptr<Core> core_;
    std::shared_ptr<MainSide> mainSide_;
};

} // namespace zelvor
