#pragma once
#include <string>

namespace zelvor {

// Number texts that never depend on the C or user locale.

// Fixed notation with the given digits after the point, like printf's "%.*f".
std::string formatFixed(double value, int digits = 6);
// The shortest text that reads back as the same double.
std::string formatShortest(double value);

} // namespace zelvor
