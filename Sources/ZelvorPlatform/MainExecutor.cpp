/*
 * Gives MainExecutor its defaulted destructor out of line, in this source file.
 */
#include "ZelvorPlatform/MainExecutor.hpp"

namespace zelvor {

MainExecutor::~MainExecutor() = default;

} // namespace zelvor
