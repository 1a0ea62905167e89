#pragma once
#include <cstdint>

namespace zelvor {

// One encoded frame as the ring keeps it. The ring never looks into payload.
template <class T>
struct ReplayFrame {
    double timestamp = 0;        // presentation time, host-clock seconds
    double duration = 0;         // seconds covered; positive and finite once stored
    std::int64_t byteCount = 0;  // encoded size; positive once stored
    bool isKeyframe = false;     // decodable alone: starts a group of pictures
    T payload{};

    // When the frame stops covering the screen.
    double coverageEnd() const { return timestamp + duration; }
};

} // namespace zelvor
