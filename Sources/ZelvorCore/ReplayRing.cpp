#include "ZelvorCore/ReplayRing.hpp"

#include "ZelvorCore/EncodedSample.hpp"

namespace zelvor {

// The engine's ring, compiled once here.
template class ReplayRing<EncodedSample>;

} // namespace zelvor
