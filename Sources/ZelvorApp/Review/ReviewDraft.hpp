#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// The unfinished review of a clip: the note and the selected interval.
// Stored as review-draft.json ({"context", "start", "end"}) beside the note
// alone in intent.txt.
struct ReviewDraft {
    std::string context;
    double start = 0;
    double end = 0;

    static constexpr const char* fileName = "review-draft.json";
    static constexpr const char* contextFileName = "intent.txt";
    // Neither file is read past this; a draft's note is far smaller.
    static constexpr std::size_t maximumFileBytes = 1 << 20;

    // Compact JSON; throws JsonError when a number is not finite, so such a
    // draft is never written.
    std::string encoded() const;
    // None unless the text is an object whose three keys have these types.
    static std::optional<ReviewDraft> decode(std::string_view text);

    // Notes compare by canonical equivalence, times numerically (NaN never equal).
    friend bool operator==(const ReviewDraft& a, const ReviewDraft& b);
};

// A small file of the capture directory, read without following a link, only
// when it is a regular file and no larger than ReviewDraft::maximumFileBytes.
// None when it cannot be read.
std::optional<std::string> readReviewFile(const std::filesystem::path& file);

} // namespace zelvor
