/*
 * Imitates a key grabber in memory: grab and release requests are logged, answered with scripted
 * status codes and mirrored in `held`, the current registrations by id. A test plays a key press
 * by calling press(), which runs whatever handler setPressHandler stored last. The mutex covers
 * only that handler, so grabs, releases and reads of the logs must not overlap on different
 * threads.
 */
#pragma once
#include "ZelvorPlatform/X11/HotKeyGrabber.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvor::test {

// Key grabs without a display, for scripting refusals and presses.
class FakeHotKeyGrabber final : public HotKeyGrabber {
public:
    struct Call {
        std::string operation; // "grab" or "release"
        std::uint32_t id;
        KeyCombination combination;
        friend bool operator==(const Call&, const Call&) = default;
    };

    // This status is only what status() reports; grab() and release() do not look at it.
    explicit FakeHotKeyGrabber(std::int32_t status = 0) : status_(status) {}

    std::int32_t status() const override { return status_; }
    std::int32_t grab(std::uint32_t id, const KeyCombination& combination) override {
        // Logged before the refusal is looked up, so refused grabs show in `calls` too. With
        // refusedKeys["AC04"] = 7, a grab of AC04 returns 7 and `held` stays as it was.
        record({"grab", id, combination});
        if (const auto refusal = refusedKeys.find(combination.keyName); refusal != refusedKeys.end()) return refusal->second;
        held[id] = combination;
        return 0;
    }
    std::int32_t release(std::uint32_t id) override {
        // The combination is read before the erase below. An id that is not held is logged with a
        // default combination and, unless releaseStatus says otherwise, still returns 0.
        record({"release", id, held.count(id) ? held[id] : KeyCombination{}});
        // A refused release keeps the registration in `held`.
        if (releaseStatus != 0) return releaseStatus;
        held.erase(id);
        return 0;
    }
    std::optional<std::string> keyCharacter(std::string_view keyName) const override {
        if (keyName == "AC04") return "F";
        if (keyName == "AE01") return "1";
        return std::nullopt;
    }
    std::optional<std::string> keyName(std::uint32_t keycode) const override {
        return keyNames ? keyNames(keycode) : std::nullopt;
    }
    void setPressHandler(PressHandler handler) override {
        const std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    // A press of the registration, as the grabber's thread reports it.
    void press(std::uint32_t id) {
        // The handler is copied under the lock and called after it is let go. A handler that calls
        // setPressHandler or hasHandler would otherwise lock the same mutex twice and hang.
        PressHandler handler;
        {
            const std::lock_guard lock(mutex_);
            handler = handler_;
        }
        if (handler) handler(id);
    }
    bool hasHandler() {
        const std::lock_guard lock(mutex_);
        return static_cast<bool>(handler_);
    }
    std::vector<std::string> operations() const {
        std::vector<std::string> names;
        for (const auto& call : calls) names.push_back(call.operation);
        return names;
    }

    std::map<std::string, std::int32_t> refusedKeys;
    // The server's keymap, from keycode to key name; none: no key has a name.
    std::function<std::optional<std::string>(std::uint32_t)> keyNames;
    std::int32_t releaseStatus = 0;
    std::vector<Call> calls;
    // The same calls, kept for a test after the grabber is gone.
    std::shared_ptr<std::vector<Call>> history = std::make_shared<std::vector<Call>>();
    std::map<std::uint32_t, KeyCombination> held;

private:
    void record(const Call& call) {
        calls.push_back(call);
        history->push_back(call);
    }

    std::int32_t status_;
    std::mutex mutex_;
    PressHandler handler_;
};

} // namespace zelvor::test
