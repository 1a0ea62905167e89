/*
 * Splits Markdown into a flat list of headings, paragraphs, lists and code blocks, and defines
 * when two blocks are equal. Line ends are normalised first, then each line goes to a builder that
 * keeps the open fence, list or paragraph between calls. A line either extends what is open or
 * closes it, which appends the finished block. finish() must come after the last line, because a
 * block still open at the end of the text is appended only there.
 */
#include "ZelvorReports/ReportPresentation.hpp"

#include "ZelvorReports/Unicode.hpp"

namespace zelvor {

namespace {

using Characters = std::vector<std::string_view>;

// Compares item by item, so the same items in another order are not equal.
bool allCanonicallyEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!canonicallyEqual(a[i], b[i])) return false;
    return true;
}

// The text from a character to the end.
std::string_view restFrom(std::string_view text, const Characters& characters, std::size_t index) {
    // An index past the end gives an empty rest, and the test also guards the element access
    // below.
    if (index >= characters.size()) return {};
    // The pointer difference is a byte offset, so the characters must be views into this very
    // text. For "## Ab" and index 2 the offset is 2 and the result " Ab".
    return text.substr(static_cast<std::size_t>(characters[index].data() - text.data()));
}

std::size_t runLength(const Characters& characters, std::string_view character) {
    // Counts from the start only: "##a#" has a run of 2 for "#".
    std::size_t length = 0;
    while (length < characters.size() && characters[length] == character) ++length;
    return length;
}

bool isAsciiDigit(std::string_view character) {
    // A digit followed by a combining mark is one longer character and doesn't count as a digit.
    return character.size() == 1 && character[0] >= '0' && character[0] <= '9';
}

// Turns CR LF and a lone CR into one line feed each, so "a\r\nb\rc" becomes three lines. blocks()
// then has to look for "\n" only.
std::string normalizedLineEnds(std::string_view markdown) {
    std::string text;
    text.reserve(markdown.size());
    for (std::size_t i = 0; i < markdown.size(); ++i) {
        if (markdown[i] != '\r') {
            text += markdown[i];
        } else {
            text += '\n';
            if (i + 1 < markdown.size() && markdown[i + 1] == '\n') ++i;
        }
    }
    return text;
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

} // namespace

bool operator==(const ReportPresentation::Heading& a, const ReportPresentation::Heading& b) {
    return a.level == b.level && canonicallyEqual(a.text, b.text);
}
bool operator==(const ReportPresentation::Paragraph& a, const ReportPresentation::Paragraph& b) {
    return canonicallyEqual(a.text, b.text);
}
bool operator==(const ReportPresentation::BulletList& a, const ReportPresentation::BulletList& b) {
    return allCanonicallyEqual(a.items, b.items);
}
bool operator==(const ReportPresentation::NumberedList& a, const ReportPresentation::NumberedList& b) {
    // The start number counts too: equal items numbered from 1 and from 3 make different lists.
    return a.start == b.start && allCanonicallyEqual(a.items, b.items);
}
bool operator==(const ReportPresentation::Code& a, const ReportPresentation::Code& b) {
    return canonicallyEqual(a.text, b.text);
}

// The line-by-line state of one blocks() run.
class ReportPresentation::BlockBuilder {
public:
    void line(const std::string& line) {
        // The order of the tests below matters. An open fence comes first, since blank lines, "#"
        // and list markers inside it are code. Paragraph lines are what no other test claims. Code
        // and paragraphs keep the untrimmed line; the other tests work on the trimmed one.
        const std::string_view trimmed = trimHorizontalWhitespace(line);
        const Characters characters = splitter_.split(trimmed);
        if (fence_) return codeLine(line, characters);
        if (trimmed.empty()) return blankLine();
        if (openFence(characters)) return;
        if (heading(trimmed, characters)) return;
        if (const auto item = listItem(trimmed, splitter_)) return listLine(*item);
        paragraphLine(line);
    }

    // A fence that was never closed still gives a code block with the lines up to the end. The
    // blocks are moved out, so the builder is used up after this call.
    std::vector<Block> finish() {
        if (fence_) emitCode();
        closeParagraph();
        closeList();
        return std::move(blocks_);
    }

private:
    struct Fence {
        // A view of the literal in openFence(), not of the line, so it stays valid after that line
        // is gone.
        std::string_view character;
        std::size_t length;
    };

    void codeLine(const std::string& line, const Characters& characters) {
        // A closing line holds nothing but the fence character and is at least as long as the
        // opening run. Inside a fence opened with four backticks, a line of three is code.
        if (characters.size() >= fence_->length && runLength(characters, fence_->character) == characters.size())
            return emitCode();
        codeLines_.push_back(line);
    }

    void blankLine() {
        closeParagraph();
        // The list stays open over blank lines. Only the flag is set, and the next item decides
        // whether it continues the list.
        blankAfterList_ = !listItems_.empty();
    }

    bool openFence(const Characters& characters) {
        for (const std::string_view character : {std::string_view("`"), std::string_view("~")}) {
            const std::size_t run = runLength(characters, character);
            if (run < 3) continue;
            if (character == "`") {
                // A further backtick means code written within one line, such as "```a```", which
                // is left to the later tests. Other text after the opening run is accepted but not
                // kept.
                for (std::size_t i = run; i < characters.size(); ++i)
                    if (characters[i] == "`") return false;
            }
            closeParagraph();
            closeList();
            blankAfterList_ = false;
            fence_ = Fence{character, run};
            return true;
        }
        return false;
    }

    bool heading(std::string_view trimmed, const Characters& characters) {
        const std::size_t run = runLength(characters, "#");
        // "#Title" and a run of seven "#" fail here and go on to the later tests. The size test
        // must precede the access to characters[run], because a line of only "#" has nothing after
        // the run.
        if (run < 1 || run > 6 || run >= characters.size() || !isWhitespaceCharacter(characters[run])) return false;
        closeParagraph();
        closeList();
        blankAfterList_ = false;
        blocks_.emplace_back(
            Heading{static_cast<int>(run), std::string(trimHorizontalWhitespace(restFrom(trimmed, characters, run)))});
        return true;
    }

    void listLine(const ListItem& item) {
        closeParagraph();
        if (!listItems_.empty()) {
            // Numbers matter only after a blank line. With items 1 and 2 open and a blank line
            // after them, the expected number is 1 + 2 = 3: "3." continues the list, while "1."
            // begins a new one. Without the blank line any number continues it.
            const bool otherKind = item.ordered != listOrdered_;
            const bool outOfSequence = blankAfterList_ && item.ordered &&
                                       item.number != listStart_ + static_cast<std::int64_t>(listItems_.size());
            if (otherKind || outOfSequence) closeList();
        }
        // Also reached right after the list was closed above, so the new list takes its kind and
        // start from this item.
        if (listItems_.empty()) {
            listOrdered_ = item.ordered;
            listStart_ = item.number;
        }
        listItems_.push_back(item.text);
        blankAfterList_ = false;
    }

    void paragraphLine(const std::string& line) {
        // Text directly below an item is not added to that item; it ends the list and begins a
        // paragraph.
        closeList();
        paragraphLines_.push_back(line);
        blankAfterList_ = false;
    }

    void emitCode() {
        // Emitted even without lines, so an empty fence still gives a block.
        blocks_.emplace_back(Code{joinedLines(codeLines_)});
        codeLines_.clear();
        fence_.reset();
    }

    void closeParagraph() {
        if (paragraphLines_.empty()) return;
        blocks_.emplace_back(Paragraph{joinedLines(paragraphLines_)});
        paragraphLines_.clear();
    }

    void closeList() {
        if (listItems_.empty()) return;
        if (listOrdered_)
            blocks_.emplace_back(NumberedList{listStart_, std::move(listItems_)});
        else
            blocks_.emplace_back(BulletList{std::move(listItems_)});
        // A moved-from vector has no specified content. The empty test in listLine() relies on
        // this clear.
        listItems_.clear();
    }

    GraphemeSplitter splitter_;
    std::vector<Block> blocks_;
    std::vector<std::string> paragraphLines_;
    std::vector<std::string> listItems_;
    bool listOrdered_ = false;
    std::int64_t listStart_ = 1;
    bool blankAfterList_ = false;
    std::optional<Fence> fence_;
    std::vector<std::string> codeLines_;
};

std::vector<ReportPresentation::Block> ReportPresentation::blocks(std::string_view markdown) {
    const std::string text = normalizedLineEnds(markdown);
    BlockBuilder builder;
    std::string_view rest = text;
    for (;;) {
        // The piece after the last line feed is passed on too, so empty text gives one blank line
        // and hence no blocks.
        const auto end = rest.find('\n');
        builder.line(std::string(rest.substr(0, end)));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return builder.finish();
}

std::optional<ReportPresentation::ListItem> ReportPresentation::listItem(std::string_view trimmedLine,
                                                                          GraphemeSplitter& splitter) {
    // Expects a trimmed line. A marker needs whitespace after it, so "-5" and "**bold**" are not
    // items, nor is a lone "-".
    const Characters characters = splitter.split(trimmedLine);
    if (characters.size() >= 2 && (characters[0] == "-" || characters[0] == "*" || characters[0] == "+") &&
        isWhitespaceCharacter(characters[1]))
        return ListItem{false, 1, std::string(trimHorizontalWhitespace(restFrom(trimmedLine, characters, 1)))};

    std::size_t digits = 0;
    while (digits < characters.size() && isAsciiDigit(characters[digits])) ++digits;
    // Nine digits keep the number at 999999999 or less, well within 64 bits. The last test makes
    // sure both characters read below exist.
    if (digits < 1 || digits > 9 || digits + 1 >= characters.size()) return std::nullopt;
    if (characters[digits] != "." && characters[digits] != ")") return std::nullopt;
    if (!isWhitespaceCharacter(characters[digits + 1])) return std::nullopt;
    std::int64_t number = 0;
    // For "12." the value goes from 0 to 1 to 1 * 10 + 2 = 12.
    for (std::size_t i = 0; i < digits; ++i) number = number * 10 + (characters[i][0] - '0');
    return ListItem{true, number, std::string(trimHorizontalWhitespace(restFrom(trimmedLine, characters, digits + 1)))};
}

} // namespace zelvor
