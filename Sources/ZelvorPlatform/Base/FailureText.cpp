/*
 * Rethrows a captured exception, which must not be null, so that the catch clauses can sort it by
 * type.
 */
#include "ZelvorPlatform/Base/FailureText.hpp"

namespace zelvor {

std::string failureDescription(const std::exception_ptr &failure,
                               std::string_view fallback) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception &error) {
    return error.what();
  } catch (...) {
    return std::string(fallback);
  }
}

} // namespace zelvor
