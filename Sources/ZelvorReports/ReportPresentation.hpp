#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelvor {

class GraphemeSplitter;

// Pure functions that present a report's Markdown: a flat list of blocks
// (for the editor's preview and the page) and a self-contained HTML page.
class ReportPresentation {
public:
    ReportPresentation() = delete;

    // Texts compare equal when canonically equivalent.
    struct Heading {
        int level = 1; // the number of "#"
        std::string text;
        friend bool operator==(const Heading&, const Heading&);
    };
    struct Paragraph {
        std::string text; // lines joined by line feeds, each as written
        friend bool operator==(const Paragraph&, const Paragraph&);
    };
    struct BulletList {
        std::vector<std::string> items;
        friend bool operator==(const BulletList&, const BulletList&);
    };
    struct NumberedList {
        std::int64_t start = 1; // the number written on the first item
        std::vector<std::string> items;
        friend bool operator==(const NumberedList&, const NumberedList&);
    };
    struct Code {
        std::string text; // the lines between the fences, as written
        friend bool operator==(const Code&, const Code&);
    };
    using Block = std::variant<Heading, Paragraph, BulletList, NumberedList, Code>;

    // The blocks of the text in document order; blank text gives none.
    static std::vector<Block> blocks(std::string_view markdown);

    // The whole page: the recording above, the written report below. Loads
    // nothing from the network, runs no script and escapes every report text.
    static std::string html(std::string_view markdown, std::string_view title);

private:
    class BlockBuilder;

    struct ListItem {
        bool ordered = false;
        std::int64_t number = 1;
        std::string text;
    };
    static std::optional<ListItem> listItem(std::string_view trimmedLine, GraphemeSplitter& splitter);

    static std::string escapedText(std::string_view text);
    static std::string inlineHtml(std::string_view text);
    static std::optional<std::string> safeLink(const std::string& destination);
};

} // namespace zelvor
