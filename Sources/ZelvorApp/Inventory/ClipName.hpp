#pragma once
#include <string>
#include <string_view>

namespace zelvor {

// The name the clip list shows for a clip: its report's title, else its note.

// The title of a report's Markdown: the rest of the first non-empty line that
// begins with "# ", untrimmed; empty when no line does. A line ends at a line
// feed, and a carriage return just before it belongs to the line end, so a
// report written with CR LF line ends is split into its lines too.
std::string reportTitle(std::string_view markdown);

// The title when it is not empty (untrimmed), otherwise the note; trimmed of
// white space and line breaks at both ends and cut to its first
// SavedCapture::maximumNameCharacters user-perceived characters.
std::string clipDisplayName(std::string_view title, std::string_view note);

} // namespace zelvor
