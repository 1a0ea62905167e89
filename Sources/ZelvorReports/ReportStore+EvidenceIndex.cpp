/*
 * Adds an evidence index and the images it names to the files of an export. The index is checked
 * as a whole first, then frame by frame; each image is read into the map, and its path is
 * rewritten relative to the index's folder. Absolute frame paths are first converted to paths
 * within the capture. The checks depend on fail() not returning, since the lines after them use
 * the values they test.
 */
#include "ZelvorReports/ReportStore.hpp"

#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorReports/ReportStore+Support.hpp"
#include "ZelvorReports/Unicode.hpp"

#include <cmath>
#include <set>

namespace zelvor {

namespace fs = std::filesystem;
using namespace report_store;

namespace {

constexpr const char* kInvalidIndexPath = "Invalid evidence index path.";
constexpr const char* kInvalidIndex = "The evidence index lacks a valid duration or frames.";
constexpr const char* kInvalidFrame = "The evidence index has an invalid frame reference.";
constexpr const char* kMalformedFramePath = "An indexed frame path is malformed or escapes its capture.";
constexpr const char* kFrameOutsideCapture = "An indexed frame is outside the selected capture.";

// The type test comes first, so the conversion is reached for numbers only.
bool isFiniteNumber(const Json& value) { return value.is_number() && std::isfinite(value.get<double>()); }


// The image's path as seen from the index folder.
std::string pathFromFolder(std::string_view folder, std::string_view image) {
    // For folder "evidence/run" and image "evidence/img/a.png" one component is shared; the one
    // left in the folder becomes "..", which gives "../img/a.png". An image directly in the folder
    // keeps just its name.
    const std::vector<std::string> from = splitDroppingEmpty(folder, '/');
    const std::vector<std::string> to = splitDroppingEmpty(image, '/');
    std::size_t shared = 0;
    while (shared < from.size() && shared < to.size() && from[shared] == to[shared]) ++shared;
    std::vector<std::string> components(from.size() - shared, "..");
    components.insert(components.end(), to.begin() + static_cast<std::ptrdiff_t>(shared), to.end());
    return join(components, "/");
}

std::string clipPathFrom(std::string_view folder) {
    // One ".." for each folder component: "evidence/run" gives "../../clip.mp4".
    std::vector<std::string> components(splitKeepingEmpty(folder, '/').size(), "..");
    components.emplace_back("clip.mp4");
    return join(components, "/");
}

} // namespace

void ReportStore::addEvidenceIndex(const std::string& path, std::map<std::string, std::string>& files) const {
    // This prefix also guarantees the "/" that the search for the folder needs.
    if (!path.starts_with("evidence/")) fail(kInvalidIndexPath);
    const Json source = decodeJson(readChecked(path));
    if (!source.is_object() || source.empty()) fail(kInvalidIndex);
    const auto duration = source.find("durationSeconds");
    const auto frames = source.find("frames");
    // Zero is refused as well as negative values.
    if (duration == source.end() || !isFiniteNumber(*duration) || !(duration->get<double>() > 0)) fail(kInvalidIndex);
    if (frames == source.end() || !frames->is_array() || frames->empty()) fail(kInvalidIndex);
    // Checked for all frames before the main loop, which looks up keys in each of them.
    for (const Json& frame : *frames)
        if (!frame.is_object()) fail(kInvalidIndex);

    const std::string folder = path.substr(0, path.rfind('/'));
    const double durationSeconds = duration->get<double>();
    std::set<std::string> seenIDs;
    Json portableFrames = Json::array();
    for (const Json& frame : *frames) {
        // An ID must be new as well as non-empty. Duplicates are detected by canonicalKey(), but
        // the new index carries the ID as it was written.
        const auto id = frame.find("id");
        const auto timestamp = frame.find("timestampSeconds");
        const auto framePath = frame.find("path");
        if (id == frame.end() || !id->is_string() || id->get<std::string>().empty() ||
            !seenIDs.insert(canonicalKey(id->get<std::string>())).second)
            fail(kInvalidFrame);
        // Both ends are allowed: with a duration of 12.5, the timestamps 0 and 12.5 pass and 12.6
        // does not.
        if (timestamp == frame.end() || !isFiniteNumber(*timestamp) || timestamp->get<double>() < 0 ||
            timestamp->get<double>() > durationSeconds)
            fail(kInvalidFrame);
        if (framePath == frame.end() || !framePath->is_string()) fail(kInvalidFrame);

        const std::string& written = framePath->get_ref<const std::string&>();
        // No normalisation here: "." and ".." components are refused by the path check.
        const std::string image = written.starts_with('/') ? relativeIndexedPath(written) : folder + "/" + written;
        // Applied to both kinds of path, so a converted absolute path must also lie below
        // evidence/ and have an image extension.
        validateImagePath(image);
        // Frames that share an image use the same key, so it is stored once.
        files[image] = readChecked(image);
        portableFrames.push_back(
            Json::object({{"id", *id}, {"timestampSeconds", *timestamp}, {"path", pathFromFolder(folder, image)}}));
    }

    // Built from the named fields only; anything else in the source index is not carried over.
    const Json portable = Json::object({{"v", 1},
                                        {"kind", "portable-evidence-index"},
                                        {"durationSeconds", *duration},
                                        {"clipPath", clipPathFrom(folder)},
                                        {"frames", std::move(portableFrames)}});
    // Uses the source index's own path, so Markdown links to it still match. The content is the
    // rewritten index, set only once every frame has passed.
    files[path] = encodeJson(portable, JsonStyle::pretty);
}

std::string ReportStore::relativeIndexedPath(const std::string& absolutePath) const {
    // Expects a leading "/", which is dropped here. Empty components are kept so that "//" or a
    // trailing "/" is refused below.
    const std::vector<std::string> components = splitKeepingEmpty(std::string_view(absolutePath).substr(1), '/');
    for (const std::string& component : components)
        if (component.empty() || component == "." || component == ".." || component.find('\\') != std::string::npos ||
            hasNulByte(component))
            fail(kMalformedFramePath);
    if (components.size() < 2) fail(kFrameOutsideCapture); // the frame's folder is the root

    // Walk up from the frame's folder; the highest folder that resolves to the
    // capture gives the path.
    std::optional<std::string> result;
    // Collected from the file name upwards, hence the reversed join.
    std::vector<std::string> names{components.back()};
    // With the capture at /a/cap and the frame /a/cap/evidence/x.png, /a/cap/evidence doesn't
    // match, then /a/cap does and gives "evidence/x.png". The walk goes on after a match, so a
    // higher one replaces it. The root itself is not tried.
    for (std::size_t depth = components.size() - 1; depth > 0; --depth) {
        fs::path folder("/");
        for (std::size_t i = 0; i < depth; ++i) folder /= components[i];
        if (resolvedOrSelf(folder) == captureURL_)
            result = join(std::vector<std::string>(names.rbegin(), names.rend()), "/");
        names.push_back(components[depth - 1]);
    }
    if (!result) fail(kFrameOutsideCapture);
    return *result;
}

} // namespace zelvor
