/*
 * Decides what a clicked report link may open. resolve() parses the destination as a URL and hands
 * http and https to webLink; a file URL or a reference without a scheme goes to localLink, which
 * tries the capture's clip first and an evidence image second. A destination that passes none of
 * the tests gives an ignored link. Paths are compared as text, so the capture directory is made
 * canonical beforehand.
 */
#include "ZelvorReports/ReportLink.hpp"

#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorReports/UrlReference.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <vector>

namespace zelvor {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kImageExtensions{".png", ".jpg", ".jpeg", ".webp", ".gif"};

std::string lowercasedAscii(std::string text) {
    // Taking unsigned char matters: std::tolower is undefined for the negative values that bytes
    // above 0x7F have where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// An angle-bracket destination may hold spaces, which a URL writes encoded.
std::string encodingSpaces(std::string_view destination) {
    std::string out;
    for (const char c : destination) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b"; "." and ".." are kept for the caller to
// judge.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The file a reference names, resolved against the capture directory; none
// when it names no local file.
std::optional<std::string> filePath(const UrlReference& url, const fs::path& base) {
    if (url.scheme && lowercasedAscii(*url.scheme) != "file") return std::nullopt;
    if (url.host && !url.host->empty() && lowercasedAscii(*url.host) != "localhost") return std::nullopt;
    const std::optional<std::string> path = url.decodedPath();
    if (!path || path->empty() || hasNulByte(*path)) return std::nullopt;
    if (path->starts_with('/')) return *path;
    if (url.scheme) return std::nullopt; // "file:name" has no directory to resolve in
    return (base / *path).string();
}

// The time of a clip link's fragment: every "t=" removed, the rest a number
// as a whole, else 0.
double fragmentSeconds(const std::optional<std::string>& fragment) {
    std::string text = fragment.value_or("");
    // Each search restarts at the front because an erase can join a new "t=": "tt==5" becomes
    // "t=5", then "5".
    for (auto at = text.find("t="); at != std::string::npos; at = text.find("t=")) text.erase(at, 2);
    // strtod would skip leading white space, so it is refused here. Trailing text fails the end
    // check below: "12s" gives 0.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return 0;
    return value;
}

// The image at `relative` below the capture, opened one component at a time
// without following links; true when it is a regular file.
bool isRegularFileBelow(const fs::path& base, const std::vector<std::string>& relative) {
    try {
        UniqueFd current = openNoFollow(base, O_RDONLY | O_DIRECTORY);
        for (std::size_t i = 0; i < relative.size(); ++i) {
            const bool last = i + 1 == relative.size();
            // Each component is opened relative to the directory already held open, so renaming a
            // parent meanwhile cannot redirect the walk. O_NONBLOCK keeps the open from waiting
            // for a writer when the last component is a FIFO.
            current = openNoFollowAt(current.get(), relative[i], last ? (O_RDONLY | O_NONBLOCK) : (O_RDONLY | O_DIRECTORY));
        }
        // Asks the open descriptor, not the path, so the answer concerns the very file that was
        // reached.
        return S_ISREG(statOf(current.get()).st_mode);
    } catch (const std::exception&) {
        return false;
    }
}

ReportLink ignored() { return ReportLink{}; }

// The scheme must be set, as it is dereferenced unchecked; resolve() has tested it.
ReportLink webLink(const UrlReference& url) {
    if (!url.host || url.host->empty()) return ignored();
    UrlReference normalised = url;
    normalised.scheme = lowercasedAscii(*url.scheme);
    ReportLink link;
    link.kind = ReportLink::Kind::web;
    link.address = normalised.recomposed();
    return link;
}

ReportLink localLink(const UrlReference& url, const fs::path& base) {
    const std::optional<std::string> path = filePath(url, base);
    if (!path) return ignored();
    const fs::path target = fs::path(*path).lexically_normal();

    std::error_code error;
    const fs::path clip = base / "clip.mp4";
    // The plain comparison holds even when clip.mp4 is absent or is itself a link; the canonical
    // one also accepts links that lead to it. On an error weakly_canonical returns an empty path,
    // which equals no clip.
    if (target == clip || fs::weakly_canonical(target, error) == clip) {
        const double seconds = fragmentSeconds(url.fragment);
        ReportLink link;
        link.kind = ReportLink::Kind::clip;
        // strtod also reads "inf" and "nan", hence the finite test.
        if (std::isfinite(seconds) && seconds >= 0) link.seconds = seconds;
        return link;
    }

    const std::vector<std::string> written = components(*path);
    // Looks at the path as written, because normalising has already folded "evidence/x/../a.png"
    // into "evidence/a.png" in `target`.
    if (std::find(written.begin(), written.end(), "..") != written.end()) return ignored();
    const fs::path relative = target.lexically_relative(base);
    const std::vector<std::string> inside = components(relative.string());
    // The size is tested before front() is read. "evidence/a.png" has two parts and passes; the
    // folder alone has one and does not.
    if (relative.empty() || inside.size() < 2 || inside.front() != "evidence") return ignored();
    if (std::find(inside.begin(), inside.end(), "..") != inside.end()) return ignored();
    // Only the last extension counts, in either case: "A.PNG" gives ".png", "a.png.txt" gives
    // ".txt".
    const std::string extension = lowercasedAscii(target.extension().string());
    if (std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) == kImageExtensions.end())
        return ignored();
    if (!isRegularFileBelow(base, inside)) return ignored();
    ReportLink link;
    link.kind = ReportLink::Kind::evidence;
    link.file = base / relative;
    return link;
}

} // namespace

ReportLink ReportLink::resolve(std::string_view destination, const fs::path& captureDirectory) {
    const std::optional<UrlReference> url = UrlReference::parse(encodingSpaces(destination));
    if (!url) return ignored();
    if (url->scheme) {
        const std::string scheme = lowercasedAscii(*url->scheme);
        if (scheme == "http" || scheme == "https") return webLink(*url);
        if (scheme != "file") return ignored();
    }
    std::error_code error;
    // Fails when the directory does not exist, so even a clip link is then ignored; web links were
    // answered above and do not depend on it.
    const fs::path base = fs::canonical(captureDirectory, error);
    if (error) return ignored();
    return localLink(*url, base);
}

} // namespace zelvor
