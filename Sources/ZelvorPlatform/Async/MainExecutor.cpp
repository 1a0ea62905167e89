/*
 * Defines the main executor's virtual destructor, which adds no cleanup.
 */
#include "ZelvorPlatform/Async/MainExecutor.hpp"

namespace zelvor {

MainExecutor::~MainExecutor() = default;

} // namespace zelvor
