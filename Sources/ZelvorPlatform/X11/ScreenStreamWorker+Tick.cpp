/*
 * Carries out one tick of the stream: pending events are handled, then a status without a picture,
 * an idle status or a new frame is delivered. needsPicture_ links the ticks: it records that a
 * picture is owed and is cleared only once a frame has been converted, so a change whose damage
 * was already taken is not forgotten. A lost connection or vanished display is thrown through tick
 * to run.
 */
#include "ZelvorPlatform/Async/HostClock.hpp"
#include "ZelvorPlatform/X11/RandrDisplays.hpp"
#include "ZelvorPlatform/X11/ScreenStreamError.hpp"
#include "ZelvorPlatform/X11/ScreenStreamWorker.hpp"

#include <utility>

namespace zelvor {

namespace {

DisplayBounds cursorBounds(const CursorImage& cursor) { return {cursor.x, cursor.y, cursor.width, cursor.height}; }

} // namespace

void ScreenStreamWorker::tick() {
    drainEvents();
    if (auto status = unavailableStatus()) {
        needsPicture_ = true;
        deliver({*status, hostClockSeconds(), nullptr});
        return;
    }
    // Damage is taken before the grab; in the other order, drawing that lands between the two
    // could be marked as seen without being in the picture.
    const bool drawn = damage_->takeDamage(bounds_, wait_);
    std::optional<CursorImage> cursor = cursorReader_ ? cursorReader_->read(wait_) : std::nullopt;
    if (!needsPicture_ && !drawn && !cursorChanged(cursor)) {
        deliver({ScreenFrameStatus::idle, hostClockSeconds(), nullptr});
        return;
    }
    deliverPicture(std::move(cursor));
}

// The statuses of a tick without a picture, in the order they win.
std::optional<ScreenFrameStatus> ScreenStreamWorker::unavailableStatus() {
    if (options_.sessionIsActive && !options_.sessionIsActive())
        return ScreenFrameStatus::suspended;
    if (displaysChanged_)
        refreshDisplay();
    if (!displayActive_)
        return ScreenFrameStatus::stopped;
    if (screenBlanked(power_->readScreenSaverActive(wait_), power_->readDpms(wait_)))
        return ScreenFrameStatus::blank;
    return std::nullopt;
}

void ScreenStreamWorker::refreshDisplay() {
    displaysChanged_ = false;
    const auto list = readDisplays(*connection_, wait_);
    const auto* display = list.find(configuration_.displayID);
    // A missing display ends the stream, while one that is connected but inactive only yields
    // stopped ticks until it returns.
    if (!display || !display->connected)
        throw screenStreamError(ScreenStreamError::noCaptureSource, "The recorded display is no longer available.");
    displayActive_ = display->active;
    if (display->bounds != bounds_)
        needsPicture_ = true;
    bounds_ = display->bounds;
}

bool ScreenStreamWorker::cursorChanged(const std::optional<CursorImage>& cursor) const {
    auto visible = [&](const std::optional<CursorImage>& c) { return c && cursorBounds(*c).intersects(bounds_); };
    // A cursor moving on another display changes nothing here, but one that has just left still
    // counts, as the last frame shows it.
    if (!visible(cursor) && !visible(lastCursor_))
        return false;
    return !cursor || !lastCursor_ || !cursor->samePlacement(*lastCursor_);
}

void ScreenStreamWorker::deliverPicture(std::optional<CursorImage> cursor) {
    // Every pooled frame is still held downstream: this tick's picture is
    // dropped and the next tick grabs one whatever was drawn.
    if (!converter_->hasFreeBuffer()) {
        needsPicture_ = true;
        return;
    }
    const double presentationTime = hostClockSeconds();
    auto image = grabber_->grab(bounds_, wait_);
    if (!image) {
        // The area left the screen under us; the display list tells what happened.
        displaysChanged_ = true;
        needsPicture_ = true;
        deliver({ScreenFrameStatus::stopped, presentationTime, nullptr});
        return;
    }
    // Cursor and bounds share root coordinates, so the origin is passed along: x 2000 on a display
    // starting at 1920 is column 80.
    if (cursor && cursorBounds(*cursor).intersects(bounds_))
        compositeCursor(*image, bounds_.x, bounds_.y, *cursor);
    auto frame = converter_->convert(*image, presentationTime);
    if (!frame) {
        needsPicture_ = true;
        return;
    }
    ScreenSample sample{ScreenFrameStatus::complete, presentationTime, std::move(frame)};
    needsPicture_ = false;
    lastCursor_ = std::move(cursor);
    deliver(std::move(sample));
}

} // namespace zelvor
