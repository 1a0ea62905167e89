#pragma once
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Media/MediaTime.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Media/VideoFormatDescription.hpp"
#include "ZelvorPlatform/Media/VideoSampleBuffer.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zelvor {

class Mpeg4Muxer;

// An encoded sample with the movie's own timing: the encoder's bytes, shared,
// and a new presentation time and duration.
struct TimedSample {
    std::shared_ptr<const VideoSampleBuffer> buffer;
    MediaTime presentationTime;
    MediaTime duration;
};

// The timing copy of a sample. Returns 0 and fills `copy`, or a negative
// AVERROR status when the sample cannot carry that timing (no sample, no
// bytes, a negative time, a duration that is not positive).
int copyWithTiming(const std::shared_ptr<const VideoSampleBuffer>& sample, MediaTime presentationTime,
                   MediaTime duration, TimedSample& copy);

// Writes an MPEG-4 movie of one H.264 track without re-encoding: samples are
// stored as they are. The file is written on the writer's own thread; appended
// samples wait in a short queue, so the caller feeds while the input is ready
// and is called back when it is ready again.
//
// Every operation but cancelWriting() is called from one thread at a time (the
// caller's queue). Callbacks run on the writer's thread and must not wait for
// the caller's queue.
class Mpeg4Writer {
public:
    enum class Status { unknown, writing, completed, failed, cancelled };

    // Samples the queue holds before the input stops being ready.
    static constexpr std::size_t kQueueCapacity = 16;

    // Creates the file: exclusively (an existing item, a link included, is
    // never replaced or followed) and with mode 0600. Throws the PlatformError
    // of the failing call.
    explicit Mpeg4Writer(const std::filesystem::path& path);
    // Cancels writing that is still going on. Never destroyed on the writer's
    // own thread (from a callback): it waits for that thread.
    ~Mpeg4Writer();
    Mpeg4Writer(const Mpeg4Writer&) = delete;
    Mpeg4Writer& operator=(const Mpeg4Writer&) = delete;

    // Whether the format can be the movie's one video track: none added yet,
    // not yet writing, a positive size and an avcC record.
    bool canAddVideoTrack(const VideoFormatDescription& format) const;
    // Adds it; std::logic_error when canAddVideoTrack is false.
    void addVideoTrack(std::shared_ptr<const VideoFormatDescription> format);

    // Before startWriting: the movie will hold at most `count` samples, so it
    // is written in one pass, with room for its tables reserved in front of
    // the media. A sample beyond that count is refused. Without it, the
    // tables are moved to the front in a second pass over the file.
    void expectSampleCount(std::size_t count);

    // Writes the header and starts the writer's thread. False, with status()
    // failed and error() set, when the file cannot be written.
    bool startWriting();
    // Source time that becomes time zero of the movie.
    void startSession(MediaTime sourceTime);
    // Source time at which the movie ends: the last sample lasts until then.
    void endSession(MediaTime sourceTime);

    // Writing, the input not marked finished, and room in the queue.
    bool isReadyForMoreMediaData() const;
    // Queues one sample. False when the writer is not writing, the input is
    // finished, or the sample is refused (its time not after the previous
    // sample's or before the session start): the writer has then failed and
    // error() says why.
    bool append(TimedSample sample);
    // No more samples.
    void markAsFinished();
    bool isMarkedFinished() const;

    // `ready` is called on the writer's thread now and whenever the queue has
    // drained after being full, or when the writer has failed.
    void requestMediaDataWhenReady(std::function<void()> ready);

    // Writes what is queued, the end of the last sample and the movie's tables
    // (moved in front of the media), and closes the file; then `done` runs on
    // the writer's thread with status() completed or failed. Without a
    // writing writer, `done` runs at once on the calling thread.
    void finishWriting(std::function<void()> done);

    // Abandons the movie, from any thread but the writer's own (so never from
    // a callback, nor by destroying the writer there). Returns once
    // the writer's thread has ended and the file is closed, so the file is
    // never touched again; no callback runs afterwards. Does nothing to a
    // writer that has completed or failed except wait for its thread.
    void cancelWriting();

    Status status() const;
    std::optional<ErrorInfo> error() const;

private:
    void run();
    void writeQueued(std::unique_lock<std::mutex>& lock);
    void finishOnThread(std::unique_lock<std::mutex>& lock);
    void failLocked(ErrorInfo info);
    void stopThread();
    void callOutsideLock(std::unique_lock<std::mutex>& lock, const std::function<void()>& callback);

    std::filesystem::path path_;
    UniqueFd file_; // until the muxer takes it
    std::unique_ptr<Mpeg4Muxer> muxer_; // guarded by mutex_ once the thread runs
    std::shared_ptr<const VideoFormatDescription> format_;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Status status_ = Status::unknown;
    std::optional<ErrorInfo> error_;
    std::deque<TimedSample> queue_;
    std::optional<TimedSample> held_; // written once the next sample or the session end is known
    bool markedFinished_ = false;
    bool starved_ = false;
    bool readyCallDue_ = false;
    bool finishRequested_ = false;
    bool stopping_ = false;
    std::function<void()> ready_;
    std::function<void()> done_;
    MediaTime sessionStart_{0, kEngineTimescale};
    std::optional<MediaTime> sessionEnd_;
    std::optional<MediaTime> lastAppended_;
    std::optional<std::size_t> expectedSamples_;
    std::size_t appendedSamples_ = 0;
};

} // namespace zelvor
