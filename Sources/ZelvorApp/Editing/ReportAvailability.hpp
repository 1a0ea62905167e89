#pragma once

namespace zelvor {

class AppState;

// Whether this build can make a report at all: through its hosted service,
// or with the report engine in its workspace. A build with neither (the
// default of a plain source build) says so before the user asks for one.
struct ReportAvailability {
    static bool inBuild(const AppState& state);

    // In place of the texts that promise a report.
    static constexpr const char* kNoReports = "This build makes no reports.";
    static constexpr const char* kNoReportsClipKept = "This build makes no reports. Your clip stays on this computer.";
    // Beside a control that would make one.
    static constexpr const char* kWhy = "This build has no report engine, so it cannot write reports.";
};

} // namespace zelvor
