/*
 * Delivers a task's cancellation to its registered handlers and lets registrations withdraw them.
 * The flag and the handler list change under one mutex, so a handler is either taken by cancel()
 * or refused by onCancel(). Registrations hold the state weakly and may outlive it.
 */
#include "ZelvorPlatform/Async/Cancellation.hpp"

namespace zelvor {

// Zeroing the source's id makes its destructor a no-op; ids start at 1, so 0 means nothing
// registered.
CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration() { reset(); }

void CancellationRegistration::reset() noexcept {
    if (id_ == 0) return;
    if (auto state = state_.lock()) state->remove(id_);
    state_.reset();
    id_ = 0;
}

void CancellationState::cancel() {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> handlers;
    {
        std::lock_guard lock(mutex_);
        // Only the first call passes; later ones find the flag set and return.
        if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
        handlers.swap(handlers_);
    }
    for (auto& handler : handlers) handler.second();
}

std::optional<CancellationRegistration> CancellationState::onCancel(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    if (isCancelled()) return std::nullopt;
    const std::uint64_t id = nextId_++;
    handlers_.emplace_back(id, std::move(handler));
    return CancellationRegistration(weak_from_this(), id);
}

void CancellationState::remove(std::uint64_t id) noexcept {
    // Declared before the lock so that it is destroyed after unlocking: a handler's captures may
    // call back into this state.
    std::function<void()> removed;
    std::lock_guard lock(mutex_);
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
        if (it->first == id) {
            removed = std::move(it->second);
            handlers_.erase(it);
            break;
        }
    }
}

} // namespace zelvor
