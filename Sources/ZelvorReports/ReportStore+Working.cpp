/*
 * Keeps edits in a folder inside the capture, so that saving leaves the report file itself as it
 * was. Saving creates that folder on demand. Loading reads the report first and then lets a
 * working copy, if one exists, supply the text. The remembered selection is a small JSON file in
 * the same folder, written after a report has loaded and validated again when it is read back.
 */
#include "ZelvorReports/ReportStore.hpp"

#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorReports/ReportStore+Support.hpp"
#include "ZelvorReports/Unicode.hpp"

#include <cerrno>

namespace zelvor {

using namespace report_store;

namespace {

// Lies in the same folder as the working copies; report names must end in .md, so no copy can take
// this name.
constexpr const char* kSelectionName = "selection.json";

} // namespace

std::optional<std::string> ReportStore::workingData(const std::string& name) const {
    const UniqueFd capture = assertCapture();
    if (!existsAt(capture.get(), workingName_)) return std::nullopt;
    const CheckedItem working = checkedPath(workingName_, true);
    if (!existsAt(working.fd.get(), name)) return std::nullopt;
    return readChecked(workingName_ + "/" + name);
}

void ReportStore::writeWorking(const std::string& name, std::string_view data) const {
    const CheckedItem working = ensureWorking();
    // A link or a directory in the way is refused, never replaced.
    if (existsAt(working.fd.get(), name)) checkedPath(workingName_ + "/" + name, false);
    writeFileAtomicallyAt(working.fd.get(), name, data, 0600);
}

ReportStore::CheckedItem ReportStore::ensureWorking() const {
    const UniqueFd capture = assertCapture();
    // A symbolic link with this name counts as existing, so nothing is created over it and the
    // check below refuses it.
    if (!existsAt(capture.get(), workingName_)) createDirectoryAt(capture.get(), workingName_, 0700);
    return checkedPath(workingName_, true);
}

namespace {

// A read past the store's cap says so in a sentence.
template <typename Read>
auto readReport(Read read) {
    try {
        return read();
    } catch (const PlatformError& error) {
        if (error.info().code == EFBIG) fail(kReportTooLarge);
        throw;
    }
}

} // namespace

ReportDocument ReportStore::load(const std::string& id) const {
    validateID(id);
    std::string original = readReport([&] { return readChecked(id); });
    if (!isValidUtf8(original)) throw posixError(EILSEQ, "read " + id + " as UTF-8");
    std::optional<std::string> working = readReport([&] { return workingData(id); });
    if (working && !isValidUtf8(*working)) fail(kWorkingCopyNotUtf8);
    ReportDocument document;
    document.entry = entry(id);
    // Without a working copy both texts are the original, which is copied here because it is moved
    // into originalText next.
    document.text = working ? std::move(*working) : original;
    document.originalText = std::move(original);
    return document;
}

void ReportStore::save(const std::string& id, const std::string& text) const {
    validateID(id);
    checkedPath(id, false); // only an existing report gets a working copy
    writeWorking(id, text);
}

ReportDocument ReportStore::select(const std::string& id) const {
    ReportDocument document = load(id);
    // Loading comes first, so a report that cannot be read does not become the remembered
    // selection.
    recordSelection(id);
    return document;
}

void ReportStore::recordSelection(const std::string& id) const {
    writeWorking(kSelectionName, encodeJson(Json::object({{"id", id}})));
}

// Gives none when nothing was recorded or the recorded report is gone, but throws when the file is
// malformed or names an unsupported filename.
std::optional<std::string> ReportStore::selectedID() const {
    const std::optional<std::string> data = workingData(kSelectionName);
    if (!data) return std::nullopt;
    const Json json = decodeJson(*data);
    if (!json.is_object() || !json.contains("id") || !json["id"].is_string())
        throw JsonError("working/selection.json does not name a report.");
    const Selection selection{json["id"].get<std::string>()};
    validateID(selection.id);
    const UniqueFd capture = assertCapture();
    if (!existsAt(capture.get(), selection.id)) return std::nullopt;
    validateID(selection.id);
    checkedPath(selection.id, false);
    return selection.id;
}

} // namespace zelvor
