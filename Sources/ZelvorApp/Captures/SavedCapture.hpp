#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace zelvor {

// One saved clip of the inventory: its capture directory (named by the
// capture id), when it was made, the name shown for it, whether it has a
// report, and when its unfinished review draft was last saved.
struct SavedCapture {
    using Date = std::chrono::system_clock::time_point;

    std::filesystem::path directory;
    Date date{};
    // At most this many characters (grapheme clusters); may be empty.
    std::string name;
    bool hasReport = false;
    std::optional<Date> reviewDraftModifiedAt;

    static constexpr std::size_t maximumNameCharacters = 160;
    static constexpr const char* clipName = "clip.mp4";

    // The capture id: the last component of the directory.
    std::string id() const;
    std::filesystem::path clip() const { return directory / clipName; }

    friend bool operator==(const SavedCapture&, const SavedCapture&) = default;
};

} // namespace zelvor
