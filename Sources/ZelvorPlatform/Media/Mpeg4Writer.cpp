/*
 * Moves samples from the caller's thread through queue_ to a writer thread that drives an
 * Mpeg4Muxer. One mutex guards the shared state and is released during sample writes and
 * callbacks, so status_ has to be looked at again after each of these. A sample passes from append
 * to queue_, then to held_, and reaches the muxer one step late, because the last one may have to
 * be stretched to the session end. The track is added before startWriting, and the session start
 * is set before the first append.
 */
#include "ZelvorPlatform/Media/Mpeg4Writer.hpp"

#include "ZelvorPlatform/Media/FFmpegSupport.hpp"
#include "ZelvorPlatform/Media/H264Bitstream.hpp"
#include "ZelvorPlatform/Media/Mpeg4Muxer.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

namespace zelvor {

namespace {

// One frame at 30 per second, 1/30 s, becomes 20000 ticks.
std::int64_t ticks(MediaTime time) { return time.converted(kMovieTrackTimescale).value; }

// A duration too short for the track's timescale still lasts one tick.
std::int64_t durationTicks(MediaTime duration) { return std::max<std::int64_t>(ticks(duration), 1); }

ErrorInfo writerError(int code, const std::string& message) {
    return ErrorInfo{kMovieWriterErrorDomain, code, message};
}

// The parser's exception for a malformed record becomes a plain false, so canAddVideoTrack can be
// asked about any format.
bool isStorableAvcC(const std::vector<std::uint8_t>& record) {
    try {
        const auto configuration = h264::parseAvcDecoderConfigurationRecord(record);
        // Samples carry 4-byte lengths; the muxer stores them as they are.
        return configuration.nalLengthSize == 4 && !configuration.sequenceParameterSets.empty() &&
               !configuration.pictureParameterSets.empty();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// The encoder's bytes are shared, not copied, and `copy` stays untouched on failure. Time zero is
// accepted, a zero duration is not.
int copyWithTiming(const std::shared_ptr<const VideoSampleBuffer>& sample, MediaTime presentationTime,
                   MediaTime duration, TimedSample& copy) {
    if (!sample || sample->data.empty()) return AVERROR(EINVAL);
    if (presentationTime.timescale <= 0 || duration.timescale <= 0) return AVERROR(EINVAL);
    if (presentationTime.value < 0 || duration.value <= 0) return AVERROR(EINVAL);
    copy = TimedSample{sample, presentationTime, duration};
    return 0;
}

Mpeg4Writer::Mpeg4Writer(const std::filesystem::path& path) : path_(path) {
    // Read access too: a faststart pass reads the media back to move it.
    file_ = openNoFollow(path, O_RDWR | O_CREAT | O_EXCL, 0600);
    // The umask can clear bits of the mode given to open, so the mode is set again on the
    // descriptor.
    if (::fchmod(file_.get(), 0600) != 0) throw posixError(errno, "fchmod " + path.string());
}

Mpeg4Writer::~Mpeg4Writer() { cancelWriting(); }

bool Mpeg4Writer::canAddVideoTrack(const VideoFormatDescription& format) const {
    std::lock_guard lock(mutex_);
    return !format_ && status_ == Status::unknown && format.width > 0 && format.height > 0 &&
           isStorableAvcC(format.avcC);
}

void Mpeg4Writer::addVideoTrack(std::shared_ptr<const VideoFormatDescription> format) {
    // canAddVideoTrack locks mutex_ itself, so it has to run before the lock below; std::mutex is
    // not recursive.
    if (!format || !canAddVideoTrack(*format)) throw std::logic_error("The movie cannot take this video track.");
    std::lock_guard lock(mutex_);
    format_ = std::move(format);
}

void Mpeg4Writer::expectSampleCount(std::size_t count) {
    std::lock_guard lock(mutex_);
    // Ignored once writing has started, as the muxer receives the count when it is constructed.
    if (status_ == Status::unknown) expectedSamples_ = count;
}

bool Mpeg4Writer::startWriting() {
    std::unique_lock lock(mutex_);
    if (status_ != Status::unknown) return false;
    if (!format_) {
        failLocked(writerError(AVERROR(EINVAL), "Starting the movie: it has no video track"));
        return false;
    }
    try {
        // The muxer takes over the descriptor here. It reaches muxer_ only after the header is
        // written; on an exception the local pointer destroys it.
        auto muxer = std::make_unique<Mpeg4Muxer>(std::move(file_), path_.string(), *format_, expectedSamples_);
        muxer->writeHeader();
        muxer_ = std::move(muxer);
    } catch (const PlatformError& error) {
        failLocked(error.info());
        return false;
    } catch (const std::bad_alloc&) {
        failLocked(writerError(AVERROR(ENOMEM), "Starting the movie: out of memory"));
        return false;
    }
    status_ = Status::writing;
    // The new thread blocks on mutex_ until this method returns, so run() starts with the status
    // already set to writing.
    thread_ = std::thread([this] { run(); });
    return true;
}

void Mpeg4Writer::startSession(MediaTime sourceTime) {
    std::lock_guard lock(mutex_);
    // append subtracts this from each sample time and finishOnThread from the session end, so
    // changing it between samples would shift the later ones.
    sessionStart_ = sourceTime;
}

void Mpeg4Writer::endSession(MediaTime sourceTime) {
    std::lock_guard lock(mutex_);
    sessionEnd_ = sourceTime;
}

bool Mpeg4Writer::isReadyForMoreMediaData() const {
    std::lock_guard lock(mutex_);
    // append does not check the capacity itself: a caller that ignores this answer just makes the
    // queue longer.
    return status_ == Status::writing && !markedFinished_ && queue_.size() < kQueueCapacity;
}

bool Mpeg4Writer::append(TimedSample sample) {
    std::lock_guard lock(mutex_);
    if (status_ != Status::writing || markedFinished_) return false;
    if (!sample.buffer || sample.duration.timescale <= 0 || sample.duration.value <= 0) {
        failLocked(writerError(AVERROR(EINVAL), "Appending a video frame: it has no data or duration"));
        return false;
    }
    if (expectedSamples_ && appendedSamples_ >= *expectedSamples_) {
        failLocked(writerError(AVERROR(EINVAL), "Appending a video frame: the movie has room for no more"));
        return false;
    }
    // With a session start of 10 s, a sample at 10.5 s gets 6300000 - 6000000 = 300000 ticks. The
    // order is checked on these ticks, so two source times that fall on the same tick are refused.
    const MediaTime movieTime{ticks(sample.presentationTime) - ticks(sessionStart_), kMovieTrackTimescale};
    if (movieTime.value < 0 || (lastAppended_ && !(*lastAppended_ < movieTime))) {
        failLocked(writerError(AVERROR(EINVAL),
                               "Appending a video frame: its time is not after the previous frame's"));
        return false;
    }
    lastAppended_ = movieTime;
    ++appendedSamples_;
    sample.presentationTime = movieTime;
    queue_.push_back(std::move(sample));
    // Remembers that the input stopped being ready, so that writeQueued calls ready_ once there is
    // room again.
    if (queue_.size() >= kQueueCapacity) starved_ = true;
    wake_.notify_all();
    return true;
}

void Mpeg4Writer::markAsFinished() {
    std::lock_guard lock(mutex_);
    // Only closes the input; queued samples are still written, and the movie is completed by
    // finishWriting.
    markedFinished_ = true;
}

bool Mpeg4Writer::isMarkedFinished() const {
    std::lock_guard lock(mutex_);
    return markedFinished_;
}

void Mpeg4Writer::requestMediaDataWhenReady(std::function<void()> ready) {
    std::lock_guard lock(mutex_);
    ready_ = std::move(ready);
    // A request made before startWriting is kept in this flag, and the thread answers it as soon
    // as it runs.
    readyCallDue_ = true;
    wake_.notify_all();
}

void Mpeg4Writer::finishWriting(std::function<void()> done) {
    std::unique_lock lock(mutex_);
    if (status_ != Status::writing || finishRequested_) {
        // Unlocked first, because `done` may call back into methods that lock mutex_.
        lock.unlock();
        if (done) done();
        return;
    }
    markedFinished_ = true;
    finishRequested_ = true;
    done_ = std::move(done);
    wake_.notify_all();
}

void Mpeg4Writer::cancelWriting() {
    {
        std::lock_guard lock(mutex_);
        if (status_ == Status::unknown || status_ == Status::writing) {
            // Set before the thread is stopped: a write that returns later finds the status no
            // longer writing and leaves it alone.
            status_ = Status::cancelled;
            queue_.clear();
            held_.reset();
        }
    }
    // Called without the lock, since the thread needs mutex_ to reach its end and the join would
    // otherwise never return.
    stopThread();
}

Mpeg4Writer::Status Mpeg4Writer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<ErrorInfo> Mpeg4Writer::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void Mpeg4Writer::stopThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // A write in progress gives up at its next file operation.
        if (muxer_) muxer_->abort();
    }
    wake_.notify_all();
    // Not joinable when the thread never started or an earlier cancel has joined it, so the
    // destructor can repeat the call.
    if (thread_.joinable()) thread_.join();
    // Closes the file; nothing touches it any more.
    muxer_.reset();
    // Still holds the file when startWriting never passed it to a muxer.
    file_ = UniqueFd();
}

void Mpeg4Writer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The order of the branches matters: stopping beats everything, and finishing comes after
        // the queue, so it begins only once every queued sample has been taken. After a failure
        // the queue is empty and a pending finish still gets to call `done`.
        wake_.wait(lock, [&] {
            return stopping_ || readyCallDue_ || (status_ == Status::writing && !queue_.empty()) || finishRequested_;
        });
        if (stopping_) return;
        if (readyCallDue_) {
            readyCallDue_ = false;
            callOutsideLock(lock, ready_);
        } else if (status_ == Status::writing && !queue_.empty()) {
            writeQueued(lock);
        } else if (finishRequested_) {
            finishOnThread(lock);
            return;
        }
    }
}

void Mpeg4Writer::writeQueued(std::unique_lock<std::mutex>& lock) {
    // With samples A, B and C, taking A writes nothing, taking B writes A, and taking C writes B.
    // C stays in held_ for finishOnThread.
    std::optional<TimedSample> previous = std::exchange(held_, std::move(queue_.front()));
    queue_.pop_front();
    // Waits until half the capacity is free, 8 of 16, so the feeder is called once per batch and
    // not after each sample.
    const bool drained = starved_ && queue_.size() <= kQueueCapacity / 2;
    if (drained) starved_ = false;
    if (previous) {
        lock.unlock();
        std::optional<ErrorInfo> failure;
        try {
            // The time is already in track ticks, as append rewrote it. muxer_ can be used
            // unlocked: it is reset only on this thread or after it has been joined.
            muxer_->writeSample(*previous->buffer, previous->presentationTime.value,
                                durationTicks(previous->duration));
        } catch (const PlatformError& error) {
            failure = error.info();
        }
        lock.lock();
        if (failure) {
            // A cancel during the unlocked write has already set the status, which must not turn
            // into failed.
            if (status_ == Status::writing) failLocked(*failure);
            // The feeder learns of the failure when it next looks.
            callOutsideLock(lock, ready_);
            return;
        }
    }
    if (drained) callOutsideLock(lock, ready_);
}

void Mpeg4Writer::finishOnThread(std::unique_lock<std::mutex>& lock) {
    std::function<void()> done = std::move(done_);
    if (status_ == Status::writing) {
        std::optional<TimedSample> last = std::exchange(held_, std::nullopt);
        std::int64_t lastDuration = last ? durationTicks(last->duration) : 0;
        if (last && sessionEnd_) {
            const std::int64_t end = ticks(*sessionEnd_) - ticks(sessionStart_);
            // With the last sample at 300000 ticks and the session ending 1 s after its start, the
            // duration becomes 600000 - 300000 = 300000. An end not after the sample leaves its
            // own duration in place.
            if (end > last->presentationTime.value) lastDuration = end - last->presentationTime.value;
        }
        lock.unlock();
        std::optional<ErrorInfo> failure;
        try {
            if (last) muxer_->writeSample(*last->buffer, last->presentationTime.value, lastDuration);
            muxer_->writeTrailer();
        } catch (const PlatformError& error) {
            failure = error.info();
        }
        lock.lock();
        // Closed here, so the file is complete on disk before anyone hears of it.
        std::unique_ptr<Mpeg4Muxer> closing = std::move(muxer_);
        lock.unlock();
        closing.reset();
        lock.lock();
        if (status_ == Status::writing) {
            if (failure) failLocked(*failure);
            else status_ = Status::completed;
        }
    }
    callOutsideLock(lock, done);
}

// Needs mutex_ held. Dropping the samples keeps run() from writing anything more after the first
// error.
void Mpeg4Writer::failLocked(ErrorInfo info) {
    status_ = Status::failed;
    error_ = std::move(info);
    queue_.clear();
    held_.reset();
}

void Mpeg4Writer::callOutsideLock(std::unique_lock<std::mutex>& lock, const std::function<void()>& callback) {
    // After cancelWriting() has begun, nothing is reported any more.
    if (stopping_ || !callback) return;
    // A copy, because the callback may replace ready_ through requestMediaDataWhenReady while it
    // is still running.
    std::function<void()> call = callback;
    lock.unlock();
    call();
    lock.lock();
}

} // namespace zelvor
