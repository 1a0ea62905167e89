/*
 * Renders the inline markup of one piece of report text as HTML and decides which link
 * destinations may become anchors. The scanner's matches are walked from left to right: text
 * between them is escaped, and each match becomes an element or, for a refused link, its own
 * escaped source. Links pass through safeLink(), which accepts web addresses with a host and
 * relative paths to the clip or the evidence folder.
 */
#include "ZelvorReports/InlineMarkdownScanner.hpp"
#include "ZelvorReports/ReportPresentation.hpp"
#include "ZelvorReports/Unicode.hpp"
#include "ZelvorReports/UrlReference.hpp"

#include <algorithm>

namespace zelvor {

namespace {

std::string lowercasedAscii(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A relative path to the clip or into evidence/, after one leading "." component.
bool isExportedFilePath(std::string_view path) {
    if (path.starts_with('/') || path.find(':') != std::string_view::npos) return false;
    std::vector<std::string_view> components;
    for (;;) {
        const auto at = path.find('/');
        // At the last component "at" is npos and substr takes the rest. A trailing "/" therefore
        // leaves an empty last component, which is refused below.
        components.push_back(path.substr(0, at));
        if (at == std::string_view::npos) break;
        path.remove_prefix(at + 1);
    }
    // Just one "." is dropped: "./clip.mp4" passes, "././clip.mp4" does not. The loop has stored
    // at least one component, so front() is valid.
    if (components.front() == ".") components.erase(components.begin());
    std::string joined;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (components[i].empty() || components[i] == "." || components[i] == "..") return false;
        if (i > 0) joined += '/';
        joined += components[i];
    }
    return joined == "clip.mp4" || joined.starts_with("evidence/");
}

} // namespace

// Quotes are escaped too, so the result also fits inside a double-quoted attribute. Bytes of
// multi-byte UTF-8 characters match no case and pass through unchanged.
std::string ReportPresentation::escapedText(std::string_view text) {
    // "&" first, so the entities written later are not escaped again.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string ReportPresentation::inlineHtml(std::string_view text) {
    const icu::UnicodeString unicode = toUnicode(text);
    // Reads the group without testing it, so callers must pass one that took part in the match.
    const auto groupText = [&](const std::optional<InlineMarkdownScanner::Range>& group) {
        return toUtf8(unicode, group->start, group->end);
    };
    std::string out;
    // End of the previous match, as an index into the UnicodeString and not into the UTF-8 input.
    int32_t position = 0;
    for (const InlineMarkdownScanner::Match& match : InlineMarkdownScanner::inlineTokens(unicode)) {
        out += escapedText(toUtf8(unicode, position, match.whole.start));
        const auto& groups = match.groups;
        if (groups[0]) {
            out += "<code>" + escapedText(groupText(groups[0])) + "</code>";
        } else if (groups[1]) {
            out += "<strong>" + escapedText(groupText(groups[1])) + "</strong>";
        } else if (groups[2]) {
            out += "<em>" + escapedText(groupText(groups[2])) + "</em>";
        } else {
            // Reaching this branch means a link: group 3 is the label, and the destination is in
            // group 4 or else group 5. One from group 5 that contains "(" is never tried as a
            // link.
            const std::string destination = groupText(groups[4] ? groups[4] : groups[5]);
            const bool bareWithParenthesis = !groups[4] && destination.find('(') != std::string::npos;
            const std::optional<std::string> target = bareWithParenthesis ? std::nullopt : safeLink(destination);
            if (target)
                out += "<a href=\"" + escapedText(*target) + "\" rel=\"noreferrer noopener nofollow ugc\">" +
                       escapedText(groupText(groups[3])) + "</a>";
            else
                out += escapedText(toUtf8(unicode, match.whole.start, match.whole.end));
        }
        position = match.whole.end;
    }
    out += escapedText(toUtf8(unicode, position, unicode.length()));
    return out;
}

// The checks here run on the decoded text, so an encoded backslash such as "evidence%5Ca.png" is
// refused like a plain one.
std::optional<std::string> ReportPresentation::safeLink(const std::string& destination) {
    const std::optional<std::string> decoded = removingPercentEncoding(destination);
    if (!decoded || containsControlOrFormat(*decoded) || decoded->find('\\') != std::string::npos)
        return std::nullopt;
    const std::optional<UrlReference> url = UrlReference::parse(destination);
    if (!url) return std::nullopt;
    if (url->scheme) {
        // Lowercased for the comparison, so "HTTPS" is accepted as well.
        const std::string scheme = lowercasedAscii(*url->scheme);
        if ((scheme != "http" && scheme != "https") || !url->host || url->host->empty() || url->user || url->password)
            return std::nullopt;
        return url->recomposed();
    }
    if (url->host || url->query) return std::nullopt;
    const std::optional<std::string> path = url->decodedPath();
    if (!path || !isExportedFilePath(*path)) return std::nullopt;
    return url->recomposed();
}

} // namespace zelvor
