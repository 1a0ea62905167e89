#include "ZelvorApp/Hosted/InlineMarkdownText.hpp"

#include "ZelvorReports/IcuRegex.hpp"
#include "ZelvorReports/Unicode.hpp"

namespace zelvor {

namespace {

// One alternative per inline construct, in the order a reader resolves them:
// an escape or a code span hides the marks inside it, an image before the
// link it looks like, strong before emphasis. Group numbers are those below.
// Every quantified part excludes its own closing sign or is lazy, so a title
// (at most a few hundred characters) never backtracks far.
constexpr const char16_t* kInlinePattern =
    u"\\\\([!-/:-@\\[-`{-~])"                                     // 1 escape
    u"|(`+)(?!`)(.+?)(?<!`)\\2(?!`)"                              // 2, 3 code span
    u"|!\\[([^\\]]*)\\]\\([^)\\s]*(?:\\s+\"[^\"]*\")?\\s*\\)"     // 4 image
    u"|\\[([^\\]]+)\\]\\([^)\\s]*(?:\\s+\"[^\"]*\")?\\s*\\)"      // 5 link
    u"|<([A-Za-z][A-Za-z0-9+.\\-]{1,31}:[^<>\\s]*)>"              // 6 autolink
    u"|\\*\\*(?=\\S)(.+?)(?<=\\S)\\*\\*"                          // 7 strong
    u"|(?<![\\p{L}\\p{N}])__(?=\\S)(.+?)(?<=\\S)__(?![\\p{L}\\p{N}])" // 8 strong
    u"|~~(?=\\S)(.+?)(?<=\\S)~~"                                  // 9 struck out
    u"|\\*(?=[^\\s*])(.+?)(?<=[^\\s*])\\*"                        // 10 emphasis
    u"|(?<![\\p{L}\\p{N}_])_(?=[^\\s_])(.+?)(?<=[^\\s_])_(?![\\p{L}\\p{N}_])"; // 11 emphasis

// Marks inside marks ("**a *b***") are taken off a few levels deep.
constexpr int kMaximumNesting = 4;

const IcuRegex& inlinePattern() {
    static const IcuRegex pattern(kInlinePattern);
    return pattern;
}

icu::UnicodeString plain(const icu::UnicodeString& text, int depth) {
    if (depth > kMaximumNesting) return text;
    icu::UnicodeString out;
    int32_t position = 0;
    for (const IcuRegex::Match& match : inlinePattern().findAll(text)) {
        out.append(text, position, match.whole.start - position);
        position = match.whole.end;
        const auto& groups = match.groups;
        const auto groupText = [&](std::size_t group) {
            const IcuRegex::Range range = *groups[group - 1];
            return icu::UnicodeString(text, range.start, range.end - range.start);
        };
        if (groups[0]) {
            out.append(groupText(1));
        } else if (groups[2]) {
            out.append(groupText(3)); // code is shown as written
        } else if (groups[3]) {
            out.append(plain(groupText(4), depth + 1));
        } else if (groups[5]) {
            out.append(groupText(6));
        } else {
            for (const std::size_t group : {5, 7, 8, 9, 10, 11})
                if (groups[group - 1]) {
                    out.append(plain(groupText(group), depth + 1));
                    break;
                }
        }
    }
    out.append(text, position, text.length() - position);
    return out;
}

} // namespace

std::optional<std::string> plainInlineText(std::string_view markdown) {
    if (!isValidUtf8(markdown)) return std::nullopt;
    return toUtf8(plain(toUnicode(markdown), 0));
}

} // namespace zelvor
