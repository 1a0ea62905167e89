#pragma once
#include "ZelvorApp/Desktop/DesktopFileManager.hpp"
#include "ZelvorApp/Desktop/DesktopPageOpener.hpp"
#include "ZelvorApp/Desktop/DesktopServices.hpp"
#include "ZelvorApp/Desktop/DesktopTrash.hpp"
#include "ZelvornicDesktop/Platform/QtAlertPresenter.hpp"
#include "ZelvornicDesktop/Platform/QtApplicationWindows.hpp"
#include "ZelvornicDesktop/Platform/QtClipboard.hpp"
#include "ZelvornicDesktop/Platform/QtSavePanel.hpp"
#include "ZelvornicDesktop/Platform/QtSharePicker.hpp"
#include "ZelvornicDesktop/Platform/QtSystemSound.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"

namespace zelvor {

// The application's real desktop services, owned together: the Qt ones and
// those over GIO and the session bus (the file manager's calls on a queue of
// their own).
class QtDesktopServices {
public:
    QtDesktopServices()
        : fileManagerWork_("desktop.files"), fileManager_(fileManagerWork_, Logger(makeSystemLogSink(), "desktop")),
          sharePicker_(fileManager_) {}
    QtDesktopServices(const QtDesktopServices&) = delete;
    QtDesktopServices& operator=(const QtDesktopServices&) = delete;

    DesktopServices services() {
        return DesktopServices{alerts_, sound_,  clipboard_, savePanel_,  fileManager_,
                               trash_,  pages_, windows_,   sharePicker_};
    }
    // Tests answer its dialogs.
    QtSavePanel& savePanel() { return savePanel_; }

private:
    SerialQueue fileManagerWork_;
    QtAlertPresenter alerts_;
    QtSystemSound sound_;
    QtClipboard clipboard_;
    QtSavePanel savePanel_;
    DesktopFileManager fileManager_;
    DesktopTrash trash_;
    DesktopPageOpener pages_;
    QtApplicationWindows windows_;
    QtSharePicker sharePicker_;
};

} // namespace zelvor
