#include "ZelvorApp/Desktop/DesktopFileManager.hpp"

#include "ZelvorPlatform/Desktop/FileManagerBus.hpp"

#include <exception>

namespace zelvor {

DesktopFileManager::DesktopFileManager(Executor& worker, Logger logger, std::optional<std::string> busAddress)
    : worker_(worker), logger_(std::move(logger)), busAddress_(std::move(busAddress)) {}

void DesktopFileManager::showItems(const std::vector<std::filesystem::path>& files) {
    worker_.post([files, logger = logger_, address = busAddress_] {
        try {
            FileManagerBus::showItems(files, address);
        } catch (const std::exception& error) {
            logger.error(std::string("Could not show the files: ") + error.what());
        }
    });
}

void DesktopFileManager::openFolder(const std::filesystem::path& folder) {
    worker_.post([folder, logger = logger_, address = busAddress_] {
        try {
            FileManagerBus::showFolder(folder, address);
        } catch (const std::exception& error) {
            logger.error(std::string("Could not open the folder: ") + error.what());
        }
    });
}

} // namespace zelvor
