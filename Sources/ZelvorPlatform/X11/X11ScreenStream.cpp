/*
 * Runs the lifecycle of a screen recording whose ticks are done by a ScreenStreamWorker on a
 * separate thread. start() creates the worker, sets it up on that thread and waits for the
 * outcome, so setup errors reach the caller. stop() sets a flag and raises a wake signal, both
 * shared with the worker, then joins.
 */
#include "ZelvorPlatform/X11/X11ScreenStream.hpp"

#include "ZelvorPlatform/X11/RandrDisplays.hpp"
#include "ZelvorPlatform/X11/ScreenStreamError.hpp"
#include "ZelvorPlatform/X11/ScreenStreamWorker.hpp"
#include "ZelvorPlatform/X11/XcbConnection.hpp"

#include <future>
#include <pthread.h>
#include <stdexcept>
#include <utility>

namespace zelvor {

namespace {

// The stream whose thread this is: how stop() knows it runs in a handler
// without reading thread_, which start() assigns after the thread has begun.
thread_local const X11ScreenStream* streamOfThisThread = nullptr;

} // namespace

// Uses a short-lived connection and a default ReplyWait, so it blocks until the server answers or
// the connection breaks.
ShareableContent X11ScreenStream::shareableContent(const std::string& displayName) {
    auto connection = XcbConnection::open(displayName);
    DisplayList list;
    try {
        list = readDisplays(connection, ReplyWait{});
    } catch (const XcbWaitAbandoned&) {
        throw screenStreamError(ScreenStreamError::connectionInterrupted, "The connection to the X display was lost.");
    }
    ShareableContent content;
    for (auto& display : list.displays) {
        if (display.active)
            content.displays.push_back(std::move(display));
    }
    content.mainDisplayID = list.mainDisplayID;
    return content;
}

X11ScreenStream::X11ScreenStream() : X11ScreenStream(Options{}) {}

X11ScreenStream::X11ScreenStream(Options options) : options_(std::move(options)) {}

X11ScreenStream::~X11ScreenStream() { stop(); }

void X11ScreenStream::start(const ScreenStreamConfiguration& configuration, ScreenStreamHandlers handlers) {
    if (started_)
        throw std::logic_error("A screen stream starts only once.");
    // Set before anything can fail, so a stream whose start() threw cannot be started again.
    started_ = true;
    worker_ = std::make_unique<ScreenStreamWorker>(options_, configuration, std::move(handlers), wake_, stopRequested_);
    std::promise<void> ready;
    auto setUp = ready.get_future();
    thread_ = std::thread([this, ready = std::move(ready)]() mutable {
        // Linux allows 15 characters in a thread name; this one has 13.
        pthread_setname_np(pthread_self(), "zelvor-screen");
        streamOfThisThread = this;
        try {
            worker_->setUp();
        } catch (...) {
            finished_ = true;
            ready.set_exception(std::current_exception());
            return;
        }
        ready.set_value();
        worker_->run();
        finished_ = true;
    });
    try {
        setUp.get();
    } catch (...) {
        // The thread must have ended before the worker it uses is destroyed.
        thread_.join();
        worker_.reset();
        throw;
    }
}

void X11ScreenStream::stop() {
    // The flag goes first, so a thread roused by the signal finds it set.
    stopRequested_ = true;
    wake_.raise();
    // A thread cannot join itself. After a stop() from a handler, a later call from another
    // thread, or the destructor, does the join and frees the worker.
    if (streamOfThisThread == this || !thread_.joinable())
        return;
    thread_.join();
    worker_.reset();
}

bool X11ScreenStream::running() const { return started_ && !finished_ && !stopRequested_; }

bool X11ScreenStream::usesSharedMemory() const { return worker_ && worker_->usesSharedMemory(); }

} // namespace zelvor
