/*
 * Lets GoogleTest print capture values in failure messages; it finds each PrintTo by
 * argument-dependent lookup, so the overloads stand in the same namespace as the types.
 */
#pragma once
// Readable failure output for the core's value types.
#include "ZelvorCore/Capture/CaptureTypes.hpp"

#include <ostream>

namespace zelvor {

// Inline, so that several test sources can include the header.
inline void PrintTo(const CaptureGap& gap, std::ostream* os) {
    *os << "{" << gap.startSeconds << ", " << gap.endSeconds << ", \"" << gap.reason << "\"}";
}

inline void PrintTo(const CaptureFailure& failure, std::ostream* os) {
    *os << "{" << failure.domain << ", " << failure.code << ", " << rawValue(failure.kind) << ", \""
        << failure.message << "\"}";
}

inline void PrintTo(CaptureFailure::Kind kind, std::ostream* os) { *os << rawValue(kind); }

inline void PrintTo(CaptureBackend backend, std::ostream* os) { *os << rawValue(backend); }

} // namespace zelvor
