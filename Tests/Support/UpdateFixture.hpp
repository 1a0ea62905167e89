#pragma once
// What the updater's tests publish and install: an Ed25519 signing key made
// per run, tar.gz archives written with libarchive (any item a hostile archive
// could hold), a program folder installed in a temporary folder whose program
// is a small script that records how it was started, and a signed feed
// served with its archives over the shared loopback HTTPS fixture.

#include "Support/HttpsFixture.hpp"
#include "Support/TestFiles.hpp"
#include "ZelvorPlatform/Files/Base64.hpp"
#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorPlatform/Updates/InstallLocation.hpp"
#include "ZelvorPlatform/Updates/UpdateFeed.hpp"
#include "ZelvorPlatform/Updates/UpdateTransfer.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvor::testing {

class TestSigningKey {
public:
    TestSigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
        if (!key_) throw std::runtime_error("cannot make an Ed25519 key");
    }
    ~TestSigningKey() { EVP_PKEY_free(key_); }
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    std::string publicKeyBase64() const {
        unsigned char raw[32];
        size_t size = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_, raw, &size);
        return encodeBase64(std::string(reinterpret_cast<const char*>(raw), size));
    }
    // The raw 64-byte signature.
    std::string sign(std::string_view message) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        unsigned char signature[64];
        size_t size = sizeof signature;
        const bool done = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1 &&
                          EVP_DigestSign(context, signature, &size,
                                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
        EVP_MD_CTX_free(context);
        if (!done) throw std::runtime_error("cannot sign");
        return std::string(reinterpret_cast<const char*>(signature), size);
    }
    std::string signBase64(std::string_view message) const { return encodeBase64(sign(message)); }

private:
    EVP_PKEY* key_;
};

// One item of a test archive.
struct ArchiveItem {
    enum class Kind { file, directory, symlink, hardlink, fifo, sparse };
    std::string path;
    Kind kind = Kind::file;
    std::string content; // a file's bytes, a link's target
    unsigned mode = 0644;
    std::int64_t size = 0; // a sparse file's size, holes included

    static ArchiveItem file(std::string path, std::string content, unsigned mode = 0644) {
        return {std::move(path), Kind::file, std::move(content), mode, 0};
    }
    static ArchiveItem directory(std::string path) { return {std::move(path), Kind::directory, {}, 0755, 0}; }
    static ArchiveItem symlink(std::string path, std::string target) {
        return {std::move(path), Kind::symlink, std::move(target), 0777, 0};
    }
    static ArchiveItem hardlink(std::string path, std::string target) {
        return {std::move(path), Kind::hardlink, std::move(target), 0644, 0};
    }
    static ArchiveItem fifo(std::string path) { return {std::move(path), Kind::fifo, {}, 0644, 0}; }
    // `content` at the start, then a hole up to `size`.
    static ArchiveItem sparse(std::string path, std::string content, std::int64_t size) {
        return {std::move(path), Kind::sparse, std::move(content), 0644, size};
    }
};

// A gzip-compressed tar archive of the items, in memory.
inline std::string makeArchive(const std::vector<ArchiveItem>& items) {
    std::string bytes;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
    const auto open = [](archive*, void*) { return ARCHIVE_OK; };
    const auto write = [](archive*, void* out, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
    };
    const auto close = [](archive*, void*) { return ARCHIVE_OK; };
    if (archive_write_open(writer, &bytes, open, write, close) != ARCHIVE_OK) throw std::runtime_error("archive open");
    for (const ArchiveItem& item : items) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        archive_entry_set_perm(entry, item.mode);
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        switch (item.kind) {
        case ArchiveItem::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
            break;
        case ArchiveItem::Kind::directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveItem::Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.content.c_str());
            break;
        case ArchiveItem::Kind::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, item.content.c_str());
            break;
        case ArchiveItem::Kind::sparse:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, item.size);
            archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(item.content.size()));
            archive_entry_sparse_add_entry(entry, item.size, 0);
            break;
        case ArchiveItem::Kind::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(writer, entry);
        if ((item.kind == ArchiveItem::Kind::file || item.kind == ArchiveItem::Kind::sparse) && !item.content.empty())
            archive_write_data(writer, item.content.data(), item.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return bytes;
}

// One 512-byte ustar header block.
inline std::string tarHeader(const std::string& name, char type, std::size_t size, unsigned mode,
                             const std::string& linkName = {}) {
    std::string block(512, '\0');
    const auto put = [&](std::size_t at, const std::string& text) { block.replace(at, text.size(), text); };
    const auto octal = [](std::size_t value, int width) {
        char text[32];
        std::snprintf(text, sizeof text, "%0*zo", width - 1, value);
        return std::string(text);
    };
    put(0, name);
    put(100, octal(mode, 8));
    put(108, octal(0, 8));
    put(116, octal(0, 8));
    put(124, octal(size, 12));
    put(136, octal(1'700'000'000, 12));
    put(148, std::string(8, ' '));
    block[156] = type;
    put(157, linkName);
    put(257, std::string("ustar\0" "00", 8));
    unsigned sum = 0;
    for (const char c : block)
        sum += static_cast<unsigned char>(c);
    put(148, octal(sum, 7));
    return block;
}

inline std::string tarBody(const std::string& bytes) {
    return bytes + std::string((512 - bytes.size() % 512) % 512, '\0');
}

// An uncompressed pax archive whose second item is a hard link to the first
// that carries a body of its own, as pax allows (libarchive's writer drops such bodies).
inline std::string archiveWithHardLinkBody(const std::string& target, const std::string& targetBytes,
                                           const std::string& link, const std::string& body, unsigned linkMode) {
    std::string record = " path=" + link + "\n";
    std::size_t length = record.size() + 1;
    while (std::to_string(length).size() + record.size() != length)
        ++length;
    record = std::to_string(length) + record;
    return tarHeader(target, '0', targetBytes.size(), 0644) + tarBody(targetBytes) +
           tarHeader("PaxHeader/" + link, 'x', record.size(), 0644) + tarBody(record) +
           tarHeader(link, '1', body.size(), linkMode, target) + tarBody(body) + std::string(1024, '\0');
}

// The program of version `label`: it appends its label and arguments, one a
// line, to `launchLog` when started.
inline std::string programScript(const std::string& label, const std::filesystem::path& launchLog) {
    return "#!/bin/sh\n{ echo 'started " + label + "'; for word in \"$@\"; do printf '%s\\n' \"$word\"; done; } >> '" +
           launchLog.string() + "'\n";
}

// A marker that lists `items` as what the install put in the folder.
inline std::string installMarker(const std::vector<std::string>& items = {InstallLocation::kProgramPath,
                                                                          "share/version.txt"}) {
    std::string text = std::string(InstallLocation::kMarkerHeader) + "\n";
    for (const std::string& item : items)
        text += item + "\n";
    return text;
}

// The items of an install folder of version `label`.
inline std::vector<ArchiveItem> programItems(const std::string& label, const std::filesystem::path& launchLog) {
    return {ArchiveItem::directory("bin"), ArchiveItem::file(InstallLocation::kMarkerName, installMarker()),
            ArchiveItem::file(InstallLocation::kProgramPath, programScript(label, launchLog), 0755),
            ArchiveItem::file("share/version.txt", label + "\n")};
}

// A temporary folder with the program installed in "Zelvornic/".
class InstalledProgram {
public:
    explicit InstalledProgram(const std::string& label = "1") {
        location_.folder = std::filesystem::canonical(root_.path()) / "Zelvornic";
        std::filesystem::create_directories(location_.folder / "bin");
        std::filesystem::create_directories(location_.folder / "share");
        writeFile(location_.folder / InstallLocation::kMarkerName, installMarker());
        writeFile(location_.program(), programScript(label, launchLog()));
        ::chmod(location_.program().c_str(), 0755);
        writeFile(location_.folder / "share/version.txt", label + "\n");
    }

    const InstallLocation& location() const { return location_; }
    const std::filesystem::path& parent() const { return root_.path(); }
    std::filesystem::path launchLog() const { return root_ / "launched.log"; }
    std::string installedVersion() const { return readFile(location_.folder / "share/version.txt"); }

    // Every item of the parent folder (the install folder and whatever lies
    // beside it) with its type and bytes, to show that nothing changed.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> items;
        for (const auto& item : std::filesystem::recursive_directory_iterator(root_.path())) {
            const std::string name = std::filesystem::relative(item.path(), root_.path()).string();
            if (name == "launched.log") continue;
            if (item.is_symlink()) items[name] = "link " + std::filesystem::read_symlink(item.path()).string();
            else if (item.is_directory()) items[name] = "folder";
            else items[name] = readFile(item.path());
        }
        return items;
    }

private:
    TemporaryDirectory root_;
    InstallLocation location_;
};

// A feed and its archives on the loopback HTTPS server.
class UpdateServer {
public:
    UpdateServer() = default;

    HttpsFixture& https() { return https_; }
    std::string feedURL() const { return https_.origin() + "/feed.json"; }
    UpdateTrust trust() const { return UpdateTrust{https_.certificateAuthorityPem(), {}}; }

    // Serves bytes at a path and answers with the feed item that points there.
    UpdateItem publishArchive(const TestSigningKey& key, const std::string& version, std::int64_t build,
                              const std::string& bytes, const std::string& path = "/archives/update.tar.gz") {
        https_.on("GET", path, HttpsFixture::text(200, bytes, "application/gzip"));
        return UpdateItem{version, build, https_.origin() + path, static_cast<std::int64_t>(bytes.size()),
                          key.sign(bytes)};
    }

    static std::string feedText(const std::vector<UpdateItem>& items) {
        Json updates = Json::array();
        for (const UpdateItem& item : items)
            updates.push_back({{"version", item.version}, {"build", item.build}, {"url", item.url},
                               {"size", item.size}, {"signature", encodeBase64(item.signature)}});
        return encodeJson(Json{{"v", 1}, {"updates", updates}});
    }

    // The feed, signed by `key`.
    void publishFeed(const TestSigningKey& key, const std::vector<UpdateItem>& items) {
        const std::string feed = feedText(items);
        publishFeedBytes(feed, key.signBase64(feed) + "\n");
    }
    void publishFeedBytes(const std::string& feed, const std::string& signature) {
        https_.on("GET", "/feed.json", HttpsFixture::text(200, feed, "application/json"));
        https_.on("GET", "/feed.json.sig", HttpsFixture::text(200, signature));
    }

private:
    HttpsFixture https_;
};

} // namespace zelvor::testing
