#pragma once
#include <atomic>
#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zelvor {

namespace detail {

struct SubscriberSlotBase {
    virtual ~SubscriberSlotBase() = default;
    std::atomic<bool> active{true};
};

// The subscribers of one Published, shared with the subscription tokens so a
// token can end its subscription from any thread, before or after the
// Published is gone.
class SubscriberList {
public:
    std::uint64_t add(std::shared_ptr<SubscriberSlotBase> slot);
    void remove(std::uint64_t id);
    std::vector<std::shared_ptr<SubscriberSlotBase>> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<SubscriberSlotBase>>> slots_;
    std::uint64_t nextId_ = 1;
};

} // namespace detail

// A subscription to a Published; it ends when this token is destroyed or
// reset(), from any thread, also from inside the callback itself. Movable.
class Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();
    void reset() noexcept;
    explicit operator bool() const noexcept { return slot_ != nullptr; }

private:
    template <class>
    friend class Published;
    Subscription(std::weak_ptr<detail::SubscriberList> list, std::shared_ptr<detail::SubscriberSlotBase> slot,
                 std::uint64_t id)
        : list_(std::move(list)), slot_(std::move(slot)), id_(id) {}

    std::weak_ptr<detail::SubscriberList> list_;
    std::shared_ptr<detail::SubscriberSlotBase> slot_;
    std::uint64_t id_ = 0;
};

// A published value: a subscriber hears the current value when it subscribes,
// then every assigned value, also one equal to the last. Delivery is
// synchronous on the assigning thread, in subscription order, after the value
// is stored (value() inside a callback reads the value being delivered or a
// newer one). An assignment made by a callback is delivered after the one in
// progress has reached every subscriber, so everyone sees the values in
// assignment order.
//
// Confined to its owner's executor: assign and subscribe there. Tokens may be
// dropped anywhere. Callbacks must not throw and must not destroy the
// Published itself.
template <class T>
class Published {
public:
    using Callback = std::function<void(const T&)>;

    explicit Published(T initial = T{}) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& value() const noexcept { return value_; }
    operator const T&() const noexcept { return value_; } // NOLINT: reads like the plain field it replaces

    void set(T value) {
        value_ = std::move(value);
        pending_.push_back(Emission{++sequence_, value_});
        if (emitting_) return; // the outer set() delivers it next
        emitting_ = true;
        while (!pending_.empty()) {
            Emission emission = std::move(pending_.front());
            pending_.pop_front();
            deliver(emission);
        }
        emitting_ = false;
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    [[nodiscard]] Subscription subscribe(Callback callback) const {
        auto slot = std::make_shared<Slot>(std::move(callback), sequence_);
        const std::uint64_t id = list_->add(slot);
        Subscription token(list_, slot, id);
        slot->callback(value_);
        return token;
    }

    // Like subscribe(), but skips a value equal to the one it delivered last.
    [[nodiscard]] Subscription subscribeDistinct(Callback callback) const
        requires std::equality_comparable<T>
    {
        return subscribe([callback = std::move(callback), last = std::optional<T>()](const T& value) mutable {
            if (last && *last == value) return;
            last = value;
            callback(value);
        });
    }

private:
    struct Slot final : detail::SubscriberSlotBase {
        Slot(Callback fn, std::uint64_t since_) : callback(std::move(fn)), since(since_) {}
        Callback callback;
        std::uint64_t since; // the assignment that was current at subscription
    };
    struct Emission {
        std::uint64_t sequence;
        T value;
    };

    void deliver(const Emission& emission) const noexcept {
        for (const auto& base : list_->snapshot()) {
            auto& slot = static_cast<Slot&>(*base);
            if (slot.active.load(std::memory_order_acquire) && slot.since < emission.sequence)
                slot.callback(emission.value);
        }
    }

    T value_;
    std::uint64_t sequence_ = 0;
    bool emitting_ = false;
    std::deque<Emission> pending_;
    std::shared_ptr<detail::SubscriberList> list_ = std::make_shared<detail::SubscriberList>();
};

} // namespace zelvor
