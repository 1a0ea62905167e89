/*
 * Reads and edits a list of NAME=value entries, matching names through one helper and leaving the
 * order of the other entries alone.
 */
#include "ZelvorPlatform/Process/ProcessEnvironment.hpp"

#include <algorithm>

extern char** environ;

namespace zelvor {

namespace {

// The size test comes first so that the index of the '=' exists. PATHX=1 does not match PATH,
// while PATH= does, with an empty value.
bool names(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=';
}

} // namespace

ProcessEnvironment ProcessEnvironment::current() {
    std::vector<std::string> entries;
    // environ is null after clearenv(), which gives an empty environment here.
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return ProcessEnvironment(std::move(entries));
}

std::optional<std::string> ProcessEnvironment::value(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (names(entry, name))
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

void ProcessEnvironment::set(std::string_view name, std::string_view value) {
    std::string entry = std::string(name) + "=" + std::string(value);
    const auto first = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return names(e, name); });
    if (first == entries_.end()) {
        entries_.push_back(std::move(entry));
        return;
    }
    *first = std::move(entry);
    // With later duplicates gone, a program that reads the last entry of a name gets the same
    // value as one that reads the first.
    entries_.erase(std::remove_if(std::next(first), entries_.end(), [&](const auto& e) { return names(e, name); }),
                   entries_.end());
}

void ProcessEnvironment::remove(std::string_view name) {
    std::erase_if(entries_, [&](const auto& e) { return names(e, name); });
}

} // namespace zelvor
