#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// What is kept of a stream of output read faster than it is shown: its last
// non-empty line and the line not yet ended, each cut to its last `limit`
// bytes (at a UTF-8 character's start). Everything before is dropped as it
// arrives, so the memory it takes is bounded however much is written.
class OutputTail {
public:
    explicit OutputTail(std::size_t limit) : limit_(limit) {}

    void append(std::string_view bytes);
    // Whether anything arrived since the last take().
    bool pending() const { return pending_; }
    // The kept text ("line\nunended", or either alone) and a fresh start.
    std::string take();

private:
    std::string cut(std::string text) const;

    std::size_t limit_;
    std::optional<std::string> lastLine_;
    std::string unended_;
    bool pending_ = false;
};

} // namespace zelvor
