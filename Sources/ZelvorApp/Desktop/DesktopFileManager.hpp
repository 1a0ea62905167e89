#pragma once
#include "ZelvorApp/Desktop/FileManager.hpp"
#include "ZelvorPlatform/Async/Executor.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"

#include <optional>
#include <string>

namespace zelvor {

// The desktop's file manager over org.freedesktop.FileManager1, the folder's
// default handler standing in when no file manager answers the bus. A call
// can wait for the bus to start the file manager, so each request runs on
// `worker` and returns at once; a request nothing could take is logged and
// fails its task.
class DesktopFileManager final : public FileManager {
public:
    static constexpr const char* kLogCategory = "desktop";

    // `worker` outlives this object; an absent address means the user's session bus.
    DesktopFileManager(Executor& worker, Logger logger, std::optional<std::string> busAddress = std::nullopt);

    Task<> showItems(const std::vector<std::filesystem::path>& files) override;
    Task<> openFolder(const std::filesystem::path& folder) override;

private:
    Executor& worker_;
    Logger logger_;
    std::optional<std::string> busAddress_;
};

} // namespace zelvor
