/*
 * Starts a program with posix_spawn from an argument list and an environment built here. The
 * string vectors own the text and the pointer vectors only refer to it, so both must stay in place
 * until the spawn returns. A handover adds variables and keeps one descriptor open across the
 * exec.
 */
#include "ZelvorPlatform/Updates/ProgramLauncher.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <spawn.h>

#include <cstring>

extern char** environ;

namespace zelvor {

namespace {

// The pointers lead into the words themselves: changing or destroying the vector afterwards leaves
// them dangling. The null at the end is the terminator exec expects.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (auto& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// This process's environment without the names the handover sets, then those.
std::vector<std::string> environmentWith(const std::vector<std::string>& added) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view entry(*variable);
        // Names are compared with their "=", so adding "A=2" replaces "A=1" but keeps "AB=1".
        // Replacing matters because with two entries of one name getenv may find the old one.
        bool replaced = false;
        for (const std::string& addition : added)
            replaced = replaced || entry.substr(0, entry.find('=') + 1) == addition.substr(0, addition.find('=') + 1);
        if (!replaced) variables.emplace_back(entry);
    }
    variables.insert(variables.end(), added.begin(), added.end());
    return variables;
}

} // namespace

pid_t ProgramLauncher::launch(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    return launch(program, arguments, Handover{});
}

pid_t ProgramLauncher::launch(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                              const Handover& handover) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointersTo(words);
    std::vector<std::string> variables = environmentWith(handover.environment);
    std::vector<char*> envp = pointersTo(variables);

    posix_spawnattr_t attributes;
    if (const int error = posix_spawnattr_init(&attributes); error != 0) throw posixError(error, "posix_spawnattr_init");
    // As leader of a new session, the child also leads a process group with its own id, so the
    // whole group can be signalled by the negative id.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A descriptor duplicated onto itself loses its close-on-exec flag in the child only.
    if (handover.fd >= 0) posix_spawn_file_actions_adddup2(&actions, handover.fd, handover.fd);
    pid_t child = 0;
    // glibc reports a failed exec here, so a program that cannot run is known at once.
    const int error = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(),
                                    handover.environment.empty() ? environ : envp.data());
    // Released before the error is thrown, so a failed spawn frees them too.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throw posixError(error, "posix_spawn " + program.string());
    return child;
}

} // namespace zelvor
