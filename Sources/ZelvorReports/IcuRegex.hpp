#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <vector>

namespace zelvor {

// One compiled ICU regular expression, shared read-only between threads;
// every search makes its own matcher. Offsets are UTF-16 indexes.
class IcuRegex {
public:
    struct Range {
        int32_t start = 0;
        int32_t end = 0;
    };
    struct Match {
        Range whole;
        std::vector<std::optional<Range>> groups; // groups[i] is group i + 1; none when it took no part
    };

    explicit IcuRegex(const char16_t* pattern, uint32_t flags = 0);

    // Every match, left to right, without overlap.
    std::vector<Match> findAll(const icu::UnicodeString& text) const;
    bool search(const icu::UnicodeString& text) const;
    // The whole text must match (a "$" cannot stop before a final line break).
    bool matchesWhole(const icu::UnicodeString& text) const;

private:
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& text) const;
    std::unique_ptr<icu::RegexPattern> pattern_;
};

} // namespace zelvor
