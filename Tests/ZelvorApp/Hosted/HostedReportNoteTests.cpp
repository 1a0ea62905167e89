/*
 * Checks how the note sent with a report is taken from intent.txt in a clip's directory. Readable
 * text of up to 32768 bytes comes back byte for byte. A table of stages then puts something
 * unusable in its place, or nothing at all, and the same read must return an empty string. Each
 * test works in temporary directories of its own, so no case sees another's files.
 */
#include "Support/CaseNames.hpp"
#include "Support/TestFiles.hpp"

#include "ZelvorApp/Hosted/HostedReportNote.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <sys/stat.h>

namespace zelvor::testing {
namespace {

namespace fs = std::filesystem;

// The leading spaces, the line break, the non-ASCII letter and the final space must all survive,
// so trimming or normalising in the reader would fail here.
TEST(HostedReportNote, IsTheTextOfIntentTxtUnchanged) {
    TemporaryDirectory capture;
    writeFile(capture / "intent.txt", "  The save button does nothing.\n\u00e9 ");
    EXPECT_EQ(HostedReportNote::read(capture.path()), "  The save button does nothing.\n\u00e9 ");
}

// The limit is inclusive and counts bytes: 32768 pass whole, while the table below shows 32769
// giving nothing.
TEST(HostedReportNote, OfExactly32768BytesIsReadWhole) {
    TemporaryDirectory capture;
    const std::string note(32'768, 'a');
    writeFile(capture / "intent.txt", note);
    EXPECT_EQ(HostedReportNote::read(capture.path()), note);
}

// Every file the note cannot safely be taken from gives the empty note.
struct UnusableNote {
    const char* what;
    // Prepares the clip's directory before the read. The second directory lies outside the clip,
    // for the case whose link leads there.
    std::function<void(const TemporaryDirectory& capture, const TemporaryDirectory& elsewhere)> stage;
};

void PrintTo(const UnusableNote& note, std::ostream* out) { *out << note.what; }

class AnUnusableNoteIsSentEmpty : public ::testing::TestWithParam<UnusableNote> {};

TEST_P(AnUnusableNoteIsSentEmpty, AndTheClipIsStillSubmitted) {
    TemporaryDirectory capture;
    TemporaryDirectory elsewhere;
    GetParam().stage(capture, elsewhere);
    EXPECT_EQ(HostedReportNote::read(capture.path()), "");
}

// In the last case the byte E9 opens a three-byte UTF-8 sequence that the text ends without
// completing.
INSTANTIATE_TEST_SUITE_P(
    HostedReportNote, AnUnusableNoteIsSentEmpty,
    ::testing::Values(
        UnusableNote{"a missing file", [](auto&, auto&) {}},
        UnusableNote{"a link to a readable note elsewhere",
                     [](const TemporaryDirectory& capture, const TemporaryDirectory& elsewhere) {
                         // The target is short, valid text, so an empty result can only come from
                         // refusing the link itself.
                         writeFile(elsewhere / "secret.txt", "private text of another folder");
                         fs::create_symlink(elsewhere / "secret.txt", capture / "intent.txt");
                     }},
        UnusableNote{"a FIFO, which must not stall the read",
                     [](const TemporaryDirectory& capture, auto&) {
                         // Nothing ever opens the other end, so an ordinary blocking open for
                         // reading would wait forever and hang the test.
                         ASSERT_EQ(::mkfifo((capture / "intent.txt").c_str(), 0600), 0);
                     }},
        UnusableNote{"a directory", [](const TemporaryDirectory& capture,
                                       auto&) { fs::create_directory(capture / "intent.txt"); }},
        UnusableNote{"a file one byte over 32768",
                     [](const TemporaryDirectory& capture, auto&) {
                         // An oversized note is dropped as a whole, not cut to the first 32768
                         // bytes.
                         writeFile(capture / "intent.txt", std::string(32'769, 'a'));
                     }},
        UnusableNote{"text that is not UTF 8",
                     [](const TemporaryDirectory& capture, auto&) { writeFile(capture / "intent.txt", "caf\xe9"); }}),
    [](const auto& info) { return test::identifierFrom(info.param.what); });

} // namespace
} // namespace zelvor::testing
