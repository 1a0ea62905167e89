/*
 * Collects in memory everything a portable report consists of. The report's Markdown is scanned
 * for link destinations, each is sorted into web link, in-page anchor or local file, and each
 * local file is checked and read into a map keyed by its relative path. Linked indexes bring in
 * further images through addEvidenceIndex(). A link that can't be checked stops the export instead
 * of being left out, so a plan is returned only when every link was accepted.
 */
#include "ZelvorReports/ReportStore.hpp"

#include "ZelvorReports/InlineMarkdownScanner.hpp"
#include "ZelvorReports/ReportStore+Support.hpp"
#include "ZelvorReports/Unicode.hpp"
#include "ZelvorReports/UrlReference.hpp"

#include <algorithm>
#include <array>

namespace zelvor {

namespace fs = std::filesystem;
using namespace report_store;

namespace {

constexpr const char* kUnsupportedLinkForms =
    "Portable export supports inline Markdown links, not reference-style or HTML assets.";
constexpr const char* kUncheckableLink =
    "A Markdown link cannot be exported. Use an inline link with an encoded path or an angle-bracket destination.";
constexpr const char* kUnsupportedScheme =
    "Portable export cannot include absolute file links or unsupported URL schemes.";
constexpr const char* kMalformedLink = "An evidence link is absolute, malformed, or unsupported.";
constexpr const char* kLinkEscapes = "An evidence link escapes the selected capture.";
constexpr const char* kOutsideRecordingAndEvidence =
    "Only the selected recording and evidence images/index may be included in a portable report.";
constexpr const char* kUnsupportedEvidence = "An evidence link is not a supported image or evidence.json index.";

std::string lowercasedAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Counts matches that don't overlap. The needle must not be empty, or the search would never
// advance.
std::size_t occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

// The group must have taken part in the match, as it is read without a test.
std::string groupText(const icu::UnicodeString& text, const std::optional<InlineMarkdownScanner::Range>& group) {
    return toUtf8(text, group->start, group->end);
}

// Decides how localDestination() goes on: the first gives no path, the second fails, the third
// leads to the path checks.
enum class DestinationKind { leftAlone, unsupportedScheme, local };

// In-page anchors and web links are left alone; any other scheme is refused.
DestinationKind kindOf(const std::string& destination) {
    if (destination.starts_with('#')) return DestinationKind::leftAlone;
    const auto url = UrlReference::parse(destination);
    // A destination that can't be parsed counts as local too, so the stricter path checks decide
    // about it.
    if (!url || !url->scheme) return DestinationKind::local;
    const std::string scheme = lowercasedAscii(*url->scheme);
    if (scheme == "http" || scheme == "https" || scheme == "mailto") return DestinationKind::leftAlone;
    return DestinationKind::unsupportedScheme;
}

} // namespace

// Returns the destinations in the order of the matches, with repeats kept. Reference definitions
// and HTML assets are refused first, since the inline scan below is the only source of
// destinations.
std::vector<std::string> ReportStore::markdownDestinations(const std::string& text) {
    const icu::UnicodeString unicode = toUnicode(text);
    if (InlineMarkdownScanner::hasReferenceDefinitionOrHtmlAsset(unicode)) fail(kUnsupportedLinkForms);
    const std::vector<InlineMarkdownScanner::Match> matches = InlineMarkdownScanner::inlineLinks(unicode);
    // Every "](" must begin a link the pattern accounts for.
    if (occurrences(text, "](") != matches.size()) fail(kUncheckableLink);
    std::vector<std::string> destinations;
    for (const InlineMarkdownScanner::Match& match : matches) {
        // Group 0 is taken whole, parentheses included; only the bare form in group 1 can be cut
        // short.
        if (match.groups[0]) {
            destinations.push_back(groupText(unicode, match.groups[0]));
            continue;
        }
        // A bare destination ends at its first ")", so one with parentheses
        // inside is cut short. The cut keeps what decides that a web link is
        // left alone (its scheme); any other destination would be checked on
        // the wrong path: refuse it instead.
        std::string bare = groupText(unicode, match.groups[1]);
        // "[x](evidence/a(1).png)" gives the bare text "evidence/a(1", which is local and
        // therefore refused. A web link cut in the same way passes, because its text is never used
        // as a path.
        if (bare.find('(') != std::string::npos && kindOf(bare) != DestinationKind::leftAlone) fail(kUncheckableLink);
        destinations.push_back(std::move(bare));
    }
    return destinations;
}

// An empty result means there is nothing to copy. Otherwise the result is a path relative to the
// capture, either the clip or something below evidence/.
std::optional<std::string> ReportStore::localDestination(const std::string& destination) {
    switch (kindOf(destination)) {
    case DestinationKind::leftAlone: return std::nullopt;
    case DestinationKind::unsupportedScheme: fail(kUnsupportedScheme);
    case DestinationKind::local: break;
    }
    // The fragment is cut before decoding, so an encoded "#" stays part of the name:
    // "evidence/a%231.png#top" becomes "evidence/a#1.png". The tests below see decoded text, so an
    // encoded leading "/" is refused as well.
    const std::optional<std::string> decoded = removingPercentEncoding(destination.substr(0, destination.find('#')));
    if (!decoded || decoded->starts_with('/') || decoded->find_first_of("?\\:") != std::string::npos ||
        containsControlOrFormat(*decoded))
        fail(kMalformedLink);
    std::vector<std::string> components = splitKeepingEmpty(*decoded, '/');
    // Only one leading "." is dropped, so "./evidence/a.png" becomes "evidence/a.png", while a "."
    // further on is refused below.
    if (!components.empty() && components.front() == ".") components.erase(components.begin());
    if (components.empty()) fail(kLinkEscapes);
    for (const std::string& component : components)
        if (component.empty() || component == "." || component == "..") fail(kLinkEscapes);
    std::string path = join(components, "/");
    if (path == "clip.mp4" || path.starts_with("evidence/")) return path;
    fail(kOutsideRecordingAndEvidence);
}

void ReportStore::validateImagePath(std::string_view path) {
    static constexpr std::array<std::string_view, 5> kImageExtensions{".jpg", ".jpeg", ".png", ".gif", ".webp"};
    // Lowercased so that ".JPG" passes too. Only the name is judged here, not the content.
    const std::string extension = lowercasedAscii(fs::path(path).extension().string());
    // The prefix is tested here as well because paths from an evidence index don't go through
    // localDestination().
    if (!path.starts_with("evidence/") ||
        std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) == kImageExtensions.end())
        fail(kUnsupportedEvidence);
}

ReportExportPlan ReportStore::prepareExport(const std::string& id) const {
    const ReportDocument document = load(id);
    std::map<std::string, std::string> files;
    files["report.md"] = document.text;
    // The clip belongs to every export, linked or not, which is why links to it are skipped in the
    // loop.
    files["clip.mp4"] = readChecked("clip.mp4");
    for (const std::string& destination : markdownDestinations(document.text)) {
        const std::optional<std::string> path = localDestination(destination);
        if (!path || *path == "clip.mp4") continue;
        // An index is recognised by its exact file name and must sit in a folder. Any other local
        // path has to be an image.
        if (path->ends_with("/evidence.json")) {
            addEvidenceIndex(*path, files);
        } else {
            validateImagePath(*path);
            // A file linked twice, or linked and also named by an index, has one key in the map
            // and is exported once.
            files[*path] = readChecked(*path);
        }
    }
    ReportExportPlan plan;
    // The map is ordered by path, so the inventory is too: clip.mp4, then evidence/, then
    // report.md. The sizes must be taken before the map is moved into the plan.
    for (const auto& [relativePath, bytes] : files)
        plan.inventory.push_back({relativePath, static_cast<std::int64_t>(bytes.size())});
    plan.capturePath = captureURL_.string();
    plan.files = std::move(files);
    return plan;
}

} // namespace zelvor
