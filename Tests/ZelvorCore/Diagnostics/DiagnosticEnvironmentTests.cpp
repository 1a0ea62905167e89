/*
 * Checks how a DiagnosticEnvironment is filled from a host description and the build's version
 * texts: first the filter for single tokens, then describing with made-up hosts, and finally
 * current against the machine that runs the tests. Optional texts that do not pass the filter are
 * dropped whole, not shortened or repaired, while required values fall back to fixed ones. The
 * last test asks uname itself, so its expectations vary with the machine.
 */
#include "ZelvorCore/Diagnostics/CaptureDiagnostics.hpp"
#include "ZelvorCore/DiagnosticsTestSupport.hpp"
#include "ZelvorPlatform/Base/BuildInfo.hpp"
#include "ZelvorPlatform/System/HostDescription.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <regex>
#include <set>
#include <string>

using namespace zelvor;

namespace {

using std::nullopt;

// Letters, digits, comma, dot, underscore and hyphen are kept, up to 64 bytes: 64 sevens pass and
// 65 do not. A single other character, such as a space, slash, tab or umlaut, costs the whole
// text.
TEST(DiagnosticEnvironment, CompactTokensAreKeptWholeOrLeftOut) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::string> expected;
    } cases[] = {
        {"1.2-beta_3", "1.2-beta_3"},
        {"6.1.0-18-amd64", "6.1.0-18-amd64"},
        {"a,b", "a,b"},
        {std::string(64, '7'), std::string(64, '7')},
        {std::string(65, '7'), nullopt},
        {"1.2 (3)", nullopt},
        {"Standard PC (Q35 + ICH9, 2009)", nullopt},
        {"x86/64", nullopt},
        {"Zürich", nullopt},
        {"tab\there", nullopt},
        {"", nullopt},
        {nullopt, nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        EXPECT_EQ(DiagnosticEnvironment::compactToken(c.text), c.expected);
    }
}

HostDescription laptop() {
    HostDescription host;
    // Feeds two fields: osVersion takes the leading numbers, 6.1.0, and osBuild the whole text.
    host.kernelRelease = "6.1.0-18-amd64";
    host.machine = "aarch64";
    host.productName = "20XW0055GE";
    // The test below expects the class "Laptop" for this value.
    host.chassisType = 10;
    host.physicalMemoryBytes = 17179869184ull;
    return host;
}

TEST(DiagnosticEnvironment, DescribesTheHostAndTheBuild) {
    const DiagnosticEnvironment environment = DiagnosticEnvironment::describing(laptop(), {"0.1.0", "42"});
    EXPECT_EQ(environment.osVersion, "6.1.0");
    EXPECT_EQ(environment.osBuild, "6.1.0-18-amd64");
    EXPECT_EQ(environment.appVersion, "0.1.0");
    EXPECT_EQ(environment.appBuild, "42");
    EXPECT_EQ(environment.hardwareClass, "Laptop");
    EXPECT_EQ(environment.hardwareModel, "20XW0055GE");
    EXPECT_EQ(environment.processArchitecture, "aarch64");
    EXPECT_EQ(environment.physicalMemoryBytes, 17179869184ull);
}

TEST(DiagnosticEnvironment, TextsThatAreNotCompactAreLeftOut) {
    // Each row but the last spoils or omits one text and expects the others untouched: a version
    // of 65 bytes is dropped, yet its build number "3" remains.
    struct Case {
        const char* name;
        HostDescription host;
        DiagnosticEnvironment::Bundle bundle;
        std::optional<std::string> appVersion;
        std::optional<std::string> appBuild;
        std::optional<std::string> hardwareModel;
        std::optional<std::string> osBuild;
    } cases[] = {
        {"build with a space and parentheses", laptop(), {"1.2", "1.2 (3)"}, "1.2", nullopt, "20XW0055GE", "6.1.0-18-amd64"},
        {"version of 65 bytes", laptop(), {std::string(65, '1'), "3"}, nullopt, "3", "20XW0055GE", "6.1.0-18-amd64"},
        {"no build number", laptop(), {"1.2-beta_3", nullopt}, "1.2-beta_3", nullopt, "20XW0055GE", "6.1.0-18-amd64"},
        {"model with spaces", [] { auto h = laptop(); h.productName = "Standard PC (Q35 + ICH9, 2009)"; return h; }(),
         {"1", "2"}, "1", "2", nullopt, "6.1.0-18-amd64"},
        {"nothing known", HostDescription{}, {}, nullopt, nullopt, nullopt, nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DiagnosticEnvironment environment = DiagnosticEnvironment::describing(c.host, c.bundle);
        EXPECT_EQ(environment.appVersion, c.appVersion);
        EXPECT_EQ(environment.appBuild, c.appBuild);
        EXPECT_EQ(environment.hardwareModel, c.hardwareModel);
        EXPECT_EQ(environment.osBuild, c.osBuild);
    }
    // The required values are there even when nothing could be read.
    const DiagnosticEnvironment empty = DiagnosticEnvironment::describing(HostDescription{}, {});
    // Fixed fallbacks, so that the required keys can be written for a host about which nothing is
    // known.
    EXPECT_EQ(empty.osVersion, "0.0.0");
    EXPECT_EQ(empty.hardwareClass, "PC");
    EXPECT_EQ(empty.processArchitecture, "unknown");
    EXPECT_NO_THROW(encodeJson(toJson(empty)));
}

TEST(DiagnosticEnvironment, CurrentDescribesThisMachineAndBuild) {
    struct ::utsname names {};
    // Everything below compares with these names, so the test stops here if they cannot be had.
    ASSERT_EQ(::uname(&names), 0);
    const DiagnosticEnvironment environment = DiagnosticEnvironment::current();
    // Read off uname's release by its own shape, "6.1.0-18-amd64" or "6.1".
    const std::string release = names.release;
    // The match refers into release, which therefore has to be a named string that outlives it.
    std::smatch numbers;
    ASSERT_TRUE(std::regex_search(release, numbers, std::regex(R"(^(\d+)\.(\d+)(?:\.(\d+))?)"))) << release;
    // The third number is optional in the release: "6.1" is expected as "6.1.0", and
    // "6.1.0-18-amd64" also as "6.1.0".
    EXPECT_EQ(environment.osVersion,
              numbers.str(1) + "." + numbers.str(2) + "." + (numbers[3].matched ? numbers.str(3) : std::string("0")));
    // Repeats the token rule as a pattern, because the kernel's release may or may not obey it.
    // One ending in "+", for instance, takes the else branch and must be left out.
    if (std::regex_match(release, std::regex("[A-Za-z0-9,._-]{1,64}")))
        EXPECT_EQ(environment.osBuild, release);
    else
        EXPECT_EQ(environment.osBuild, nullopt);
    EXPECT_EQ(environment.processArchitecture, names.machine);
    EXPECT_EQ(environment.appVersion, build::kShortVersion);
    EXPECT_EQ(environment.appBuild, build::kBuildNumber);
    // Which class fits depends on the machine, so only membership in the list is checked. A new
    // class has to be added here.
    const std::set<std::string> classes{"VirtualMachine", "Laptop", "Tablet", "Desktop", "Server", "PC"};
    EXPECT_TRUE(classes.contains(environment.hardwareClass)) << environment.hardwareClass;
    EXPECT_GT(environment.physicalMemoryBytes, 0u);
    // What the manifest carries reads back the same.
    EXPECT_EQ(environmentFromJson(toJson(environment)), environment);
}

} // namespace
