#pragma once
// Where a running process's resident memory goes, read from /proc/<pid>/smaps.
//
// Categories, by mapping:
// - shared libraries: file-backed mappings (program, libraries, ICU data);
//   their clean pages are shared with every process using the same files and
//   the kernel can drop them at any time, so they are counted apart from the
//   dirty pages (relocated data), which are the process's own;
// - thread stacks: the mappings a thread's stack pointer lies in, and [stack];
// - SysV SHM: shared-memory segments (the MIT-SHM grab);
// - anonymous heap: [heap] and every other anonymous mapping (malloc arenas,
//   large allocations, encoder buffers);
// - other: the rest (vdso, device and memfd mappings).
// The process's own memory is everything resident but the clean pages of
// files.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zelvor::bench {

struct MemoryBreakdown {
    double libraryCleanMiB = 0;
    double libraryDirtyMiB = 0;
    double anonymousMiB = 0;
    double stacksMiB = 0;
    double sharedMemoryMiB = 0;
    double otherMiB = 0;
    int threads = 0;
    bool valid = false;

    double totalMiB() const {
        return libraryCleanMiB + libraryDirtyMiB + anonymousMiB + stacksMiB + sharedMemoryMiB + otherMiB;
    }
    // Resident memory that is the process's alone (or its segment's).
    double ownMiB() const { return totalMiB() - libraryCleanMiB; }
};

namespace detail {

inline std::string procPath(pid_t pid, const std::string& leaf) {
    return "/proc/" + std::to_string(pid) + "/" + leaf;
}

// The stack pointers of the process's threads that are in a system call (a
// waiting thread always is); a running one tells nothing.
inline std::vector<std::uint64_t> stackPointers(pid_t pid, int& threads) {
    std::vector<std::uint64_t> pointers;
    threads = 0;
    DIR* tasks = opendir(procPath(pid, "task").c_str());
    if (!tasks) return pointers;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        ++threads;
        std::ifstream syscall(procPath(pid, "task/" + std::string(entry->d_name) + "/syscall"));
        std::vector<std::string> fields;
        std::string field;
        while (syscall >> field) fields.push_back(field);
        // "nr a1 .. a6 sp pc", or "-1 sp pc" outside a call.
        if (fields.size() >= 3 && fields[0] != "running")
            pointers.push_back(std::stoull(fields[fields.size() - 2], nullptr, 16));
    }
    closedir(tasks);
    return pointers;
}

} // namespace detail

inline MemoryBreakdown readMemoryBreakdown(pid_t pid) {
    MemoryBreakdown result;
    const std::vector<std::uint64_t> pointers = detail::stackPointers(pid, result.threads);
    std::ifstream smaps(detail::procPath(pid, "smaps"));
    if (!smaps) return result;

    enum class Kind { library, stack, shm, anonymous, other };
    Kind kind = Kind::other;
    double rss = 0, privateDirty = 0, sharedDirty = 0;
    bool inMapping = false;
    const auto flush = [&] {
        if (!inMapping) return;
        switch (kind) {
        case Kind::library:
            result.libraryDirtyMiB += (privateDirty + sharedDirty) / 1024.0;
            result.libraryCleanMiB += (rss - privateDirty - sharedDirty) / 1024.0;
            break;
        case Kind::stack: result.stacksMiB += rss / 1024.0; break;
        case Kind::shm: result.sharedMemoryMiB += rss / 1024.0; break;
        case Kind::anonymous: result.anonymousMiB += rss / 1024.0; break;
        case Kind::other: result.otherMiB += rss / 1024.0; break;
        }
    };

    std::string line;
    while (std::getline(smaps, line)) {
        std::uint64_t start = 0, end = 0;
        char permissions[8] = {};
        unsigned long long offset = 0, inode = 0;
        char device[16] = {};
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %7s %llx %15s %llu %n", &start, &end, permissions,
                        &offset, device, &inode, &consumed) >= 6 &&
            line.find(':') > line.find(' ')) {
            flush();
            inMapping = true;
            rss = privateDirty = sharedDirty = 0;
            const std::string name = consumed > 0 && static_cast<std::size_t>(consumed) <= line.size()
                                         ? line.substr(static_cast<std::size_t>(consumed))
                                         : std::string();
            bool holdsStackPointer = false;
            for (std::uint64_t sp : pointers) holdsStackPointer |= sp >= start && sp < end;
            if (name == "[stack]" || holdsStackPointer)
                kind = Kind::stack;
            else if (name.rfind("/SYSV", 0) == 0)
                kind = Kind::shm;
            else if (name.empty() || name == "[heap]")
                kind = Kind::anonymous;
            else if (name[0] == '/' && name.rfind("/dev/", 0) != 0 && name.rfind("/memfd:", 0) != 0)
                kind = Kind::library;
            else
                kind = Kind::other;
            continue;
        }
        double kilobytes = 0;
        if (std::sscanf(line.c_str(), "Rss: %lf kB", &kilobytes) == 1) rss = kilobytes;
        else if (std::sscanf(line.c_str(), "Private_Dirty: %lf kB", &kilobytes) == 1) privateDirty = kilobytes;
        else if (std::sscanf(line.c_str(), "Shared_Dirty: %lf kB", &kilobytes) == 1) sharedDirty = kilobytes;
    }
    flush();
    result.valid = inMapping;
    return result;
}

// VmRSS of a process in MiB; 0 when it is gone.
inline double residentMiB(pid_t pid) {
    std::ifstream status(detail::procPath(pid, "status"));
    std::string line;
    while (std::getline(status, line)) {
        double kilobytes = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %lf kB", &kilobytes) == 1) return kilobytes / 1024.0;
    }
    return 0;
}

} // namespace zelvor::bench
