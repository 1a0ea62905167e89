/*
 * Keeps a stream's last non-empty line and its unfinished one by scanning each chunk backwards
 * from its last line feed, until take() hands both out and clears them.
 */
#include "ZelvorPlatform/Process/OutputTail.hpp"

namespace zelvor {

std::string OutputTail::cut(std::string text) const {
    if (text.size() <= limit_) return text;
    std::size_t start = text.size() - limit_;
    // Never begin inside a character: skip its continuation bytes.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    return text.substr(start);
}

void OutputTail::append(std::string_view bytes) {
    pending_ = true;
    const std::size_t lastFeed = bytes.rfind('\n');
    if (lastFeed == std::string_view::npos) {
        unended_ = cut(unended_.append(bytes));
        return;
    }
    // The ended lines: the last non-empty one of them replaces the one kept.
    const std::string_view ended = bytes.substr(0, lastFeed);
    std::size_t end = ended.size();
    for (;;) {
        // At 0, end - 1 would wrap round and search the whole text again. With ab unended and c,
        // two feeds and d arriving, the empty line is skipped, then c joins ab as the kept line
        // abc.
        const std::size_t feed = end == 0 ? std::string_view::npos : ended.rfind('\n', end - 1);
        if (feed == std::string_view::npos) {
            std::string first = std::move(unended_);
            first.append(ended.substr(0, end));
            if (!first.empty()) lastLine_ = cut(std::move(first));
            break;
        }
        if (end > feed + 1) {
            lastLine_ = cut(std::string(ended.substr(feed + 1, end - feed - 1)));
            break;
        }
        end = feed;
    }
    // When a later line was kept, this also drops the old unended text, which belonged to an
    // earlier line.
    unended_ = cut(std::string(bytes.substr(lastFeed + 1)));
}

std::string OutputTail::take() {
    std::string text = lastLine_ ? *lastLine_ + "\n" : std::string();
    text += unended_;
    lastLine_.reset();
    unended_.clear();
    pending_ = false;
    return text;
}

} // namespace zelvor
