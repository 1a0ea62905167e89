/*
 * Keeps the list of subscribers and the tokens that end a subscription. A token holds its slot
 * strongly but the list weakly, so it can outlive the list's owner.
 */
#include "ZelvorPlatform/Async/Published.hpp"

namespace zelvor {

namespace detail {

std::uint64_t SubscriberList::add(std::shared_ptr<SubscriberSlotBase> slot) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = nextId_++;
    slots_.emplace_back(id, std::move(slot));
    return id;
}

void SubscriberList::remove(std::uint64_t id) {
    // Destroying a callback can destroy a token it captured, which would call remove() again and
    // lock the same mutex.
    std::shared_ptr<SubscriberSlotBase> removed; // dies after the lock is released
    std::lock_guard lock(mutex_);
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        if (it->first == id) {
            removed = std::move(it->second);
            slots_.erase(it);
            return;
        }
    }
}

// Copying the pointers lets callbacks run without the lock and keeps the slots alive if one
// unsubscribes meanwhile.
std::vector<std::shared_ptr<SubscriberSlotBase>> SubscriberList::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<SubscriberSlotBase>> slots;
    slots.reserve(slots_.size());
    for (const auto& entry : slots_) slots.push_back(entry.second);
    return slots;
}

} // namespace detail

Subscription::Subscription(Subscription&& other) noexcept
    : list_(std::move(other.list_)), slot_(std::move(other.slot_)), id_(std::exchange(other.id_, 0)) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        list_ = std::move(other.list_);
        slot_ = std::move(other.slot_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

Subscription::~Subscription() { reset(); }

void Subscription::reset() noexcept {
    if (!slot_) return;
    // Cleared before removal, so a delivery working from an earlier snapshot skips this slot.
    slot_->active.store(false, std::memory_order_release);
    if (auto list = list_.lock()) list->remove(id_);
    list_.reset();
    slot_.reset();
    id_ = 0;
}

} // namespace zelvor
