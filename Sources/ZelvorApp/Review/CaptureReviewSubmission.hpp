#pragma once

namespace zelvor {

// What the user wants once the report of a reviewed clip has been started:
// Return keeps them working, Ctrl+Return shows the report.
enum class CaptureReviewSubmission {
    quiet,
    openReport,
};

} // namespace zelvor
