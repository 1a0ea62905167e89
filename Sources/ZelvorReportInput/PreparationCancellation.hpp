#pragma once
#include <functional>
#include <stdexcept>

namespace zelvor {

// Asked before every step and every chunk of long report-input work; true
// stops the work with PreparationCancelled. An empty function never cancels.
using IsCancelled = std::function<bool()>;

// Thrown where report-input work stops because its caller gave up. It is
// never turned into a CaptureReviewError.
class PreparationCancelled : public std::runtime_error {
public:
    PreparationCancelled() : std::runtime_error("The operation was cancelled.") {}
};

inline void throwIfCancelled(const IsCancelled& isCancelled) {
    if (isCancelled && isCancelled()) throw PreparationCancelled();
}

} // namespace zelvor
