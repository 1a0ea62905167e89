#pragma once
// Names for parameterised cases whose table rows carry no name of their own:
// a test identifier read off the case's text, so a listing shows what each
// case is about instead of its index.
#include <cctype>
#include <map>
#include <string>
#include <string_view>

namespace zelvor::test {

// A text of punctuation only, spelt out: "./" is "DotSlash".
inline std::string spelledPunctuation(std::string_view text) {
    static const std::map<char, const char*> names{
        {'.', "Dot"},     {'/', "Slash"},   {'\\', "Backslash"}, {'#', "Hash"},  {'(', "Open"},  {')', "Close"},
        {'[', "Bracket"}, {']', "Bracket"}, {'<', "Less"},        {'>', "Greater"}, {':', "Colon"}, {'*', "Star"},
        {'`', "Tick"},    {'_', "Underscore"}, {'-', "Dash"},     {' ', "Space"}, {'\n', "Newline"}};
    std::string name;
    for (const char c : text) {
        const auto found = names.find(c);
        name += found == names.end() ? "Sign" : found->second;
    }
    return name.empty() ? "Empty" : name;
}

// Letters and digits of `text` with every run of anything else as one "_",
// cut to `longest` characters; punctuation spelt out when there is nothing else.
inline std::string identifierFrom(std::string_view text, std::size_t longest = 48) {
    std::string name;
    bool gap = false;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            gap = !name.empty();
            continue;
        }
        if (name.size() >= longest) break;
        if (gap) name += '_';
        gap = false;
        name += c;
    }
    return name.empty() ? spelledPunctuation(text.substr(0, longest / 8)) : name;
}

// Hands out each name once: a repeat gets "_2", "_3"... Cases are named once,
// in table order, when the tests are registered, so the names are stable.
class UniqueCaseNames {
public:
    std::string operator()(std::string name) {
        const int seen = ++seen_[name];
        return seen == 1 ? name : name + "_" + std::to_string(seen);
    }

private:
    std::map<std::string, int> seen_;
};

} // namespace zelvor::test
