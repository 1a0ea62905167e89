// Where a click on a report's link may lead, over a real capture directory
// with evidence images, a non-image, a symbolic link out of evidence/ and a
// folder beside the capture.

#include "ZelvorReports/ReportLink.hpp"
#include "ZelvorReports/ReportTestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zelvor;
using zelvor::testing::TemporaryFolder;
using zelvor::testing::writeFile;
namespace fs = std::filesystem;

namespace {

using Kind = ReportLink::Kind;

// The last three members have defaults, so a row for an ignored link needs only its name,
// destination and kind.
struct LinkCase {
    const char* name;
    std::string destination; // "{capture}" stands for the capture directory's path
    Kind kind;
    // No value differs from 0.0: "clip.mp4#t=abc" still seeks to the start, while "clip.mp4#t=-4"
    // is recognised as the clip but gives no time to seek to.
    std::optional<double> seconds = std::nullopt;
    std::string file = {};    // below the capture
    std::string address = {};
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class ReportLinks : public ::testing::TestWithParam<LinkCase> {
protected:
    // GoogleTest builds a new fixture for each row, so every row gets its own folder tree. The
    // clip and image in "other" really exist, so a refusal of them cannot be put down to a missing
    // file.
    ReportLinks() {
        writeFile(capture / "clip.mp4", "movie");
        writeFile(capture / "evidence" / "frame.PNG", "png");
        writeFile(capture / "evidence" / "shots" / "two.jpeg", "jpeg");
        writeFile(capture / "evidence" / "notes.txt", "text");
        writeFile(capture / "report.md", "# Report");
        writeFile(root.path() / "other" / "clip.mp4", "other movie");
        writeFile(root.path() / "other" / "secret.png", "outside");
        // A directory with an image's extension: neither the name nor mere existence is enough to
        // make a destination evidence.
        fs::create_directories(capture / "evidence" / "folder.png");
        fs::create_symlink(root.path() / "other" / "secret.png", capture / "evidence" / "linked.png");
        fs::create_symlink(root.path() / "other", capture / "evidence" / "away");
        // The target of this link is itself accepted when named directly, so the row using the
        // alias shows that the link alone is the reason for refusal.
        fs::create_symlink(capture / "evidence" / "frame.PNG", capture / "evidence" / "alias.png");
    }

    std::string expand(std::string text) const {
        const std::string marker = "{capture}";
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker))
            text.replace(at, marker.size(), capture.string());
        return text;
    }

    // Must stay above capture: members are initialised in declaration order, and capture is
    // computed from this folder's path.
    TemporaryFolder root;
    // The temporary folder's path may itself run through symbolic links, so it is resolved before
    // paths are compared. fs::canonical needs an existing path, which is why "capture-1" is
    // appended afterwards.
    fs::path capture = fs::canonical(root.path()) / "capture-1";
};

// All four fields are compared for every row, so an ignored link must also carry no time, file or
// address.
TEST_P(ReportLinks, LeadWhereTheCaptureAllows) {
    const LinkCase& c = GetParam();
    const ReportLink link = ReportLink::resolve(expand(c.destination), capture);
    EXPECT_EQ(link.kind, c.kind);
    EXPECT_EQ(link.seconds, c.seconds);
    // The empty case is handled apart because joining an empty path to capture would give the
    // capture directory with a trailing separator, not an empty path.
    EXPECT_EQ(link.file, c.file.empty() ? fs::path() : capture / c.file);
    EXPECT_EQ(link.address, c.address);
}

// Several rows differ from an accepted one in a single respect. "evidence/../evidence/frame.PNG"
// ends at an image that opens when named directly, yet is ignored for its dot-dot step, and
// "#t=3s" gives 0.0 rather than 3 because the whole fragment value must be a number.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportLinks,
    ::testing::Values(
        LinkCase{"AClipTimeSeeksThere", "clip.mp4#t=12.5", Kind::clip, 12.5},
        LinkCase{"AClipWithoutAFragmentStartsAtZero", "clip.mp4", Kind::clip, 0.0},
        LinkCase{"AClipTimeThatIsNoNumberStartsAtZero", "clip.mp4#t=abc", Kind::clip, 0.0},
        LinkCase{"AClipTimeWithTextAfterTheNumberStartsAtZero", "clip.mp4#t=3s", Kind::clip, 0.0},
        LinkCase{"ANegativeClipTimeIsTheClipsButSeeksNowhere", "clip.mp4#t=-4", Kind::clip},
        LinkCase{"AnInfiniteClipTimeIsTheClipsButSeeksNowhere", "clip.mp4#t=inf", Kind::clip},
        LinkCase{"AClipThroughTheCurrentFolder", "./clip.mp4#t=2", Kind::clip, 2.0},
        LinkCase{"AClipAsAnAbsoluteFileAddress", "file://{capture}/clip.mp4#t=7", Kind::clip, 7.0},
        LinkCase{"AnotherCapturesClipIsIgnored", "../other/clip.mp4#t=1", Kind::ignored},
        LinkCase{"AnEvidenceImageOpensWhateverTheCaseOfItsExtension", "evidence/frame.PNG", Kind::evidence,
                 std::nullopt, "evidence/frame.PNG"},
        LinkCase{"AnEvidenceImageInASubfolderOpens", "evidence/shots/two.jpeg", Kind::evidence, std::nullopt,
                 "evidence/shots/two.jpeg"},
        LinkCase{"AnEvidenceImageAsAnAbsoluteFileAddressOpens", "file://{capture}/evidence/frame.PNG", Kind::evidence,
                 std::nullopt, "evidence/frame.PNG"},
        LinkCase{"EvidenceThatIsNoImageIsIgnored", "evidence/notes.txt", Kind::ignored},
        LinkCase{"AMissingEvidenceImageIsIgnored", "evidence/missing.png", Kind::ignored},
        LinkCase{"AFolderNamedLikeAnImageIsIgnored", "evidence/folder.png", Kind::ignored},
        LinkCase{"AnImageOutsideEvidenceIsIgnored", "../other/secret.png", Kind::ignored},
        LinkCase{"AnImageReachedThroughDotDotIsIgnored", "evidence/../evidence/frame.PNG", Kind::ignored},
        LinkCase{"AnImageThatIsASymbolicLinkOutIsIgnored", "evidence/linked.png", Kind::ignored},
        LinkCase{"AnImageThatIsASymbolicLinkInsideIsIgnored", "evidence/alias.png", Kind::ignored},
        LinkCase{"AnImageBehindALinkedFolderIsIgnored", "evidence/away/secret.png", Kind::ignored},
        LinkCase{"AnAbsoluteFileOutsideTheCaptureIsIgnored", "/etc/passwd", Kind::ignored},
        LinkCase{"AnotherFileOfTheCaptureIsIgnored", "report.md", Kind::ignored},
        LinkCase{"AFileOnAnotherHostIsIgnored", "file://elsewhere/{capture}/evidence/frame.PNG", Kind::ignored},
        LinkCase{"AWebLinkOpensInTheBrowser", "https://example.com/a?b=1#c", Kind::web, std::nullopt, "",
                 "https://example.com/a?b=1#c"},
        LinkCase{"APlainHttpLinkOpensWithItsSchemeInLowerCase", "HTTP://example.com/", Kind::web, std::nullopt, "",
                 "http://example.com/"},
        LinkCase{"AWebLinkWithoutAHostIsIgnored", "https:///nowhere", Kind::ignored},
        LinkCase{"AMailAddressIsIgnored", "mailto:someone@example.com", Kind::ignored},
        LinkCase{"AScriptIsIgnored", "javascript:alert(1)", Kind::ignored},
        LinkCase{"AMalformedDestinationIsIgnored", "https://exa mple.com/%zz", Kind::ignored}),
    [](const auto& info) { return std::string(info.param.name); });

// The same kind of destination is a clip in the fixture above; here "gone" is never created, so
// even the clip's name leads nowhere.
TEST(ReportLinkCapture, AMissingCaptureDirectoryLeadsNowhere) {
    TemporaryFolder root;
    const ReportLink link = ReportLink::resolve("clip.mp4#t=3", root.path() / "gone");
    EXPECT_EQ(link.kind, ReportLink::Kind::ignored);
}

} // namespace
