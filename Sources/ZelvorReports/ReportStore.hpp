#pragma once
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorReports/ReportDateFormat.hpp"
#include "ZelvorReports/ReportDocument.hpp"
#include "ZelvorReports/ReportEntry.hpp"
#include "ZelvorReports/ReportExportPlan.hpp"
#include "ZelvorReports/ReportStoreError.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

// What a store takes from its surroundings; tests fix the first two.
struct ReportStoreOptions {
    ReportDateFormat dates = ReportDateFormat::current();
    std::function<Uuid()> makeUuid = &Uuid::random;
    // Every file this store reads past this many bytes fails with EFBIG (a
    // report: "This report is too large to open."); none reads whole.
    std::optional<std::size_t> maximumReadBytes;
};

// The Markdown reports of one capture directory: listing, reading, working
// copies of edits beside untouched originals, the remembered selection,
// manual reports and the portable export. A small value made per use; it
// caches nothing, follows no symbolic link inside the capture and re-checks
// the capture directory before every operation. Failures are
// ReportStoreError sentences or platform errors passed through.
class ReportStore {
public:
    // working/selection.json: {"id": "<report id>"}.
    struct Selection {
        std::string id;
    };

    explicit ReportStore(const std::filesystem::path& captureURL, ReportStoreOptions options = {});

    // The capture directory, with every symbolic link resolved at opening.
    const std::filesystem::path& captureURL() const { return captureURL_; }

    std::vector<ReportEntry> list() const;
    std::optional<std::string> selectedID() const;
    ReportDocument select(const std::string& id) const;
    ReportDocument load(const std::string& id) const;
    void save(const std::string& id, const std::string& text) const;
    ReportDocument createManual(const std::string& text) const;

    // Reads and validates everything a portable export of the report needs; writes nothing.
    ReportExportPlan prepareExport(const std::string& id) const;
    // Creates the folder `to` holding exactly the plan's files, complete or not at all.
    void exportReport(const ReportExportPlan& plan, const std::filesystem::path& to) const;

private:
    struct CheckedItem {
        std::filesystem::path location;
        UniqueFd fd; // the checked item itself, opened without following links
    };

    UniqueFd assertCapture() const;
    static void validateID(std::string_view id);
    CheckedItem checkedPath(std::string_view relativePath, bool directory) const;
    std::string readChecked(std::string_view relativePath) const;
    ReportEntry entry(const std::string& id) const;
    ReportEntry entry(const std::string& id, std::chrono::system_clock::time_point createdAt) const;
    std::optional<std::string> workingData(const std::string& name) const;
    void writeWorking(const std::string& name, std::string_view data) const;
    CheckedItem ensureWorking() const;
    void recordSelection(const std::string& id) const;

    static std::vector<std::string> markdownDestinations(const std::string& text);
    static std::optional<std::string> localDestination(const std::string& destination);
    static void validateImagePath(std::string_view path);
    void addEvidenceIndex(const std::string& path, std::map<std::string, std::string>& files) const;
    std::string relativeIndexedPath(const std::string& absolutePath) const;

    std::filesystem::path captureURL_;
    std::string workingName_ = "working";
    ReportStoreOptions options_;
};

} // namespace zelvor
