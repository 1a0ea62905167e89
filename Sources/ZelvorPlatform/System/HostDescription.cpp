/*
 * Collects facts about the machine from uname, the DMI files, CPUID and sysconf, and condenses
 * them into short strings. Each source is read on its own, so one that fails leaves the other
 * values intact. The probe keeps raw values, while the version and class functions work on their
 * arguments alone and can be called without it.
 */
#include "ZelvorPlatform/System/HostDescription.hpp"

#include "ZelvorPlatform/Files/SmallTextValue.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zelvor {
namespace {

template <std::size_t N>
std::optional<std::string> unameField(const char (&field)[N]) {
    // The length comes from the array type, so the view stays inside the field even without a
    // terminating NUL. It also takes in the NUL and the padding after it.
    return decodeSmallTextValue(std::string_view(field, N), '\0');
}

std::optional<int> readChassisType(const std::filesystem::path& dmiRoot) {
    const auto text = readSmallTextValue(dmiRoot / "chassis_type");
    if (!text || text->empty()) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The number must fill the whole text: "10" gives 10, while "10x" stops at the x and reads as
    // absent, as does a value too large for int.
    if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// CPUID leaf 1 ECX bit 31 is set by every x86 hypervisor; Xen guests on other
// architectures show /sys/hypervisor/type.
bool hypervisorPresent() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when the processor lacks the leaf, so ecx is tested only after it was
    // filled. A clear bit still falls through to the file check.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & (1u << 31)) != 0) return true;
#endif
    const auto type = readSmallTextValue("/sys/hypervisor/type");
    return type && !type->empty();
}

std::uint64_t physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which must be caught before the casts turn it into a huge
    // unsigned value.
    if (pages <= 0 || pageSize <= 0) return 0;
    const auto p = static_cast<std::uint64_t>(pages);
    const auto s = static_cast<std::uint64_t>(pageSize);
    // Dividing first detects an overflow without causing one, and the result then stays at the
    // maximum. An ordinary case is 4194304 pages of 4096 bytes, which give 17179869184.
    if (p > std::numeric_limits<std::uint64_t>::max() / s) return std::numeric_limits<std::uint64_t>::max();
    return p * s;
}

} // namespace

HostDescription HostDescription::probe(const std::filesystem::path& dmiRoot) {
    HostDescription host;
    struct ::utsname names {};
    if (::uname(&names) == 0) {
        host.kernelRelease = unameField(names.release);
        host.machine = unameField(names.machine);
    }
    host.productName = readSmallTextValue(dmiRoot / "product_name");
    host.chassisType = readChassisType(dmiRoot);
    host.virtualMachine = hypervisorPresent();
    host.physicalMemoryBytes = physicalMemory();
    return host;
}

std::string kernelVersionNumbers(std::string_view release) {
    std::array<unsigned long, 3> parts{0, 0, 0};
    const char* cursor = release.data();
    const char* const end = release.data() + release.size();
    // Stops at the first thing that is not a number followed by a dot. "6.8-rc1" reads 6, passes
    // the dot, reads 8 and ends at the '-', so the third part keeps its 0; "6..1" fails on the
    // second part and gives "6.0.0".
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto [next, error] = std::from_chars(cursor, end, parts[i]);
        if (error != std::errc{}) {
            parts[i] = 0;
            break;
        }
        cursor = next;
        // The end test comes first because a string_view need not have a readable character after
        // its last one.
        if (cursor == end || *cursor != '.') break;
        ++cursor;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

std::string hardwareClassName(std::optional<int> chassisType, bool virtualMachine) {
    // Comes before the chassis type, so a guest whose firmware reports 10 is still
    // "VirtualMachine".
    if (virtualMachine) return "VirtualMachine";
    if (!chassisType) return "PC";
    switch (*chassisType) {
    case 8:  // portable
    case 9:  // laptop
    case 10: // notebook
    case 14: // sub notebook
    case 31: // convertible
    case 32: // detachable
        return "Laptop";
    case 11: // hand held
    case 30: // tablet
        return "Tablet";
    case 3:  // desktop
    case 4:  // low profile desktop
    case 5:  // pizza box
    case 6:  // mini tower
    case 7:  // tower
    case 13: // all in one
    case 15: // space-saving
    case 16: // lunch box
    case 24: // sealed-case PC
    case 35: // mini PC
    case 36: // stick PC
        return "Desktop";
    case 17: // main server chassis
    case 23: // rack mount chassis
    case 25: // multi-system chassis
    case 28: // blade
    case 29: // blade enclosure
        return "Server";
    // An unlisted number such as 12 ends like an absent one.
    default:
        return "PC";
    }
}

} // namespace zelvor
