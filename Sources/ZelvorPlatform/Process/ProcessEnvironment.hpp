#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

// The exact environment a child process gets: "NAME=value" entries in order.
// Setting a variable replaces its first entry in place (and drops any later
// duplicates), or appends it when it is new.
class ProcessEnvironment {
public:
    ProcessEnvironment() = default;
    explicit ProcessEnvironment(std::vector<std::string> entries) : entries_(std::move(entries)) {}

    // The environment of this process, as it is now.
    static ProcessEnvironment current();

    // The value of the first entry of that name; none when it is unset.
    std::optional<std::string> value(std::string_view name) const;
    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    const std::vector<std::string>& entries() const { return entries_; }

    friend bool operator==(const ProcessEnvironment&, const ProcessEnvironment&) = default;

private:
    std::vector<std::string> entries_;
};

} // namespace zelvor
