#include "ZelvorPlatform/Updates/ProgramLauncher.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <spawn.h>

extern char** environ;

namespace zelvor {

pid_t ProgramLauncher::launch(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (const int error = posix_spawnattr_init(&attributes); error != 0) throw posixError(error, "posix_spawnattr_init");
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    // glibc reports a failed exec here, so a program that cannot run is known at once.
    const int error = ::posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throw posixError(error, "posix_spawn " + program.string());
    return child;
}

} // namespace zelvor
