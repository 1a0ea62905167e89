#pragma once
#include "ZelvorApp/Desktop/Alert.hpp"
#include "ZelvorApp/Desktop/ApplicationWindows.hpp"
#include "ZelvorApp/Desktop/Clipboard.hpp"
#include "ZelvorApp/Desktop/FileManager.hpp"
#include "ZelvorApp/Desktop/PageOpener.hpp"
#include "ZelvorApp/Desktop/SavePanel.hpp"
#include "ZelvorApp/Desktop/SharePicker.hpp"
#include "ZelvorApp/Desktop/SystemSound.hpp"
#include "ZelvorApp/Desktop/Trash.hpp"

namespace zelvor {

// The desktop services the application state calls, chosen once by the entry
// point (the desktop layer's implementations) or by a test (fakes). The state
// does not own them; they outlive it.
struct DesktopServices {
    AlertPresenter& alerts;
    SystemSound& sound;
    Clipboard& clipboard;
    SavePanel& savePanel;
    FileManager& fileManager;
    Trash& trash;
    PageOpener& pages;
    ApplicationWindows& windows;
    SharePicker& sharePicker;
};

} // namespace zelvor
