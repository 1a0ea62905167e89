#include "ZelvorApp/Hosted/HostedReportNote.hpp"

#include "ZelvorReportInput/ReportInputFiles.hpp"
#include "ZelvorReports/Unicode.hpp"

#include <exception>

namespace zelvor {

std::string HostedReportNote::read(const std::filesystem::path& directory) {
    try {
        std::string note = reportinput::readGuarded(directory / fileName, 0, maximumBytes,
                                                    CaptureReviewError::Kind::invalidRecording);
        return isValidUtf8(note) ? note : std::string();
    } catch (const std::exception&) {
        // A note that cannot be read is no reason to hold the clip back.
        return {};
    }
}

} // namespace zelvor
