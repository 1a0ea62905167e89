/*
 * Runs file manager requests on the worker executor. Both methods copy their inputs into a job,
 * post it and return a task of the same promise, which the job resolves after the bus call or
 * rejects with the caught exception.
 */
#include "ZelvorApp/Desktop/DesktopFileManager.hpp"

#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/Desktop/FileManagerBus.hpp"

#include <exception>

namespace zelvor {

DesktopFileManager::DesktopFileManager(Executor& worker, Logger logger, std::optional<std::string> busAddress)
    : worker_(worker), logger_(std::move(logger)), busAddress_(std::move(busAddress)) {}

Task<> DesktopFileManager::showItems(const std::vector<std::filesystem::path>& files) {
    Promise<> done;
    // Captures copies rather than `this` or the caller's references, which may be gone by the time
    // the job runs.
    worker_.post([files, logger = logger_, address = busAddress_, done] {
        try {
            FileManagerBus::showItems(files, address);
            done.resolve();
        } catch (const std::exception& error) {
            logger.error(std::string("Could not show the files: ") + error.what());
            done.reject(std::current_exception());
        }
    });
    return done.task();
}

Task<> DesktopFileManager::openFolder(const std::filesystem::path& folder) {
    Promise<> done;
    worker_.post([folder, logger = logger_, address = busAddress_, done] {
        try {
            FileManagerBus::showFolder(folder, address);
            done.resolve();
        } catch (const std::exception& error) {
            // Logged here as well as rejected, so a failure leaves a trace even if the caller
            // ignores the task.
            logger.error(std::string("Could not open the folder: ") + error.what());
            done.reject(std::current_exception());
        }
    });
    return done.task();
}

} // namespace zelvor
