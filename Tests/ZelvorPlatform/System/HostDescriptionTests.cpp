/*
 * Checks how a host's kernel version, hardware class, firmware values, processor type and memory
 * are worked out. The text and number rules run on fixed tables and the firmware values on a
 * made-up folder. The last test probes the real machine and compares the result with what the
 * kernel says under /proc and /sys.
 */
#include "ZelvorPlatform/System/HostDescription.hpp"
#include "ZelvorPlatform/Files/SmallTextValue.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

using namespace zelvor;
using std::nullopt;

namespace {

TEST(HostDescription, KernelVersionNumbersTakeTheLeadingTriple) {
    struct Case {
        const char* release;
        const char* expected;
    } cases[] = {
        {"6.1.0-18-amd64", "6.1.0"},
        {"6.18.44-fc-v4990", "6.18.44"},
        {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
        {"6.8-rc1", "6.8.0"},
        {"6.8", "6.8.0"},
        {"6.", "6.0.0"},
        {"4.19.0+", "4.19.0"},
        {"", "0.0.0"},
        {"linux", "0.0.0"},
        {"99999999999999999999999.1.2", "0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(kernelVersionNumbers(c.release), c.expected);
    }
}

TEST(HostDescription, HardwareClassComesFromTheChassisTypeUnlessVirtual) {
    struct Case {
        std::optional<int> chassis;
        bool virtualMachine;
        const char* expected;
    } cases[] = {
        {10, false, "Laptop"}, {9, false, "Laptop"}, {31, false, "Laptop"},  {30, false, "Tablet"},
        {3, false, "Desktop"}, {7, false, "Desktop"}, {35, false, "Desktop"}, {17, false, "Server"},
        {23, false, "Server"}, {1, false, "PC"},       {2, false, "PC"},       {99, false, "PC"},
        {nullopt, false, "PC"}, {10, true, "VirtualMachine"}, {nullopt, true, "VirtualMachine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chassis.value_or(-1)) + (c.virtualMachine ? " virtual" : ""));
        EXPECT_EQ(hardwareClassName(c.chassis, c.virtualMachine), c.expected);
    }
}

TEST(HostDescription, ReadsFirmwareValuesFromTheDmiFolder) {
    const test::TemporaryTree tree;
    tree.write("dmi/product_name", "20XW0055GE\n");
    tree.write("dmi/chassis_type", "10\n");
    const HostDescription host = HostDescription::probe(tree.root() / "dmi");
    EXPECT_EQ(host.productName, "20XW0055GE");
    EXPECT_EQ(host.chassisType, 10);

    // A second folder, so that product_name is missing there. Both a missing file and text that is
    // no number must read as absent, not as an empty string or 0.
    tree.write("odd/chassis_type", "ten\n");
    const HostDescription odd = HostDescription::probe(tree.root() / "odd");
    EXPECT_EQ(odd.productName, nullopt);
    EXPECT_EQ(odd.chassisType, nullopt);
}

std::uint64_t memTotalBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kilobytes = 0;
    // Each turn reads a name and its number, then skips the rest of the line with its unit. 2048
    // kB would return 2097152. Without a MemTotal line the result is 0.
    while (meminfo >> key >> kilobytes) {
        if (key == "MemTotal:") return kilobytes * 1024;
        meminfo.ignore(256, '\n');
    }
    return 0;
}

TEST(HostDescription, ProbesThisMachine) {
    const HostDescription host = HostDescription::probe();
    ASSERT_TRUE(host.kernelRelease.has_value());
    EXPECT_EQ(host.kernelRelease, readSmallTextValue("/proc/sys/kernel/osrelease"));
    ASSERT_TRUE(host.machine.has_value());
#if defined(__x86_64__)
    EXPECT_EQ(*host.machine, "x86_64");
#elif defined(__aarch64__)
    EXPECT_EQ(*host.machine, "aarch64");
#endif
    // The kernel's total RAM, which /proc/meminfo gives in kB.
    EXPECT_EQ(host.physicalMemoryBytes, memTotalBytes());
    // Not asserted to be present, unlike the release and machine above, since a machine may have
    // no DMI values.
    EXPECT_EQ(host.productName, readSmallTextValue("/sys/class/dmi/id/product_name"));
    const std::set<std::string> classes{"VirtualMachine", "Laptop", "Tablet", "Desktop", "Server", "PC"};
    // The class differs between machines, so the test asks only that it be one of the known names.
    EXPECT_TRUE(classes.contains(hardwareClassName(host.chassisType, host.virtualMachine)));
}

} // namespace
