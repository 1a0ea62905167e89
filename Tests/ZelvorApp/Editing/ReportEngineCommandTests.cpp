/*
 * Checks how a report request becomes a process to start, without starting one. A request and a
 * workspace setup go into make(), which yields the executable, arguments, working directory and
 * environment, or throws a ReportEngineError with a kind and a sentence for the user. The local
 * mode is wrapped in a sandbox and the cloud mode is run directly, while both get the same
 * environment. The PATH rule and the naming of output files are checked on their own, since they
 * need no workspace.
 */
#include "ZelvorApp/Editing/ReportEngineCommand.hpp"

#include "ZelvorApp/Editing/ReportEngineError.hpp"
#include "ZelvorApp/EngineWorkspace.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
namespace fs = std::filesystem;

namespace {

class ReportEngineCommandTest : public ::testing::Test {
protected:
    // Both paths lie under the workspace root. The default note contains a line break, to show
    // that it survives inside one argument.
    ReportEngineRequest request(ProcessingMode mode, std::string note = "Saving a draft\nfailed") const {
        return {mode, workspace.root() / "capture/report-input", std::move(note),
                workspace.root() / "capture/report-local-x.md"};
    }
    // Returns what follows the first "--", which is the command bwrap runs inside the sandbox;
    // bwrap's own options before it are not compared. Without a separator the result is empty, so
    // the comparison fails instead of reading past the end.
    static std::vector<std::string> afterSeparator(const std::vector<std::string>& arguments) {
        const auto separator = std::find(arguments.begin(), arguments.end(), "--");
        return separator == arguments.end() ? std::vector<std::string>{}
                                            : std::vector<std::string>(std::next(separator), arguments.end());
    }
    std::string at(const char* relative) const { return (workspace.root() / relative).string(); }

    EngineWorkspace workspace;
};

TEST_F(ReportEngineCommandTest, TheLocalEngineRunsTheWorkspacesPythonUnderBubblewrapWithThePartsArguments) {
    const auto command = ReportEngineCommand::make(workspace.setup(), request(ProcessingMode::local));

    EXPECT_TRUE(command.sandboxed);
    EXPECT_EQ(command.process.executable, fs::path("/usr/bin/bwrap"));
    EXPECT_EQ(command.process.workingDirectory, workspace.root());
    // The note is joined to its option with "=", so a note beginning with a dash cannot be taken
    // for another option. The line break needs no quoting because arguments are passed as a list.
    EXPECT_EQ(afterSeparator(command.process.arguments),
              (std::vector<std::string>{at(".venv/bin/python"), at("scripts/local_report.py"), "--capture",
                                        at("capture/report-input"), "--intent=Saving a draft\nfailed", "--output",
                                        at("capture/report-local-x.md")}));
}

TEST_F(ReportEngineCommandTest, TheCloudEngineRunsTheJavaScriptRuntimeWithThePartsArguments) {
    const auto command = ReportEngineCommand::make(workspace.setup(), request(ProcessingMode::cloud, ""));

    EXPECT_FALSE(command.sandboxed);
    EXPECT_EQ(command.process.executable, workspace.runtime());
    EXPECT_EQ(command.process.workingDirectory, workspace.root());
    // An empty note still produces "--intent=", so the option is present in every case. There is
    // no "--" to skip here, and "--input video" is passed in this mode only.
    EXPECT_EQ(command.process.arguments,
              (std::vector<std::string>{at("cloud/report.mjs"), "--capture", at("capture/report-input"), "--intent=",
                                        "--output", at("capture/report-local-x.md"), "--input", "video"}));
}

TEST_F(ReportEngineCommandTest, BothEnginesGetTheApplicationsEnvironmentWithTheirPathAndUnbufferedPython) {
    // PATH and PYTHONUNBUFFERED are set to values that must change, HOME and LANG to values that
    // must pass through untouched.
    const ProcessEnvironment application({"HOME=/home/someone", "PATH=/home/someone/bin:/usr/bin", "PYTHONUNBUFFERED=0",
                                          "LANG=de_DE.UTF-8"});
    // The fixed folders go in front of the application's own PATH. Duplicates are kept, so
    // /usr/bin appears twice, and PYTHONUNBUFFERED is replaced, not added a second time.
    const ProcessEnvironment expected({"HOME=/home/someone",
                                       "PATH=/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/home/someone/bin:/usr/bin",
                                       "PYTHONUNBUFFERED=1", "LANG=de_DE.UTF-8"});
    for (const auto mode : allProcessingModes) {
        EXPECT_EQ(ReportEngineCommand::make(workspace.setup(application), request(mode)).process.environment, expected)
            << rawValue(mode);
    }
}

struct PathCase {
    const char* name;
    // No value means PATH is not set at all, which is kept apart from a PATH set to the empty
    // string.
    std::optional<std::string> previous;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in
// failures.
void PrintTo(const PathCase& value, std::ostream* out) { *out << value.name; }


class EnginePathTest : public ::testing::TestWithParam<PathCase> {};

// On POSIX systems an empty PATH entry, from a leading, trailing or doubled colon, means the
// current directory, so programs could be picked up from wherever the engine runs.
TEST_P(EnginePathTest, HasNoEmptyEntryThatWouldPutTheCurrentDirectoryOnIt) {
    EXPECT_EQ(ReportEngineCommand::enginePath(GetParam().previous), GetParam().expected);
}

constexpr const char* kPrefix = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";

// Empty entries are dropped and the rest keep their order: "/a::/b" adds ":/a:/b" after the
// prefix, while ":::" holds only empty entries and adds nothing, not even a colon.
INSTANTIATE_TEST_SUITE_P(
    PreviousPaths, EnginePathTest,
    ::testing::Values(PathCase{"Unset", std::nullopt, kPrefix}, PathCase{"Empty", "", kPrefix},
                      PathCase{"OneFolder", "/x/bin", std::string(kPrefix) + ":/x/bin"},
                      PathCase{"TrailingColon", "/x/bin:", std::string(kPrefix) + ":/x/bin"},
                      PathCase{"LeadingColon", ":/x/bin", std::string(kPrefix) + ":/x/bin"},
                      PathCase{"DoubledColon", "/a::/b", std::string(kPrefix) + ":/a:/b"},
                      PathCase{"OnlyColons", ":::", kPrefix}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReportEngineCommandTest, WithoutAConfiguredAbsoluteWorkspaceTheEngineIsUnavailable) {
    writeFile(workspace.root() / "a-file", "");
    // An empty or relative setting counts as no workspace, since a relative one would depend on
    // the current directory. An absolute path that is missing or names a regular file is reported
    // as a missing workspace.
    const std::vector<std::pair<std::string, ReportEngineError::Kind>> cases{
        {"", ReportEngineError::Kind::noWorkspace},
        {".", ReportEngineError::Kind::noWorkspace},
        {"workspace", ReportEngineError::Kind::noWorkspace},
        {(workspace.root() / "missing").string(), ReportEngineError::Kind::workspaceMissing},
        {(workspace.root() / "a-file").string(), ReportEngineError::Kind::workspaceMissing},
    };
    for (const auto& [configured, kind] : cases) {
        auto setup = workspace.setup();
        setup.workspace = configured;
        try {
            ReportEngineCommand::make(setup, request(ProcessingMode::local));
            // Reached only when make() did not throw. ADD_FAILURE does not end the test, so the
            // remaining cases still run.
            ADD_FAILURE() << "an engine command was made for the workspace \"" << configured << "\"";
        } catch (const ReportEngineError& error) {
            EXPECT_EQ(error.kind(), kind) << configured;
            EXPECT_NE(std::string(error.what()).find("Your recording is saved."), std::string::npos);
        }
    }
}

TEST_F(ReportEngineCommandTest, ANoteHoldingANulIsRefusedWithASentence) {
    try {
        // The length 12 counts 6 + 1 + 5 characters. Without it the string would end at the NUL
        // and hold just "before". A process argument is NUL-terminated too, so such a note would
        // reach the engine cut short.
        ReportEngineCommand::make(workspace.setup(), request(ProcessingMode::cloud, std::string("before\0after", 12)));
        FAIL() << "a note with a NUL was passed on";
    } catch (const ReportEngineError& error) {
        EXPECT_EQ(error.kind(), ReportEngineError::Kind::noteHoldsNul);
        EXPECT_STREQ(error.what(), "Your note holds a NUL character, which cannot be passed to the report engine. "
                                   "Remove it and try again. Your recording is saved.");
    }
}

TEST(ReportFileNameTest, NamesTheModeTheUtcTimeWithoutColonsAndTheRunsFirstEightHexDigits) {
    // The 750 ms must be dropped, not rounded: the names below say 09Z, where rounding would give
    // 10Z.
    const auto when = std::chrono::sys_days{std::chrono::year{2025} / 3 / 7} + std::chrono::hours{14} +
                      std::chrono::minutes{5} + std::chrono::seconds{9} + std::chrono::milliseconds{750};
    // The first four bytes, 1a 2b 3c 4d, give the suffix 1A2B3C4D in upper case; the other twelve
    // do not appear in the name.
    const Uuid generation({0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x40, 0x11, 0x82, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99});

    EXPECT_EQ(ReportEngineCommand::outputFileName(ProcessingMode::local, when, generation),
              "report-local-2025-03-07T14-05-09Z-1A2B3C4D.md");
    EXPECT_EQ(ReportEngineCommand::outputFileName(ProcessingMode::cloud, when, generation),
              "report-cloud-2025-03-07T14-05-09Z-1A2B3C4D.md");
}

TEST(ReportFileNameTest, TwoRunsInTheSameSecondGetDifferentNames) {
    // The time is read once and used for both names, so only the random part can make them differ.
    const auto now = std::chrono::system_clock::now();
    EXPECT_NE(ReportEngineCommand::outputFileName(ProcessingMode::local, now, Uuid::random()),
              ReportEngineCommand::outputFileName(ProcessingMode::local, now, Uuid::random()));
}

} // namespace
