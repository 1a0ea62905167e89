/*
 * Counts a sample's encoded bytes and moves a byte vector into shared read-only storage without
 * copying its contents.
 */
#include "ZelvorCore/EncodedSample.hpp"

#include <utility>

namespace zelvor {

std::int64_t EncodedSample::totalSampleSize() const {
    return data ? static_cast<std::int64_t>(data->size()) : 0;
}

SharedBytes EncodedSample::share(std::vector<std::uint8_t> bytes) {
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

} // namespace zelvor
