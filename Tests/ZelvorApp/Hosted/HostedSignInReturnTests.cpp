// Where the application continues after a browser sign-in, over a real
// user-defaults file that a restart reads again.

#include "ZelvorApp/Hosted/HostedSignInReturn.hpp"
#include "ZelvorPlatform/TemporaryTree.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using Destination = HostedSignInReturn::Destination;
using std::nullopt;

namespace zelvor {
inline void PrintTo(const Destination& d, std::ostream* out) {
    // The kind itself is the index into this array, so the strings must follow the order of the
    // enumerators, and a new kind needs its own string or the read goes past the end.
    constexpr const char* kinds[] = {"currentReview", "mainWindow", "capture"};
    *out << kinds[static_cast<int>(d.kind)] << (d.captureID.empty() ? "" : " " + d.captureID);
}
} // namespace zelvor

namespace {

// The id becomes the last folder name of the directory, and nothing is created on disk.
SavedCapture clip(const std::string& id, bool hasReport = false) {
    SavedCapture saved;
    saved.directory = std::filesystem::path("/captures") / id;
    saved.hasReport = hasReport;
    return saved;
}

struct ReturnCase {
    const char* name;
    // With nullopt the test skips the call to remember, so no id is written to the defaults file.
    std::optional<std::string> remembered;
    bool hasCurrentReview;
    std::vector<SavedCapture> captures;
    std::set<std::string> hosted;
    Destination expected;
};

void PrintTo(const ReturnCase& c, std::ostream* out) { *out << c.name; }

class SignInReturn : public ::testing::TestWithParam<ReturnCase> {
protected:
    test::TemporaryTree tree;
    std::filesystem::path file = tree.root() / "defaults.json";
};

TEST_P(SignInReturn, ContinuesWhereTheUserLeftAndForgetsTheClip) {
    {
        // The first defaults object ends with this block, so the id can reach the second one only
        // through the file.
        UserDefaults defaults(file);
        if (GetParam().remembered) HostedSignInReturn(defaults).remember(*GetParam().remembered);
    }
    UserDefaults afterRestart(file);
    const HostedSignInReturn signInReturn(afterRestart);
    EXPECT_EQ(signInReturn.consumeDestination(GetParam().hasCurrentReview, GetParam().captures, GetParam().hosted),
              GetParam().expected);
    // A third object reads the file again, which shows that consuming the destination removed the
    // key on disk and not just in memory.
    EXPECT_FALSE(UserDefaults(file).contains(HostedSignInReturn::continuationKey));
}

// For example, with b remembered and clips a and b listed, a hosted link on a alone leaves b
// without link or report, so b's review opens. A link or a local report on the remembered clip
// itself leads to the main window instead. The sentences become test names, so they must stay
// distinct once converted.
INSTANTIATE_TEST_SUITE_P(
    Table, SignInReturn,
    ::testing::Values(
        ReturnCase{"an open review comes forward whatever is remembered", "a", true, {clip("a")}, {},
                   Destination::currentReview()},
        ReturnCase{"an open review comes forward with nothing remembered", nullopt, true, {}, {},
                   Destination::currentReview()},
        ReturnCase{"the remembered clip's review opens", "b", false, {clip("a"), clip("b")}, {"a"},
                   Destination::capture("b")},
        ReturnCase{"a remembered clip that got a hosted link shows the main window", "a", false, {clip("a")}, {"a"},
                   Destination::mainWindow()},
        ReturnCase{"a remembered clip that got a local report shows the main window", "a", false,
                   {clip("a", true)}, {}, Destination::mainWindow()},
        ReturnCase{"a remembered id that names no listed clip shows the main window", "gone", false, {clip("a")},
                   {}, Destination::mainWindow()},
        ReturnCase{"nothing remembered shows the main window", nullopt, false, {clip("a")}, {},
                   Destination::mainWindow()}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

TEST(SignInReturnContinuation, IsForgottenWhenTheUserSignsOut) {
    test::TemporaryTree tree;
    UserDefaults defaults(tree.root() / "defaults.json");
    const HostedSignInReturn signInReturn(defaults);
    signInReturn.remember("a");
    EXPECT_EQ(signInReturn.rememberedCaptureID(), "a");
    signInReturn.forget();
    EXPECT_EQ(signInReturn.rememberedCaptureID(), nullopt);
    // Clip a is listed with neither report nor link, so its review would open here if the id were
    // still remembered.
    EXPECT_EQ(signInReturn.consumeDestination(false, {clip("a")}, {}), Destination::mainWindow());
}

} // namespace
