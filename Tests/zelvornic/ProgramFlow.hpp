#pragma once
// Steps the whole-program tests share: the program under test recording,
// a clip saved by the global shortcut and its review panel ready for keys.

#include "zelvornic/ProgramSession.hpp"
#include "zelvornic/ProgramWindows.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zelvor::testing {

inline constexpr const char* kReviewPanelTitle = "New report";
inline constexpr const char* kMainWindowTitle = "Zelvornic";

inline bool hasWidgetOfClass(const Json& window, const std::string& className, bool focused = false) {
    for (const Json& widget : window["widgets"])
        if (widget["class"] == className && (!focused || widget["focused"].get<bool>())) return true;
    return false;
}

inline std::string textOfClass(const Json& window, const std::string& className) {
    for (const Json& widget : window["widgets"])
        if (widget["class"] == className) return widget["text"];
    return {};
}

// The first Markdown file under the folder holding `text`.
inline std::optional<std::filesystem::path> markdownHolding(const std::filesystem::path& folder, const std::string& text) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".md" && readFile(it->path()).find(text) != std::string::npos) return it->path();
    return std::nullopt;
}

// Starts the program recording and waits until a clip can be saved.
inline void startRecording(ProgramSession& session, const ProgramWindows& program) {
    session.writeDefaults(R"({"recordingEnabled": true, "processingMode": "local"})");
    session.start();
    ASSERT_TRUE(session.waitForLog("Launched; the tray item is in the tray", kPatience)) << session.log();
    ASSERT_TRUE(session.waitForLog("event=first_frame", kPatience)) << session.log();
    // A few seconds held before the clip is saved, so the trim has room.
    ASSERT_TRUE(program.waitForBuffered(3.5, kPatience)) << program.snapshot().dump(1) << session.log();
}

// Saves a clip by the shortcut; the panel, once it has the keyboard and its note takes keys.
inline std::optional<Json> saveClipAndReview(ProgramSession& session, const ProgramWindows& program) {
    EXPECT_TRUE(session.sendKeys("ctrl+alt+super+f"));
    const bool loaded = program.waitUntilWindow(
        kReviewPanelTitle,
        [&](const Json& window) {
            const auto toggle = ProgramWindows::widget(window, "reviewTrimToggle");
            return toggle && toggle->at("enabled").get<bool>();
        },
        kPatience);
    if (!loaded) {
        ADD_FAILURE() << "the review panel did not open on the clip\n" << program.snapshot().dump(1) << session.log();
        return std::nullopt;
    }
    // No window manager gives it the keyboard: the test does.
    EXPECT_TRUE(ProgramWindows::focus(session, *program.window(kReviewPanelTitle)));
    const bool ready = program.waitUntilWindow(
        kReviewPanelTitle, [&](const Json& window) { return hasWidgetOfClass(window, "zelvor::NoteEditor", true); },
        kPatience);
    if (!ready) {
        ADD_FAILURE() << "the note does not take keys\n" << program.snapshot().dump(1);
        return std::nullopt;
    }
    return program.window(kReviewPanelTitle);
}

} // namespace zelvor::testing
