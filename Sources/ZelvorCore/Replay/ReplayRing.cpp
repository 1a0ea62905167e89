#include "ZelvorCore/Replay/ReplayRing.hpp"

#include "ZelvorCore/Replay/EncodedSample.hpp"

namespace zelvor {

// The engine's ring, compiled once here.
template class ReplayRing<EncodedSample>;

} // namespace zelvor
