/*
 * Splits a URL or relative reference into its components, checks the characters of each and can
 * put the text together again. Parsing cuts from the outside in: scheme, fragment, query,
 * authority, and what remains is the path. Components keep their percent escapes, so recomposing a
 * parsed value gives back the same text; decoding is a separate step that the caller asks for. A
 * rule broken anywhere makes the whole parse return none, not a partial result.
 */
#include "ZelvorReports/UrlReference.hpp"

#include "ZelvorReports/Unicode.hpp"

#include <string>

namespace zelvor {

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    // Expects a character that passed isHex. Setting bit 0x20 turns upper case into lower case, so
    // "F" becomes "f" and gives 5 + 10 = 15.
    return (c | 0x20) - 'a' + 10;
}

// Every character is allowed by `allowed` or starts a valid percent escape.
template <typename Allowed>
bool consistsOf(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Two characters must follow the percent sign: in "a%41" i is 1 and 3 is below the
            // size 4, while "%4" fails because 2 is not below 2.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

bool isPathCharacter(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/'; }
// Serves for fragments too, which allow the same characters.
bool isQueryCharacter(char c) { return isPathCharacter(c) || c == '?'; }
bool isUserInfoCharacter(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }
// Leaves out the colon, which separates the host from the port.
bool isRegNameCharacter(char c) { return isUnreserved(c) || isSubDelim(c); }

bool isScheme(std::string_view text) {
    if (text.empty() || !isAlpha(text.front())) return false;
    for (const char c : text)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool isIPv4(std::string_view text) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t start = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        const std::string_view octet = text.substr(start, i - start);
        // A leading zero is refused, though "0" itself is fine. The limit of three digits also
        // keeps stoi from overflowing.
        if (octet.empty() || octet.size() > 3 || (octet.size() > 1 && octet[0] == '0')) return false;
        if (std::stoi(std::string(octet)) > 255) return false;
        ++parts;
        if (i == text.size()) return parts == 4;
        // A dot after the fourth part is refused here; after an earlier part it leads to another
        // round, where a missing number fails as an empty octet.
        if (text[i] != '.' || parts == 4) return false;
        ++i;
    }
}

bool isIPv6(std::string_view text) {
    // Up to eight groups of one to four hex digits, at most one "::", and an
    // IPv4 address in place of the last two groups.
    int groups = 0;
    bool elided = false;
    std::size_t i = 0;
    if (text.substr(0, 2) == "::") {
        elided = true;
        i = 2;
        // "::" alone stands for eight zero groups and is complete.
        if (i == text.size()) return true;
    } else if (!text.empty() && text[0] == ':') {
        return false;
    }
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() && isHex(text[j])) ++j;
        // A dot shows that the digits just scanned began a dotted IPv4 tail. It is checked again
        // from i, must reach the end of the text and fills the space of two groups.
        if (j < text.size() && text[j] == '.') {
            if (!isIPv4(text.substr(i))) return false;
            groups += 2;
            i = text.size();
            break;
        }
        if (j == i || j - i > 4) return false;
        ++groups;
        i = j;
        if (i == text.size()) break;
        if (text[i] != ':') return false;
        ++i;
        if (i < text.size() && text[i] == ':') {
            // A second "::" would leave it open how many zero groups each one stands for.
            if (elided) return false;
            elided = true;
            ++i;
            if (i == text.size()) break;
        } else if (i == text.size()) {
            // A single colon at the end, as in "1:", lacks its group, whereas "1::" has already
            // left the loop above.
            return false;
        }
    }
    // "::" stands for at least one group, so at most seven may be written beside it: "1::2" has
    // two and passes. Without it all eight are needed.
    return elided ? groups < 8 : groups == 8;
}

bool isIPvFuture(std::string_view text) {
    // The shortest form has four characters, such as "v1.a": the letter, a hex version, a dot and
    // one more character.
    if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V')) return false;
    std::size_t i = 1;
    while (i < text.size() && isHex(text[i])) ++i;
    if (i == 1 || i >= text.size() || text[i] != '.' || i + 1 == text.size()) return false;
    for (++i; i < text.size(); ++i)
        if (!isUnreserved(text[i]) && !isSubDelim(text[i]) && text[i] != ':') return false;
    return true;
}

// Fills out as it goes, so after a false result it may hold some components; parse discards it
// then.
bool parseAuthority(std::string_view authority, UrlReference& out) {
    // Splitting at the last "@" leaves an earlier one in the user part, where that character is
    // not allowed, so "a@b@c" is refused.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        if (!consistsOf(userInfo, isUserInfoCharacter)) return false;
        // The first colon separates the two, so further colons belong to the password: "u:p:q"
        // gives "u" and "p:q".
        if (const auto colon = userInfo.find(':'); colon != std::string_view::npos) {
            out.user = std::string(userInfo.substr(0, colon));
            out.password = std::string(userInfo.substr(colon + 1));
        } else {
            out.user = std::string(userInfo);
        }
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        // The brackets stay part of the host, so recomposing needs no special case for IP
        // literals.
        host = authority.substr(0, close + 1);
        const std::string_view literal = host.substr(1, host.size() - 2);
        if (!isIPv6(literal) && !isIPvFuture(literal)) return false;
        authority.remove_prefix(close + 1);
        if (!authority.empty() && authority.front() != ':') return false;
    } else {
        const auto colon = authority.find(':');
        // The first colon ends the host. In "h:1:2" the port would be "1:2", which the digit check
        // refuses.
        host = authority.substr(0, colon);
        if (!consistsOf(host, isRegNameCharacter)) return false;
        authority.remove_prefix(colon == std::string_view::npos ? authority.size() : colon);
    }
    // An empty host is still set, which keeps "///a" distinct from the plain path "/a".
    out.host = std::string(host);
    if (!authority.empty()) { // ":" port
        const std::string_view port = authority.substr(1);
        for (const char c : port)
            if (!isDigit(c)) return false;
        // Stays text and may be empty, so "h:" and "h:080" keep their spelling when recomposed.
        out.port = std::string(port);
    }
    return true;
}

} // namespace

std::optional<std::string> removingPercentEncoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        // For "%41" this gives 4 * 16 + 1 = 65, the letter A. A plus sign is left as it is.
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    // Checked after all escapes are joined, because one character may span several: "%C3%A9" is
    // valid, "%C3" alone is not.
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

std::optional<UrlReference> UrlReference::parse(std::string_view text) {
    UrlReference url;
    std::string_view rest = text;

    // The split of RFC 3986, appendix B; then every component is checked.
    if (const auto end = rest.find_first_of(":/?#"); end != std::string_view::npos && rest[end] == ':' && end > 0) {
        if (!isScheme(rest.substr(0, end))) return std::nullopt;
        url.scheme = std::string(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    // The fragment has to go before the query is looked for, since a question mark after "#"
    // belongs to the fragment: "a#b?c" has no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!consistsOf(fragment, isQueryCharacter)) return std::nullopt;
        url.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!consistsOf(query, isQueryCharacter)) return std::nullopt;
        url.query = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (!parseAuthority(rest.substr(0, slash), url)) return std::nullopt;
        // The slash stays with the path, so "//h/p" gives the host "h" and the path "/p", and
        // "//h" gives an empty path.
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
    }
    if (!consistsOf(rest, isPathCharacter)) return std::nullopt;
    // Without a scheme or an authority, a colon in the first segment would
    // have made it a scheme: such a relative path is not a reference.
    if (!url.scheme && !url.host) {
        // By now such a colon can only be the first character of the text, as in ":a", because a
        // later one was already taken as the end of a scheme. "a/b:c" passes.
        const std::string_view firstSegment = rest.substr(0, rest.find('/'));
        if (firstSegment.find(':') != std::string_view::npos) return std::nullopt;
    }
    url.path = std::string(rest);
    return url;
}

// Tests whether a component is present, not whether it is empty, so "a?" keeps its question mark
// and stays distinct from "a".
std::string UrlReference::recomposed() const {
    std::string out;
    if (scheme) out += *scheme + ":";
    if (host) {
        out += "//";
        if (user) {
            out += *user;
            if (password) out += ":" + *password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + *port;
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

// An escaped slash, "%2F", becomes a real one, so the decoded path can have more components than
// the stored path.
std::optional<std::string> UrlReference::decodedPath() const { return removingPercentEncoding(path); }

} // namespace zelvor
