#pragma once
#include <exception>
#include <string>
#include <string_view>

namespace zelvor {

// The sentence a failure carries for the user, or the fallback when it is
// not a std::exception.
std::string failureDescription(const std::exception_ptr &failure,
                               std::string_view fallback);

// Whether the failure is an E (or derives from one).
template <class E> bool failureIs(const std::exception_ptr &failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const E &) {
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace zelvor
