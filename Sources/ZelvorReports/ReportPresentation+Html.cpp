/*
 * Turns a report's Markdown and title into one HTML page string. The text is first cut into
 * blocks, each block becomes one element, and the resulting body is placed between fixed page
 * pieces together with the title. Text that may hold inline markup goes through inlineHtml(),
 * while code and the title go straight to escapedText(). The fixed pieces are joined unescaped and
 * only form valid HTML in the order in which html() appends them, because a tag opened at the end
 * of one piece is closed at the start of the next.
 */
#include "ZelvorReports/ReportPresentation.hpp"

#include "ZelvorReports/Unicode.hpp"

namespace zelvor {

namespace {

// The page up to the title, the style sheet and the rest of the page around
// the inserted title and body. The sheet's first rule names the system fonts
// the page was designed with; other systems fall back to sans-serif.
constexpr std::string_view kPageHead =
    "<!doctype html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "  <meta charset=\"utf-8\">\n"
    "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "  <meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'none'; "
    "style-src 'unsafe-inline'; media-src 'self' file:; base-uri 'none'; form-action 'none'\">\n"
    "  <meta name=\"referrer\" content=\"no-referrer\">\n"
    "  <title>";

// Begins by closing the title element and ends inside an open h1, so the same title text fits both
// before and after it.
constexpr std::string_view kStyleSheet =
    "</title>\n"
    "  <style>\n"
    "    :root { color-scheme: light; font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", sans-serif; "
    "color: #202222; background: #f5f6f3; }\n"
    "    * { box-sizing: border-box; } body { margin: 0; } main { width: min(920px, 100%); margin: 0 auto; "
    "padding: 40px 24px 64px; }\n"
    "    header { margin-bottom: 26px; } .brand { font-size: 13px; font-weight: 600; letter-spacing: .04em; "
    "color: #56614f; } header h1 { margin: 10px 0 0; font-size: clamp(28px, 5vw, 38px); line-height: 1.15; }\n"
    "    video { display: block; width: 100%; max-height: 65vh; background: #151716; border-radius: 12px; } "
    ".recording-links { display: flex; gap: 20px; flex-wrap: wrap; font-size: 14px; margin: 14px 0 30px; }\n"
    "    article { background: white; padding: clamp(22px, 4vw, 40px); border: 1px solid #e1e5de; "
    "border-radius: 14px; line-height: 1.65; overflow-wrap: anywhere; }\n"
    "    article > :first-child { margin-top: 0; } article > :last-child { margin-bottom: 0; } "
    "h1, h2, h3, h4, h5, h6 { line-height: 1.25; margin: 1.35em 0 .55em; } article h1 { font-size: 28px; } "
    "h2 { font-size: 22px; } h3 { font-size: 18px; }\n"
    "    p, li { white-space: pre-wrap; } ul, ol { padding-left: 1.5em; } li + li { margin-top: .45em; } "
    "a { color: #285c3e; text-underline-offset: 3px; } "
    "a:focus-visible { outline: 2px solid currentColor; outline-offset: 3px; }\n"
    "    code { font: .9em ui-monospace, SFMono-Regular, Menlo, monospace; background: #eef1eb; "
    "padding: .1em .25em; border-radius: 3px; } pre { white-space: pre-wrap; background: #eef1eb; "
    "padding: 16px; border-radius: 8px; } pre code { padding: 0; } .empty { color: #626b60; }\n"
    "    @media (max-width: 540px) { main { padding: 24px 14px 40px; } article { padding: 22px 18px; } }\n"
    "  </style>\n"
    "</head>\n"
    "<body><main>\n"
    "  <header><div class=\"brand\">Zelvornic</div><h1>";

// The links are relative, so they work only when the page lies beside clip.mp4 and report.md, the
// names prepareExport() gives those two files.
constexpr std::string_view kRecording =
    "</h1></header>\n"
    "  <section aria-label=\"Recording\">\n"
    "    <video controls playsinline preload=\"metadata\" src=\"clip.mp4\">Your browser cannot play this "
    "recording. <a href=\"clip.mp4\">Open the recording</a>.</video>\n"
    "    <nav class=\"recording-links\" aria-label=\"Report files\"><a href=\"clip.mp4\">Open recording</a>"
    "<a href=\"report.md\">Markdown source</a></nav>\n"
    "  </section>\n"
    "  <article aria-label=\"Written report\">";

constexpr std::string_view kPageEnd =
    "</article>\n"
    "</main></body>\n"
    "</html>";

constexpr std::string_view kEmptyReport =
    "<p class=\"empty\">No written report yet. You can still watch the recording above.</p>";

// Stands in for a blank title in both the title element and the h1.
constexpr std::string_view kDefaultTitle = "Zelvor report";
// Only a capacity hint: a longer page makes the string grow, so the text pieces can change without
// breaking anything here.
constexpr std::size_t kReservedPageBytes = 2601;

} // namespace

std::string ReportPresentation::html(std::string_view markdown, std::string_view title) {
    std::string body;
    bool first = true;
    for (const Block& block : blocks(markdown)) {
        // The line feed goes between blocks only, so a body without blocks stays empty and can be
        // recognised below.
        if (!first) body += '\n';
        first = false;
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, Heading>) {
                    // The level can go straight into the tag name because the block parser accepts
                    // runs of 1 to 6 "#" and nothing longer.
                    const std::string level = std::to_string(value.level);
                    body += "<h" + level + ">" + inlineHtml(value.text) + "</h" + level + ">";
                } else if constexpr (std::is_same_v<T, Paragraph>) {
                    // Line feeds inside the paragraph are kept as they are; the "white-space:
                    // pre-wrap" rule for p is what shows them as line breaks.
                    body += "<p>" + inlineHtml(value.text) + "</p>";
                } else if constexpr (std::is_same_v<T, BulletList>) {
                    body += "<ul>";
                    for (const std::string& item : value.items) body += "<li>" + inlineHtml(item) + "</li>";
                    body += "</ul>";
                } else if constexpr (std::is_same_v<T, NumberedList>) {
                    // Only the first item's number is stored, and the browser counts on from it:
                    // items written 3, 4 give start="3" and show as 3 and 4.
                    body += "<ol start=\"" + std::to_string(value.start) + "\">";
                    for (const std::string& item : value.items) body += "<li>" + inlineHtml(item) + "</li>";
                    body += "</ol>";
                } else {
                    // Code is escaped but not scanned for inline markup, so "**" stays as typed.
                    // This branch takes whatever the tests above don't match, so a new Block
                    // alternative needs its own test before it.
                    body += "<pre><code>" + escapedText(value.text) + "</code></pre>";
                }
            },
            block);
    }

    // Escaped once here, since both places that receive the title append it as it is.
    const std::string pageTitle = escapedText(isBlank(title) ? kDefaultTitle : title);
    std::string page;
    page.reserve(kReservedPageBytes);
    page += kPageHead;
    page += pageTitle;
    page += kStyleSheet;
    page += pageTitle;
    page += kRecording;
    // The notice depends on there being no blocks, not on there being no visible text: a report of
    // just "```" yields an empty code block, so the body is not empty and the notice stays away.
    page += body.empty() ? std::string(kEmptyReport) : body;
    page += kPageEnd;
    return page;
}

} // namespace zelvor
