#pragma once
// The tray item of the program under test as a user meets it in the real
// tray host (trayer): whether its icon is docked in the tray (mapped, of a
// usable size, inside the tray host's window), a click on it that opens its
// menu, the rows of an open menu and a click on one of them, and a window
// manager's close request for a window (there is no window manager).
//
//   ProgramTray tray(session, program);
//   ASSERT_TRUE(tray.waitDocked(30)) << tray.describe();
//   const auto menu = tray.openMenu(30);
//   ASSERT_TRUE(menu && tray.choose(*menu, "Try rewind…"));

#include "Support/ChildProcess.hpp"
#include "zelvornic/ProgramSession.hpp"
#include "zelvornic/ProgramWindows.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zelvor::testing {

class ProgramTray {
public:
    // The icon's window as the X server has it.
    struct IconWindow {
        bool viewable = false;
        bool embedded = false; // its parent is not the root window: the tray host holds it
        int x = 0, y = 0, width = 0, height = 0;
    };

    ProgramTray(const ProgramSession& session, const ProgramWindows& program) : session_(session), program_(program) {}

    // A tray host started now on the session's display, once its window is there.
    static std::unique_ptr<ChildProcess> startTrayHost(const ProgramSession& session) {
        auto host = std::make_unique<ChildProcess>(ChildProcess::Spawn{
            {"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200", "--heighttype",
             "pixel", "--height", "32"},
            -1, true, session.environment()});
        ProgramSession::waitUntil(
            [&] { return ChildProcess::run({"xdotool", "search", "--class", "trayer"}, session.environment()) == 0; },
            kPatience);
        return host;
    }

    // The icon's window id from the program's snapshot; none while Qt shows no icon.
    std::optional<unsigned long long> iconWindowId() const {
        const Json shown = program_.snapshot();
        for (const Json& window : shown["windows"])
            if (window["class"] == "QSystemTrayIconSys") return window["windowId"].get<unsigned long long>();
        return std::nullopt;
    }

    std::optional<IconWindow> iconWindow() const {
        const auto id = iconWindowId();
        if (!id) return std::nullopt;
        const std::string hex = std::to_string(*id);
        const std::string info = outputOf({"xwininfo", "-id", hex});
        const std::string tree = outputOf({"xwininfo", "-children", "-id", hex});
        std::smatch match;
        IconWindow icon;
        icon.viewable = info.find("Map State: IsViewable") != std::string::npos;
        auto number = [&](const char* label) {
            return std::regex_search(info, match, std::regex(std::string(label) + ":\\s+(-?\\d+)"))
                       ? std::stoi(match[1].str())
                       : 0;
        };
        icon.x = number("Absolute upper-left X");
        icon.y = number("Absolute upper-left Y");
        icon.width = number("Width");
        icon.height = number("Height");
        std::smatch root;
        std::smatch parent;
        if (std::regex_search(tree, root, std::regex("Root window id: (0x[0-9a-f]+)")) &&
            std::regex_search(tree, parent, std::regex("Parent window id: (0x[0-9a-f]+)")))
            icon.embedded = root[1].str() != parent[1].str();
        return icon;
    }

    bool docked() const {
        const auto icon = iconWindow();
        return icon && icon->viewable && icon->embedded && icon->width >= 16 && icon->height >= 16;
    }
    bool waitDocked(double seconds) const { return ProgramSession::waitUntil([&] { return docked(); }, seconds); }

    // What the test saw of the icon, for failure messages.
    std::string describe() const {
        const auto icon = iconWindow();
        if (!icon) return "no tray icon window is shown\n" + session_.log();
        std::ostringstream text;
        text << "icon window " << *iconWindowId() << ": viewable " << icon->viewable << ", embedded "
             << icon->embedded << ", " << icon->width << "x" << icon->height << " at " << icon->x << "," << icon->y;
        return text.str();
    }

    // The open menus, the top one first.
    std::vector<Json> openMenus() const {
        std::vector<Json> menus;
        const Json shown = program_.snapshot();
        for (const Json& window : shown["windows"])
            if (window["class"] == "QMenu" && window.contains("actions")) menus.push_back(window);
        return menus;
    }
    // The open menu that holds a row with this text.
    std::optional<Json> openMenuWith(const std::string& text) const {
        for (const Json& menu : openMenus())
            if (row(menu, text)) return menu;
        return std::nullopt;
    }
    static std::optional<Json> row(const Json& menu, const std::string& text) {
        for (const Json& action : menu["actions"])
            if (action["text"] == text) return action;
        return std::nullopt;
    }
    // The first row whose text starts with `prefix`.
    static std::optional<Json> rowStarting(const Json& menu, const std::string& prefix) {
        for (const Json& action : menu["actions"])
            if (action["text"].get<std::string>().rfind(prefix, 0) == 0) return action;
        return std::nullopt;
    }

    // A click on the icon, and its menu once it is open.
    std::optional<Json> openMenu(double seconds) const {
        const auto icon = iconWindow();
        if (!icon) return std::nullopt;
        if (!pointAt(icon->x + icon->width / 2, icon->y + icon->height / 2, true)) return std::nullopt;
        std::optional<Json> menu;
        ProgramSession::waitUntil([&] { return (menu = openMenuWith("Quit Zelvornic")).has_value(); }, seconds);
        return menu;
    }
    bool waitMenusClosed(double seconds) const {
        return ProgramSession::waitUntil([&] { return openMenus().empty(); }, seconds);
    }

    // The pointer on the row (a submenu opens under it); with `click`, chosen.
    bool point(const Json& menu, const std::string& text, bool click) const {
        const auto action = row(menu, text);
        if (!action) return false;
        const Json& rect = (*action)["rect"];
        return pointAt(rect[0].get<int>() + rect[2].get<int>() / 2, rect[1].get<int>() + rect[3].get<int>() / 2,
                       click);
    }
    bool choose(const Json& menu, const std::string& text) const { return point(menu, text, true); }

    // What a window manager sends for the close button of a window's title
    // bar, once the window is on the screen (a close cannot come earlier).
    bool askToClose(unsigned long long windowId) const {
        const std::string id = std::to_string(windowId);
        if (!ProgramSession::waitUntil(
                [&] { return outputOf({"xwininfo", "-id", id}).find("Map State: IsViewable") != std::string::npos; }, kPatience))
            return false;
        xcb_connection_t* connection = xcb_connect(session_.display().c_str(), nullptr);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            return false;
        }
        auto atom = [&](const char* name) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::string(name).size()), name),
                nullptr);
            const xcb_atom_t found = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
            std::free(reply);
            return found;
        };
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = static_cast<xcb_window_t>(windowId);
        message.type = atom("WM_PROTOCOLS");
        message.data.data32[0] = atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        // Checked, so the server has handled the request before the
        // connection closes: a server that sees the hang-up beside unread
        // requests drops them, and a busy one often does.
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_send_event_checked(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                                               reinterpret_cast<const char*>(&message)));
        const bool sent = error == nullptr && !xcb_connection_has_error(connection);
        std::free(error);
        xcb_disconnect(connection);
        return sent;
    }

private:
    bool pointAt(int x, int y, bool click) const {
        std::vector<std::string> command{"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)};
        if (click) command.insert(command.end(), {"click", "1"});
        return ChildProcess::run(command, session_.environment()) == 0;
    }

    std::string outputOf(const std::vector<std::string>& command) const {
        const std::filesystem::path out = session_.folder() / "tray-output.txt";
        std::vector<std::string> shell{"sh", "-c", "\"$@\" > \"$0\" 2>&1", out.string()};
        shell.insert(shell.end(), command.begin(), command.end());
        ChildProcess::run(shell, session_.environment());
        std::ifstream file(out);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    const ProgramSession& session_;
    const ProgramWindows& program_;
};

} // namespace zelvor::testing
