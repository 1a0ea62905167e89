/*
 * Four independent readers each take a path, open the file anew and share no state, so they can be
 * called in any order once the movie is completely written. The demuxing reader copies what it
 * needs into plain structs that outlive the libavformat objects. The two byte-level readers load
 * the whole file into memory and decode big-endian fields themselves. The last one runs a child
 * process, which needs a writable folder beside the movie for its output.
 */
#pragma once
// Reading a written movie back: its packets through libavformat, its top-level
// boxes by hand, and ffprobe's own view as JSON.
#include "ZelvorPlatform/Media/FFmpegSupport.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zelvor::testing {

struct ReadPacket {
    std::vector<std::uint8_t> data;
    // Times and duration count ticks of ReadMovie::timeBase: with 1/600, a duration of 20 is 1/30
    // second.
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    bool isKeyframe = false;
};

struct ReadMovie {
    AVRational timeBase{0, 1};
    int width = 0;
    int height = 0;
    std::uint32_t codecTag = 0;
    std::vector<std::uint8_t> extradata;
    AVColorSpace colourSpace = AVCOL_SPC_UNSPECIFIED;
    AVColorRange colourRange = AVCOL_RANGE_UNSPECIFIED;
    // Counts all streams in the file, while the other fields describe stream 0 alone.
    int streamCount = 0;
    std::vector<ReadPacket> packets;
};

// Demuxes the movie and keeps every packet of its first stream.
inline ReadMovie readMovie(const std::filesystem::path& path) {
    AVFormatContext* raw = nullptr;
    checkAv(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), "test", "opening the movie");
    // Ownership passes over only after a successful open, because avformat_open_input frees the
    // context itself when it fails.
    InputFormatContextPtr input(raw);
    checkAv(avformat_find_stream_info(input.get(), nullptr), "test", "reading stream info");
    ReadMovie movie;
    movie.streamCount = static_cast<int>(input->nb_streams);
    const AVStream* stream = input->streams[0];
    movie.timeBase = stream->time_base;
    movie.width = stream->codecpar->width;
    movie.height = stream->codecpar->height;
    movie.codecTag = stream->codecpar->codec_tag;
    movie.colourSpace = stream->codecpar->color_space;
    movie.colourRange = stream->codecpar->color_range;
    movie.extradata.assign(stream->codecpar->extradata, stream->codecpar->extradata + stream->codecpar->extradata_size);
    PacketPtr packet = allocatePacket();
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == 0)
            movie.packets.push_back(ReadPacket{std::vector<std::uint8_t>(packet->data, packet->data + packet->size),
                                               packet->pts, packet->dts, packet->duration,
                                               (packet->flags & AV_PKT_FLAG_KEY) != 0});
        // The same packet is reused for each read, so its buffer is released here even when
        // another stream's packet was skipped.
        av_packet_unref(packet.get());
    }
    return movie;
}

// The four-character types of the file's top-level boxes, in file order.
inline std::vector<std::string> topLevelBoxes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Big-endian, so 00 00 01 10 gives 272. The uint8_t casts stop a signed char from
    // sign-extending, and the 64-bit result leaves room for the shift by 32 below.
    auto read32 = [&](std::size_t at) {
        return (std::uint64_t{static_cast<std::uint8_t>(bytes[at])} << 24) |
               (std::uint64_t{static_cast<std::uint8_t>(bytes[at + 1])} << 16) |
               (std::uint64_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8) |
               std::uint64_t{static_cast<std::uint8_t>(bytes[at + 3])};
    };
    std::vector<std::string> boxes;
    std::size_t position = 0;
    while (position + 8 <= bytes.size()) {
        std::uint64_t size = read32(position);
        boxes.push_back(bytes.substr(position + 4, 4));
        // A size of 1 means the real 64-bit size follows the type, making the header 16 bytes
        // long.
        if (size == 1) {
            if (position + 16 > bytes.size()) throw std::runtime_error("truncated large box");
            size = (read32(position + 8) << 32) | read32(position + 12);
        } else if (size == 0) {
            // Zero marks a box that extends to the end of the file.
            size = bytes.size() - position;
        }
        // Sizes include the header, so less than 8 is malformed, and a 64-bit size of 0 would
        // leave the loop standing still.
        if (size < 8 || position + size > bytes.size()) throw std::runtime_error("box runs past the file");
        position += size;
    }
    // One to seven stray bytes end the loop without being read: a 24-byte box in a 27-byte file
    // stops at 24 and throws here.
    if (position != bytes.size()) throw std::runtime_error("bytes after the last box");
    return boxes;
}

// The nclx colour tags of the sample description ('colr' box), when present.
struct ColourTags {
    int primaries = 0;
    int transfer = 0;
    int matrix = 0;
    bool fullRange = false;
};

inline std::optional<ColourTags> colourTags(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Takes the first match anywhere in the file without walking the boxes. A 'colr' box of
    // another colour type doesn't match and gives nullopt.
    const auto at = bytes.find("colrnclx");
    // Eight bytes of names, three 16-bit codes and one flag byte make 15.
    if (at == std::string::npos || at + 15 > bytes.size()) return std::nullopt;
    auto read16 = [&](std::size_t offset) {
        return (int{static_cast<std::uint8_t>(bytes[offset])} << 8) | int{static_cast<std::uint8_t>(bytes[offset + 1])};
    };
    // The top bit of the last byte is the range flag: 00 01 00 01 00 01 80 gives 1, 1, 1 and full
    // range.
    return ColourTags{read16(at + 8), read16(at + 10), read16(at + 12),
                      (static_cast<std::uint8_t>(bytes[at + 14]) & 0x80) != 0};
}

// ffprobe -show_packets -show_streams -show_format -of json, parsed.
inline nlohmann::json probeMovie(const std::filesystem::path& path) {
    const auto output = std::filesystem::path(path).concat(".probe.json");
    std::vector<std::string> arguments = {"ffprobe", "-v", "error", "-show_packets", "-show_streams",
                                          "-show_format", "-of", "json", path.string()};
    std::vector<char*> argv;
    // The pointers refer into the strings of arguments, which must stay unchanged until the spawn.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "ffprobe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start ffprobe");
    int status = 0;
    // A signal can interrupt the wait, which is then repeated so that the child is still reaped.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("ffprobe failed");
    std::ifstream in(output);
    nlohmann::json json = nlohmann::json::parse(in);
    std::filesystem::remove(output);
    return json;
}

} // namespace zelvor::testing
