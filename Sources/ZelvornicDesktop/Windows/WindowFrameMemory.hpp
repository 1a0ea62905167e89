#pragma once
#include <string>

class QWidget;

namespace zelvor {

class UserDefaults;

// A window's frame kept across launches in our user defaults, under the
// window's autosave name (Qt's saveGeometry() as base64).
class WindowFrameMemory {
public:
    WindowFrameMemory(UserDefaults& defaults, std::string name) : defaults_(defaults), name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    // False when nothing usable is stored; the window keeps its frame.
    bool restore(QWidget& window) const;
    void save(const QWidget& window) const;

private:
    UserDefaults& defaults_;
    std::string name_;
};

} // namespace zelvor
