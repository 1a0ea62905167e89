/*
 * Turns a review draft into JSON text and back, compares drafts, and reads the small files a
 * review is restored from. Decoding and reading answer a failure with an empty optional, so a
 * caller can go on to another source, while encoding lets its exception out.
 */
#include "ZelvorApp/Review/ReviewDraft.hpp"

#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorReports/Unicode.hpp"

namespace zelvor {

std::string ReviewDraft::encoded() const {
    Json document = Json::object();
    document["context"] = context;
    document["start"] = start;
    document["end"] = end;
    return encodeJson(document);
}

std::optional<ReviewDraft> ReviewDraft::decode(std::string_view text) {
    try {
        // An exception from the parsing or from the conversions below ends as no draft.
        const Json document = decodeJson(text);
        if (!document.is_object()) return std::nullopt;
        const auto context = document.find("context");
        const auto start = document.find("start");
        const auto end = document.find("end");
        if (context == document.end() || !context->is_string()) return std::nullopt;
        if (start == document.end() || !start->is_number()) return std::nullopt;
        if (end == document.end() || !end->is_number()) return std::nullopt;
        // Whole numbers count as numbers too, so a stored 3 becomes 3.0. Only types are checked:
        // the times come back as stored, whatever their order or range.
        return ReviewDraft{context->get<std::string>(), start->get<double>(), end->get<double>()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool operator==(const ReviewDraft& a, const ReviewDraft& b) {
    return a.start == b.start && a.end == b.end && canonicallyEqual(a.context, b.context);
}

std::optional<std::string> readReviewFile(const std::filesystem::path& file) {
    try {
        return readRegularFileNoFollow(file, ReviewDraft::maximumFileBytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace zelvor
