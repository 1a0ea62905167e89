#pragma once
#include <stdexcept>
#include <string>

namespace zelvor {

// The one error of the report store and the portable export. It carries a
// complete sentence for the user, which is also what() says.
class ReportStoreError : public std::runtime_error {
public:
    enum class Case { invalid };

    static ReportStoreError invalid(const std::string& sentence) { return ReportStoreError(sentence); }

    Case errorCase() const noexcept { return Case::invalid; }
    std::string sentence() const { return what(); }

private:
    explicit ReportStoreError(const std::string& sentence) : std::runtime_error(sentence) {}
};

} // namespace zelvor
