#pragma once
// The program under test (TestProgram/) in a session of its own: its setup
// file (the report engine's workspace, the hosted service and its trust,
// where the save dialog saves), and what its windows show as it writes them
// to its snapshot file: windows by title, widgets by name or text, their
// places on the display for xdotool, and a picture of the display.
//
//   ProgramWindows program;
//   program.setup["workspaceRoot"] = workspace.root().string();
//   ProgramSession session(program.sessionOptions());
//   program.writeSetup();
//   session.start();
//   const auto panel = program.waitForWindow("New report", 30);

#include "Support/ChildProcess.hpp"
#include "Support/TestFiles.hpp"
#include "ZelvorPlatform/Files/Json.hpp"
#include "zelvornic/ProgramSession.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

namespace zelvor::testing {

class ProgramWindows {
public:
    ProgramWindows() {
        setup["snapshot"] = snapshotFile().string();
        std::filesystem::create_directories(saveFolder());
    }

    Json setup = Json::object();

    std::filesystem::path setupFile() const { return folder_.path() / "setup.json"; }
    std::filesystem::path snapshotFile() const { return folder_.path() / "snapshot.json"; }
    // Where the save dialog saves when the setup names it.
    std::filesystem::path saveFolder() const { return folder_.path() / "saved"; }

    ProgramSession::Options sessionOptions(bool withTray = true) const {
        ProgramSession::Options options;
        options.withTray = withTray;
        options.program = ZELVORNIC_TEST_PROGRAM;
        options.environment["ZELVORNIC_TEST_SETUP"] = setupFile().string();
        return options;
    }
    void writeSetup() const {
        std::ofstream file(setupFile(), std::ios::trunc);
        file << setup.dump();
    }

    // --- what the windows show ---

    Json snapshot() const {
        std::ifstream file(snapshotFile());
        std::stringstream text;
        text << file.rdbuf();
        if (text.str().empty()) return Json{{"windows", Json::array()}};
        try {
            return decodeJson(text.str());
        } catch (...) {
            return Json{{"windows", Json::array()}};
        }
    }
    std::optional<Json> window(const std::string& title) const {
        const Json shown = snapshot();
        for (const Json& window : shown["windows"])
            if (window["title"] == title) return window;
        return std::nullopt;
    }
    // The state's review as the snapshot last saw it: "none", "submitting" or "open".
    std::string review() const { return snapshot().value("review", std::string()); }
    bool waitForReview(const std::string& wanted, double seconds) const {
        return ProgramSession::waitUntil([&] { return review() == wanted; }, seconds);
    }
    // True once the recorder holds this much video.
    bool waitForBuffered(double wanted, double seconds) const {
        return ProgramSession::waitUntil([&] { return snapshot().value("bufferedSeconds", 0.0) >= wanted; }, seconds);
    }
    std::optional<Json> waitForWindow(const std::string& title, double seconds) const {
        std::optional<Json> found;
        ProgramSession::waitUntil([&] { return (found = window(title)).has_value(); }, seconds);
        return found;
    }
    static std::optional<Json> widget(const Json& window, const std::string& name) {
        for (const Json& widget : window["widgets"])
            if (widget["name"] == name) return widget;
        return std::nullopt;
    }
    // The first widget of the window whose text holds `text`.
    static std::optional<Json> widgetShowing(const Json& window, const std::string& text) {
        for (const Json& widget : window["widgets"])
            if (widget["text"].get<std::string>().find(text) != std::string::npos) return widget;
        return std::nullopt;
    }
    // True once `found` holds for the window with this title.
    bool waitUntilWindow(const std::string& title, const std::function<bool(const Json&)>& found,
                         double seconds) const {
        return ProgramSession::waitUntil(
            [&] {
                const auto shown = window(title);
                return shown && found(*shown);
            },
            seconds);
    }
    // Every text the window shows, one a line, for failure messages.
    std::string texts(const std::string& title) const {
        std::string all;
        if (const auto shown = window(title))
            for (const Json& widget : (*shown)["widgets"])
                if (!widget["text"].get<std::string>().empty())
                    all += widget["name"].get<std::string>() + ": " + widget["text"].get<std::string>() + "\n";
        return all;
    }

    // --- the display ---

    // Gives the window the keyboard (there is no window manager to do it).
    static bool focus(const ProgramSession& session, const Json& window) {
        return ChildProcess::run({"xdotool", "windowfocus", "--sync", std::to_string(window["windowId"].get<unsigned long long>())},
                                 session.environment()) == 0;
    }
    // A click in the middle of the widget.
    static bool click(const ProgramSession& session, const Json& widget) {
        const Json& rect = widget["rect"];
        const int x = rect[0].get<int>() + rect[2].get<int>() / 2;
        const int y = rect[1].get<int>() + rect[3].get<int>() / 2;
        return ChildProcess::run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"},
                                 session.environment()) == 0;
    }
    static bool type(const ProgramSession& session, const std::string& text) {
        return ChildProcess::run({"xdotool", "type", "--delay", "20", text}, session.environment()) == 0;
    }
    // The whole display as a PNG under the build's screenshots folder.
    static bool picture(const ProgramSession& session, const std::string& name) {
        const std::filesystem::path folder = ZELVORNIC_SCREENSHOTS;
        std::filesystem::create_directories(folder);
        return ChildProcess::run({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "1920x1080",
                                  "-i", session.display(), "-frames:v", "1", (folder / (name + ".png")).string()},
                                 session.environment()) == 0;
    }

private:
    TemporaryDirectory folder_;
};

} // namespace zelvor::testing
