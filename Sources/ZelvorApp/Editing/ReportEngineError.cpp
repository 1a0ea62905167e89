/*
 * Pairs each reason the report engine could not run with the sentence for the user. The
 * constructor is private, so these functions are where a kind gets its text, and the two cannot
 * drift apart at a throw site.
 */
#include "ZelvorApp/Editing/ReportEngineError.hpp"

namespace zelvor {

ReportEngineError ReportEngineError::noWorkspace() {
    return {Kind::noWorkspace,
            "The report engine is not available: this build has no report workspace folder. Your recording is saved."};
}

ReportEngineError ReportEngineError::workspaceMissing(const std::string& workspace) {
    return {Kind::workspaceMissing, "The report engine is not available: its workspace folder " + workspace +
                                        " could not be found. Your recording is saved."};
}

ReportEngineError ReportEngineError::noteHoldsNul() {
    return {Kind::noteHoldsNul, "Your note holds a NUL character, which cannot be passed to the report engine. "
                                "Remove it and try again. Your recording is saved."};
}

// The reason goes into the sentence as given; ReportEngineProcess::launch passes the text of the
// PlatformError it caught.
ReportEngineError ReportEngineError::sandboxMissing(const std::string& reason) {
    return {Kind::sandboxMissing, "Local reports run in a sandbox without network access, and the sandbox could not "
                                  "start (" + reason + "). Install bubblewrap to make local reports."};
}

// Here bwrap did start, so unlike sandboxMissing the sentence does not ask for it to be installed.
ReportEngineError ReportEngineError::sandboxRefused() {
    return {Kind::sandboxRefused, "Local reports run in a sandbox without network access, and the sandbox could not "
                                  "run the report engine. Your recording is saved."};
}

} // namespace zelvor
