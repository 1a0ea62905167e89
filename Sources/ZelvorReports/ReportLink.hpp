#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// What a click on a link of a report shown for one capture directory may
// do. Relative destinations resolve inside the capture directory, as the
// report's own files are named ("clip.mp4#t=12", "evidence/frame-1.png").
//
// - clip: the capture's clip.mp4; the fragment gives the time ("t=12.5"; no
//   number reads as 0). A negative or non-finite time leaves `seconds` empty:
//   the link is still the clip's and nothing else may open it.
// - evidence: a regular image file (png, jpg, jpeg, webp, gif) inside the
//   capture's evidence folder, reached from the capture's canonical directory
//   without a ".." and without following a symbolic link on the way; `file`
//   is its canonical path.
// - web: an http or https address with a host.
// - ignored: anything else (other schemes, other files, a file that is not
//   there or not an image, a web address without a host).
//
// The evidence check reads the file system at the time of the call.
struct ReportLink {
    enum class Kind { clip, evidence, web, ignored };

    Kind kind = Kind::ignored;
    std::optional<double> seconds;
    std::filesystem::path file;
    std::string address;

    static ReportLink resolve(std::string_view destination, const std::filesystem::path& captureDirectory);

    friend bool operator==(const ReportLink&, const ReportLink&) = default;
};

} // namespace zelvor
