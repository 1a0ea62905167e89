#pragma once
#include "ZelvorPlatform/Files/FileSystem.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorReports/ReportStore.hpp"
#include "ZelvorReports/ReportStoreError.hpp"

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace zelvor::testing {

namespace fs = std::filesystem;

// A private temporary folder, removed at the end of the test.
class TemporaryFolder {
public:
    TemporaryFolder() : path_(fs::temp_directory_path() / ("zelvor-reports-" + uniqueToken())) { createDirectory(path_); }
    ~TemporaryFolder() { removeTree(path_); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void writeFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline mode_t modeOf(const fs::path& path) {
    struct ::stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

inline std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The sentence of a ReportStoreError thrown by the action, "" when none was thrown.
inline std::string sentenceOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ReportStoreError& error) {
        return error.sentence();
    }
    return "";
}

// What the action ended with: "ok", a ReportStoreError sentence, or "errno N".
inline std::string outcomeOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ReportStoreError& error) {
        return error.sentence();
    } catch (const PlatformError& error) {
        return "errno " + std::to_string(error.info().code);
    }
    return "ok";
}

// The errno of a platform error thrown by the action, 0 when none was thrown.
inline long errnoOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PlatformError& error) {
        return error.info().code;
    }
    return 0;
}

// Options with a fixed locale and zone and, when given, scripted UUIDs.
inline ReportStoreOptions fixedOptions(std::deque<Uuid> uuids = {}) {
    ReportStoreOptions options;
    options.dates = ReportDateFormat("en_US", "UTC");
    if (!uuids.empty()) {
        auto queue = std::make_shared<std::deque<Uuid>>(std::move(uuids));
        options.makeUuid = [queue] {
            if (queue->empty()) return Uuid::random();
            const Uuid next = queue->front();
            queue->pop_front();
            return next;
        };
    }
    return options;
}

inline Uuid uuidOfByte(std::uint8_t value) {
    Uuid::Bytes bytes;
    bytes.fill(value);
    return Uuid(bytes);
}

inline std::string goldenFile(const std::string& name) { return readFile(fs::path(ZELVOR_REPORTS_GOLDEN_DIR) / name); }

inline const char* kNotRegularOrLink =
    "A report or evidence path is not a regular file/directory, or is a symbolic link.";

} // namespace zelvor::testing
