#pragma once
#include "ZelvorPlatform/Async/Published.hpp"

#include <functional>
#include <vector>

namespace zelvor {

// The subscriptions of one view that redraws itself from the state: every
// field it reads calls the same refresh on each assignment (the current
// value at once, then every new one). Dropped with the view.
class StateObservation {
public:
    explicit StateObservation(std::function<void()> refresh) : refresh_(std::move(refresh)) {}

    template <class T>
    StateObservation& watch(const Published<T>& field) {
        subscriptions_.push_back(field.subscribe([this](const T&) { refresh_(); }));
        return *this;
    }

private:
    std::function<void()> refresh_;
    std::vector<Subscription> subscriptions_;
};

} // namespace zelvor
