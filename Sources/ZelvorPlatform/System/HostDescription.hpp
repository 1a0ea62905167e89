#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// What the kernel and the firmware say about this machine, read raw; callers
// decide which values they keep.
struct HostDescription {
    std::optional<std::string> kernelRelease; // uname release, e.g. "6.1.0-18-amd64"
    std::optional<std::string> machine;       // uname machine, e.g. "x86_64"
    std::optional<std::string> productName;   // DMI product_name
    std::optional<int> chassisType;           // DMI chassis_type (SMBIOS enclosure type)
    bool virtualMachine = false;              // a hypervisor announces itself
    std::uint64_t physicalMemoryBytes = 0;    // 0 when it cannot be read

    bool operator==(const HostDescription&) const = default;

    // Reads uname, the DMI files under `dmiRoot` and the memory size. Never fails:
    // what cannot be read stays absent.
    static HostDescription probe(const std::filesystem::path& dmiRoot = "/sys/class/dmi/id");
};

// The leading "major.minor.patch" numbers of a kernel release, missing parts
// as 0: "6.1.0-18-amd64" -> "6.1.0", "6.8-rc1" -> "6.8.0", "" -> "0.0.0".
std::string kernelVersionNumbers(std::string_view release);

// The machine's class in a short fixed vocabulary: "VirtualMachine" when a
// hypervisor announces itself, otherwise from the SMBIOS chassis type
// "Laptop", "Tablet", "Desktop" or "Server", and "PC" for anything else or
// when the firmware does not say.
std::string hardwareClassName(std::optional<int> chassisType, bool virtualMachine);

} // namespace zelvor
