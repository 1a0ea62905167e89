/*
 * Opens a capture directory, lists its reports and gives the store's other operations their
 * checked access to files. The constructor fixes one fully resolved path, and assertCapture
 * confirms it again and hands out a fresh descriptor. checkedPath walks from that descriptor one
 * component at a time, and readChecked and entry work on the descriptor it returns instead of
 * reopening by path. Listing takes another route: it reads attributes by name and skips whatever
 * is not a regular file with an accepted name.
 */
#include "ZelvorReports/ReportStore.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorReports/IcuRegex.hpp"
#include "ZelvorReports/ReportStore+Support.hpp"
#include "ZelvorReports/Unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace zelvor {

namespace fs = std::filesystem;
using namespace report_store;

namespace report_store {

std::vector<std::string> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string> components;
    for (;;) {
        const auto at = text.find(separator);
        // At the last piece the position is npos, which makes substr take all that remains: "a//b"
        // gives "a", "" and "b", and "a/" ends with an empty component.
        components.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) return components;
        text.remove_prefix(at + 1);
    }
}

std::vector<std::string> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string> components = splitKeepingEmpty(text, separator);
    std::erase_if(components, [](const std::string& component) { return component.empty(); });
    return components;
}

std::string join(const std::vector<std::string>& components, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) out += separator;
        out += components[i];
    }
    return out;
}

bool existsAt(int directoryFd, const std::string& name) {
    return itemTypeNoFollowAt(directoryFd, name) != ItemType::missing;
}

std::optional<fs::path> realPath(const fs::path& location) {
    // With a null buffer realpath allocates the result itself, so it has to be released with free.
    char* resolved = ::realpath(location.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    fs::path result(resolved);
    std::free(resolved);
    return result;
}

fs::path resolvedOrSelf(const fs::path& location) { return realPath(location).value_or(location); }

} // namespace report_store

namespace {

// Absolute, without "." and ".." components and without a trailing slash
// (which would make the system follow a final link).
fs::path standardized(const fs::path& location) {
    // System calls stop at the first NUL byte and would act on a shorter path than the one given.
    if (hasNulByte(location.string())) throw posixError(EINVAL, "path holds a NUL byte");
    // For example "/a/./b/../c/" becomes "/a/c/" here and "/a/c" after the loop; the root "/"
    // keeps its slash.
    std::string text = fs::absolute(location).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

fs::path resolvingLinks(const fs::path& location) {
    std::optional<fs::path> resolved = realPath(location);
    if (!resolved) throw posixError(errno, "resolve " + location.string());
    return *resolved;
}

// The first character must be an ASCII letter or digit, which rules out hidden names and "..", and
// no separator is allowed, so an accepted name is a single path component.
bool satisfiesNameRule(std::string_view name) {
    // matchesWhole: a "$" alone would also accept a name ending in a line break.
    static const IcuRegex rule(uR"re(^[A-Za-z0-9][A-Za-z0-9._ -]*\.md$)re");
    return rule.matchesWhole(toUnicode(name));
}

bool hasMarkdownExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    // A leading dot alone does not begin an extension, so ".md" has none.
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return extension == "md";
}

// Checks one item without following it, then opens exactly that item.
UniqueFd openCheckedComponent(int directoryFd, const std::string& name, bool directory) {
    const struct ::stat seen = statNoFollowAt(directoryFd, name);
    // The type is checked before opening, so pipes and devices are refused without being opened.
    if (directory ? !S_ISDIR(seen.st_mode) : !S_ISREG(seen.st_mode)) fail(kNotRegularOrLink);
    UniqueFd fd;
    try {
        // O_NONBLOCK keeps the open from hanging if a pipe has taken the file's place since the
        // check, and O_NOCTTY keeps a terminal from becoming the controlling one.
        fd = openNoFollowAt(directoryFd, name, directory ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK | O_NOCTTY);
    } catch (const PlatformError& error) {
        if (error.info().code == ELOOP || error.info().code == ENOTDIR) fail(kNotRegularOrLink);
        throw;
    }
    const struct ::stat opened = statOf(fd.get());
    // Device and inode together identify an item; a difference means the name was given to
    // something else between the check and the open.
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) fail(kNotRegularOrLink);
    return fd;
}

} // namespace

ReportStore::ReportStore(const fs::path& captureURL, ReportStoreOptions options) : options_(std::move(options)) {
    const fs::path location = standardized(captureURL);
    // The final component is examined before links are resolved, so a capture that is itself a
    // link is refused while links among its parents are accepted.
    if (!S_ISDIR(statNoFollow(location).st_mode)) fail(kCaptureMustBeDirectory);
    captureURL_ = resolvingLinks(location);
}

UniqueFd ReportStore::assertCapture() const {
    const struct ::stat seen = statNoFollow(captureURL_);
    // The stored path was fully resolved at construction, so resolving it to anything else means
    // that a directory on the way has since become a link.
    if (!S_ISDIR(seen.st_mode) || resolvingLinks(captureURL_) != captureURL_) fail(kCaptureChanged);
    UniqueFd fd;
    try {
        fd = openNoFollow(captureURL_, O_RDONLY | O_DIRECTORY);
    } catch (const PlatformError& error) {
        if (error.info().code == ELOOP || error.info().code == ENOTDIR) fail(kCaptureChanged);
        throw;
    }
    const struct ::stat opened = statOf(fd.get());
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) fail(kCaptureChanged);
    return fd;
}

void ReportStore::validateID(std::string_view id) {
    if (!satisfiesNameRule(id)) fail(kUnsupportedFilename);
}

// Each component is opened relative to the descriptor of the one before it, and all but the last
// must be directories. "working/a.md" with directory false opens working as a directory and then
// a.md as a regular file. The caller owns the descriptor returned.
ReportStore::CheckedItem ReportStore::checkedPath(std::string_view relativePath, bool directory) const {
    UniqueFd current = assertCapture();
    const std::vector<std::string> components = splitKeepingEmpty(relativePath, '/');
    for (const std::string& component : components)
        if (component.empty() || component == "." || component == ".." || component.find('\\') != std::string::npos) fail(kPathEscapes);
    fs::path location = captureURL_;
    for (std::size_t i = 0; i < components.size(); ++i) {
        location /= components[i];
        const bool last = i + 1 == components.size();
        current = openCheckedComponent(current.get(), components[i], !last || directory);
    }
    return {location, std::move(current)};
}

std::string ReportStore::readChecked(std::string_view relativePath) const {
    // The temporary item lives until the end of the full expression, which keeps its descriptor
    // open during the read.
    return readAll(checkedPath(relativePath, false).fd.get(), options_.maximumReadBytes);
}

ReportEntry ReportStore::entry(const std::string& id) const {
    validateID(id);
    const CheckedItem item = checkedPath(id, false);
    // The time comes from the descriptor just checked, so it belongs to the item that was checked
    // even if the name is reused meanwhile.
    return entry(id, creationTimeOf(item.fd.get()));
}

ReportEntry ReportStore::entry(const std::string& id, std::chrono::system_clock::time_point createdAt) const {
    ReportEntry result;
    result.id = id;
    result.kind = reportKindForName(id);
    result.createdAt = createdAt;
    result.label = title(result.kind) + " \u00B7 " + options_.dates.format(result.createdAt);
    return result;
}

std::vector<ReportEntry> ReportStore::list() const {
    const UniqueFd capture = assertCapture();
    std::vector<std::string> names = directoryNames(capture.get());
    // Sorting by name first makes the input to sortNewestFirst independent of the order in which
    // the directory returns its names.
    std::sort(names.begin(), names.end());
    std::vector<ReportEntry> entries;
    for (const std::string& name : names) {
        if (name.starts_with('.') || !hasMarkdownExtension(name) || !satisfiesNameRule(name)) continue;
        // Described without opening it, so a file nobody may read is still listed.
        const ItemAttributes attributes = attributesNoFollowAt(capture.get(), name);
        // Links and directories with a report's name are passed over, whereas opening one by its
        // id fails.
        if (attributes.type != ItemType::regular) continue;
        entries.push_back(entry(name, attributes.createdAt));
    }
    sortNewestFirst(entries);
    return entries;
}

} // namespace zelvor
