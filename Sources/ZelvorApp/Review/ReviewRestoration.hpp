#pragma once
#include "ZelvorApp/Review/ReviewDraft.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace zelvor {

// A prepared report-input selection as a reopened review restores it.
struct CaptureReviewSelection {
    double startSeconds = 0;
    double endSeconds = 0;
    std::string context;
    bool canRevisePrepared = false;

    friend bool operator==(const CaptureReviewSelection&, const CaptureReviewSelection&) = default;
};

// What a reopened review finds in its capture directory, in this order of
// preference: a prepared selection, a draft, the older note of intent.txt.
struct ReviewRestoration {
    std::optional<CaptureReviewSelection> selection;
    std::optional<ReviewDraft> draft;
    std::string legacyContext;

    // Synchronous file work; a prepared selection that fails validation, or
    // whose note cannot be read as UTF-8, throws (CaptureReviewError).
    static ReviewRestoration read(const std::filesystem::path& directory);
};

} // namespace zelvor
