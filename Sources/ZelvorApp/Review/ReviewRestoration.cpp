/*
 * Finds what a reopened review starts from by trying the stored sources in turn and stopping at
 * the first that yields something. At most one of the result's three fields is therefore filled,
 * and all empty means nothing usable was found. A prepared selection is held to a stricter
 * standard than the rest: once there is one, trouble with its note throws instead of falling back
 * to a draft.
 */
#include "ZelvorApp/Review/ReviewRestoration.hpp"

#include "ZelvorReportInput/CaptureReviewPreparation.hpp"
#include "ZelvorReportInput/ReportInputFiles.hpp"
#include "ZelvorReports/Unicode.hpp"

namespace zelvor {

ReviewRestoration ReviewRestoration::read(const std::filesystem::path& directory) {
    using Preparation = CaptureReviewPreparation;
    ReviewRestoration result;
    if (const auto selection = Preparation::preparedSelection(directory)) {
        const std::filesystem::path reportInput = directory / Preparation::reportInputName;
        // The prepared note was validated against its digest; it must still read as UTF-8.
        std::string note = reportinput::readGuarded(reportInput / Preparation::contextName, 0,
                                                    Preparation::maximumContextBytes,
                                                    CaptureReviewError::Kind::invalidPreparedCapture);
        if (!isValidUtf8(note)) throw CaptureReviewError(CaptureReviewError::Kind::invalidPreparedCapture);
        result.selection = CaptureReviewSelection{selection->startSeconds, selection->endSeconds, std::move(note),
                                                  Preparation::editingAllowed(directory, *selection)};
        return result;
    }
    if (const auto text = readReviewFile(directory / ReviewDraft::fileName)) {
        // A draft that does not decode is no error: control drops out of both conditions and
        // reaches the older note.
        if (auto draft = ReviewDraft::decode(*text)) {
            result.draft = std::move(draft);
            return result;
        }
    }
    // A note that is unreadable or not UTF-8 leaves legacyContext empty, just as an empty file
    // does.
    if (auto note = readReviewFile(directory / ReviewDraft::contextFileName); note && isValidUtf8(*note))
        result.legacyContext = std::move(*note);
    return result;
}

} // namespace zelvor
