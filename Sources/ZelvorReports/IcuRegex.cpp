/*
 * Wraps ICU regular expressions, turning ICU status codes into exceptions. The pattern is compiled
 * once in the constructor, and each query creates its own matcher from it, so no match position
 * carries over between calls. Match ranges are offsets in UTF-16 code units, with the end
 * exclusive.
 */
#include "ZelvorReports/IcuRegex.hpp"

#include <new>
#include <stdexcept>
#include <string>

namespace zelvor {

namespace {

void requireSuccess(UErrorCode status) {
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (U_FAILURE(status)) throw std::runtime_error(std::string("regular expression: ") + u_errorName(status));
}

} // namespace

IcuRegex::IcuRegex(const char16_t* pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString(pattern), flags, parseError, status));
    requireSuccess(status);
}

std::unique_ptr<icu::RegexMatcher> IcuRegex::matcher(const icu::UnicodeString& text) const {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to the text without copying it, so the text must outlive the matcher.
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
    requireSuccess(status);
    return m;
}

std::vector<IcuRegex::Match> IcuRegex::findAll(const icu::UnicodeString& text) const {
    std::vector<Match> matches;
    const auto m = matcher(text);
    const int32_t groupCount = m->groupCount();
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status)) {
        requireSuccess(status);
        Match match;
        match.whole = {m->start(status), m->end(status)};
        for (int32_t g = 1; g <= groupCount; ++g) {
            const int32_t start = m->start(g, status);
            // ICU gives -1 for a group that took no part: (a)|(b) on "b" yields none for group 1
            // and {0, 1} for group 2.
            if (start < 0)
                match.groups.emplace_back(std::nullopt);
            else
                match.groups.emplace_back(Range{start, m->end(g, status)});
        }
        requireSuccess(status);
        matches.push_back(std::move(match));
    }
    // find() also returns false on an error, so without this check a failed search would look like
    // the end of the matches.
    requireSuccess(status);
    return matches;
}

bool IcuRegex::search(const icu::UnicodeString& text) const {
    const auto m = matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = m->find(status);
    requireSuccess(status);
    return found;
}

bool IcuRegex::matchesWhole(const icu::UnicodeString& text) const {
    const auto m = matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    const bool matched = m->matches(status);
    requireSuccess(status);
    return matched;
}

} // namespace zelvor
