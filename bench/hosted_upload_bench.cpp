// Uploading a clip to the hosted service over loopback HTTPS: the client's
// upload phase (the clip streamed from its descriptor, two frame images from
// memory, then the completion request) against the curl command line sending
// the same clip, and the client's peak memory growth against the clip's size.
// The service is an in-process cpp-httplib server that reads each body in
// chunks and drops it, so the peak is the client's own.
//
//   hosted_upload_bench [clip bytes, default 23000000]
//
// With --submit, a whole submission instead: a 60 s 1920x1080 clip made with
// the ffmpeg command line is submitted with HostedServiceClient::submitCapture
// (its two frame images prepared, the report created, the three files
// uploaded, the report completed), timed from submit to completion against
// curl sending the same three bodies, with the client's peak memory growth
// against the clip's size (it includes decoding the clip's frames).
//
//   hosted_upload_bench --submit
#include "BenchArguments.hpp"
#include "Support/HttpsFixture.hpp"
#include "ZelvorHosted/Requests/HostedServiceClient.hpp"
#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorPlatform/Files/Uuid.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves this declaration to the program. runCommand passes it on so that ffmpeg and curl
// inherit this process's environment.
extern char** environ;

using namespace zelvor;
namespace fs = std::filesystem;

namespace {

// The server's replies and the completion path must carry the same report id, so both modes share
// this one.
const std::string kId = "3f2b8c1e-5a6d-4e7f-9a0b-1c2d3e4f5a6b";
const std::string kUploadHost = "uploads.zelvornic.test";

// ru_maxrss is a high-water mark for the whole life of the process, in kilobytes on Linux. It
// never falls, so a phase that stays below an earlier peak shows no growth. RUSAGE_SELF leaves out
// child processes, so ffmpeg and curl don't count, but the in-process server does.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The fixed seed gives the same bytes on every run. Whole 1 MiB chunks are generated and only the
// last write is cut short: 23,000,000 bytes take 21 full chunks (22,020,096 bytes) and then
// 979,904 bytes of the 22nd.
void writeClip(const fs::path& path, std::int64_t bytes) {
    std::ofstream file(path, std::ios::binary);
    std::mt19937_64 random(1);
    std::string chunk(1 << 20, '\0');
    for (std::int64_t written = 0; written < bytes; written += static_cast<std::int64_t>(chunk.size())) {
        for (std::size_t i = 0; i + 8 <= chunk.size(); i += 8) {
            const auto value = random();
            std::memcpy(chunk.data() + i, &value, 8);
        }
        file.write(chunk.data(), static_cast<std::streamsize>(std::min<std::int64_t>(bytes - written, chunk.size())));
    }
}

// Runs a program found through PATH, without a shell, so arguments need no quoting. It blocks
// until the child exits, which lets callers time the whole run. The result is the exit code, or -1
// if the program could not be started or did not exit normally.
int runCommand(const std::vector<std::string>& arguments) {
    // argv needs writable strings, and its pointers lead into this copy, so the copy must stay
    // unchanged until the spawn.
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv;
    for (auto& argument : copy) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An approved credential held in memory.
class BenchCredentials final : public HostedCredentialStore {
public:
    std::optional<HostedCredential> load() override {
        // The expiry is worked out at each load and lies an hour ahead, well past the length of a
        // run.
        return HostedCredential{"bearer", std::chrono::system_clock::now() + std::chrono::hours(1), true};
    }
    void save(const HostedCredential&) override {}
    void remove() override {}
};

int benchSubmission() {
    const fs::path folder = fs::temp_directory_path() / ("zelvor-submit-bench-" + uniqueToken());
    const std::string captureId = Uuid::random().lowercaseString();
    // The folder is named after the capture id, and the manifest written into it repeats the same
    // id.
    const fs::path capture = folder / captureId;
    fs::create_directories(capture);
    // 2600 kbit/s over 60 s comes to about 19.5 MB. Rate control need not hit that exactly, so the
    // real size is read from the file afterwards. A keyframe interval of 15 at 15 frames per
    // second means at least one keyframe a second.
    const int made = runCommand({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                 "testsrc2=size=1920x1080:rate=15", "-t", "60", "-c:v", "libx264", "-preset",
                                 "veryfast", "-b:v", "2600k", "-maxrate", "2600k", "-bufsize", "5200k", "-g", "15",
                                 "-bf", "0", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                                 (capture / "clip.mp4").string()});
    if (made != 0) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    writeFileAtomically(capture / "manifest.json",
                        encodeJson(Json{{"v", 1}, {"captureId", captureId}, {"actualSeconds", 60.0}}));
    const auto clipBytes = static_cast<std::int64_t>(fs::file_size(capture / "clip.mp4"));

    // The client reaches the API by address and the uploads by host name, so the certificate has
    // to cover both.
    testing::TestCertificateAuthority authority({"localhost", kUploadHost}, {"127.0.0.1"});
    // The temporary stream closes at the end of the statement, so the file is complete before curl
    // reads it through --cacert.
    std::ofstream(folder / "ca.pem") << authority.pem();
    httplib::SSLServer server(authority.serverCertificate(), authority.serverKey());
    // The system picks a free port. Binding comes before listening because the URLs below need the
    // port number.
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string origin = "https://127.0.0.1:" + std::to_string(port);
    const std::string uploads = "https://" + kUploadHost + ":" + std::to_string(port);
    // This is curl's host:port:address form, and the client's trust options take the same string.
    const std::string resolve = kUploadHost + ":" + std::to_string(port) + ":127.0.0.1";

    // The server runs handlers on its own worker threads, so uploads that overlap may store their
    // images at the same moment.
    std::mutex mutex;
    std::map<std::string, std::string> frames; // the frame images as received, for curl to send again
    std::atomic<std::int64_t> received{0};
    server.Post("/api/reports", [&](const httplib::Request&, httplib::Response& response) {
        Json grants = Json::array();
        // Each kind gets its own upload path, and the PUT handler reads the kind back from the
        // last path segment.
        for (const auto& [kind, type] : {std::pair{"video", "video/mp4"}, std::pair{"firstFrame", "image/png"},
                                         std::pair{"finalFrame", "image/png"}})
            grants.push_back(Json{{"kind", kind}, {"url", uploads + "/put/" + kind}, {"method", "PUT"},
                                  {"headers", Json{{"Content-Type", type}}}, {"expiresAt", "2099-01-01T00:00:00Z"}});
        response.status = 201;
        response.set_content(Json{{"reportId", kId}, {"reportUrl", "/reports/" + kId}, {"status", "uploading"},
                                  {"uploads", grants}}
                                 .dump(),
                             "application/json");
    });
    server.Put(R"(/put/(\w+))", [&](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
        const std::string kind = request.matches[1];
        std::string kept;
        reader([&](const char* data, size_t length) {
            received += static_cast<std::int64_t>(length);
            // The clip is dropped as it arrives. Keeping it would add its full size to the peak,
            // which covers this server too.
            if (kind != "video") kept.append(data, length);
            return true;
        });
        if (kind != "video") {
            std::lock_guard lock(mutex);
            frames[kind] = std::move(kept);
        }
        response.status = 201;
    });
    server.Post("/api/reports/" + kId + "/complete", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"reportId":")" + kId + R"(","reportUrl":"/reports/)" + kId + R"(","status":"queued"})",
                             "application/json");
    });
    // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    ManualQueue queue;
    HostedServiceClient::Options options;
    // submitCapture takes no token argument, so this mode supplies a credential store. The plain
    // upload passes its bearer directly.
    options.credentials = std::make_unique<BenchCredentials>();
    options.trust.certificateAuthorityPem = authority.pem();
    options.trust.resolve = {resolve};
    // The suffix matches the end of kUploadHost, the host named in the upload URLs.
    options.uploadHosts.blobHostSuffix = ".zelvornic.test";
    HostedServiceClient client(queue.ref(), HostedServiceConfiguration(origin), std::move(options));

    // Taken once the clip, the server and the client exist, so their setup is not counted as
    // growth.
    const long baseline = peakKilobytes();
    const auto started = std::chrono::steady_clock::now();
    std::atomic<double> createdAfter{0};
    auto task = spawn(queue, [&] {
        return client.submitCapture(
            capture, "A minute of test pattern.",
            [&](HostedCaptureLink) -> Task<> {
                // Marks where preparing and creating end. Only the time after this point is
                // compared with curl, which has no such step.
                createdAfter = seconds(started);
                co_return;
            },
            {});
    });
    queue.runUntil([&] { return task.isSettled(); }, 900);
    const double clientSeconds = seconds(started);
    // Read before curl runs: the server would keep the bodies curl sends to /put/curl in this
    // process and raise the peak.
    const long peak = peakKilobytes();
    try {
        task.result();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "submission failed: %s\n", error.what());
        return 1;
    }

    // curl sends the very images the client produced. They are written out before its clock
    // starts.
    for (const auto& [kind, bytes] : frames) writeFileAtomically(folder / (kind + ".png"), bytes);
    const auto curlStarted = std::chrono::steady_clock::now();
    int curl = 0;
    for (const auto& [kind, type] : {std::pair{"video", "video/mp4"}, std::pair{"firstFrame", "image/png"},
                                     std::pair{"finalFrame", "image/png"}}) {
        const fs::path body = std::string(kind) == "video" ? capture / "clip.mp4" : folder / (std::string(kind) + ".png");
        // The exit codes are OR-ed, so the result is 0 only if all three runs succeed. An empty
        // "Expect:" removes that header, so curl does not pause for a 100 Continue reply. The
        // separate /put/curl path leaves the stored frame images untouched.
        curl |= runCommand({"curl", "-sS", "--cacert", (folder / "ca.pem").string(), "--resolve", resolve, "-T",
                         body.string(), "-H", std::string("Content-Type: ") + type, "-H", "Expect:", "-o", "/dev/null",
                         uploads + "/put/curl"});
    }
    const double curlSeconds = seconds(curlStarted);

    server.stop();
    // After the join no handler can run, so the map is read below without the lock.
    serving.join();
    const double frameMegabytes = (frames["firstFrame"].size() + frames["finalFrame"].size()) / 1e6;
    removeTree(folder);
    std::printf("submission of a 60 s 1920x1080 clip of %.1f MB with two frame images of %.2f MB together\n",
                clipBytes / 1e6, frameMegabytes);
    std::printf("client: submit to completion %.3f s (preparing and creating %.3f s, uploads and completion %.3f s)\n",
                clientSeconds, createdAfter.load(), clientSeconds - createdAfter.load());
    // If submitting takes 3.0 s, of which creating took 1.0 s, and curl takes 1.6 s, the ratio is
    // 2.0 / 1.6 = 1.25. Above 1 the client is slower.
    std::printf("curl -T of the same three bodies: %.3f s (exit %d); client uploads / curl = %.2f\n", curlSeconds,
                curl, (clientSeconds - createdAfter.load()) / curlSeconds);
    const double grownBytes = static_cast<double>(peak - baseline) * 1024.0;
    std::printf("peak memory growth during the submission: %.1f MB (%.1f%% of the clip; frame decoding included)\n",
                grownBytes / 1e6, 100.0 * grownBytes / static_cast<double>(clipBytes));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const zelvor::bench::BenchArguments arguments(argc, argv, "[clip-bytes] | --submit");
    arguments.atMost(1);
    // Checked before the argument is read as a byte count, because both share the first position.
    if (arguments.word(1) == "--submit") return benchSubmission();
    const std::int64_t clipBytes = arguments.positiveCount(1, 23'000'000);
    const fs::path folder = fs::temp_directory_path() / ("zelvor-upload-bench-" + uniqueToken());
    fs::create_directory(folder);
    writeClip(folder / "clip.mp4", clipBytes);

    testing::TestCertificateAuthority authority({"localhost", kUploadHost}, {"127.0.0.1"});
    std::ofstream(folder / "ca.pem") << authority.pem();
    httplib::SSLServer server(authority.serverCertificate(), authority.serverKey());
    std::atomic<std::int64_t> received{0};
    // Any path is accepted here, since no body is needed again: curl sends the clip from disk.
    server.Put(".*", [&](const httplib::Request&, httplib::Response& response, const httplib::ContentReader& reader) {
        reader([&](const char*, size_t length) {
            received += static_cast<std::int64_t>(length);
            return true;
        });
        response.status = 201;
    });
    server.Post("/api/reports/" + kId + "/complete", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"reportId":")" + kId + R"(","reportUrl":"/reports/)" + kId + R"(","status":"queued"})",
                             "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string uploads = "https://" + kUploadHost + ":" + std::to_string(port);
    const std::string resolve = kUploadHost + ":" + std::to_string(port) + ":127.0.0.1";

    ManualQueue queue;
    HostedServiceClient::Options options;
    options.trust.certificateAuthorityPem = authority.pem();
    options.trust.resolve = {resolve};
    options.uploadHosts.blobHostSuffix = ".zelvornic.test";
    HostedServiceClient client(queue.ref(), HostedServiceConfiguration("https://127.0.0.1:" + std::to_string(port)),
                               std::move(options));
    HostedUploadBodies bodies;
    bodies.video = std::make_shared<UniqueFd>(openNoFollow(folder / "clip.mp4", O_RDONLY));
    // This has to equal the file's length, which holds because writeClip was given the same
    // number.
    bodies.videoBytes = clipBytes;
    // Plain filler is enough for the images, as the server never looks inside a body.
    bodies.firstFrame = std::string(300'000, 'f');
    bodies.finalFrame = std::string(300'000, 'l');
    const std::vector<HostedUploadRequest> requests{{"video", uploads + "/put/video", "video/mp4"},
                                                    {"firstFrame", uploads + "/put/first", "image/png"},
                                                    {"finalFrame", uploads + "/put/final", "image/png"}};

    // Both image strings are already allocated by now, so they belong to the baseline and not to
    // the growth.
    const long baseline = peakKilobytes();
    const auto started = std::chrono::steady_clock::now();
    auto task = spawn(queue, [&] {
        // This starts at the upload phase: no report is created and no frame is decoded, so the
        // time covers the three uploads and the completion request.
        return client.uploadAndComplete(requests, bodies, kId, "https://127.0.0.1:" + std::to_string(port) + "/reports/" + kId,
                                        "bearer", client.sessionGeneration());
    });
    queue.runUntil([&] { return task.isSettled(); }, 600);
    const double clientSeconds = seconds(started);
    const long peak = peakKilobytes();
    try {
        task.result();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "upload failed: %s\n", error.what());
        return 1;
    }

    const auto curlStarted = std::chrono::steady_clock::now();
    // curl sends only the clip, so the client's side of the ratio also carries 0.6 MB of images
    // and the completion request.
    const int curl = runCommand({"curl", "-sS", "--cacert", (folder / "ca.pem").string(), "--resolve", resolve, "-T",
                              (folder / "clip.mp4").string(), "-H", "Content-Type: video/mp4", "-H", "Expect:", "-o",
                              "/dev/null", uploads + "/put/video"});
    const double curlSeconds = seconds(curlStarted);

    // curl needs the server too, so it is stopped only after both timings are done.
    server.stop();
    serving.join();
    removeTree(folder);
    std::printf("clip %.1f MB + two 0.3 MB frames over loopback HTTPS\n", clipBytes / 1e6);
    std::printf("client: uploads and completion %.3f s\n", clientSeconds);
    std::printf("curl -T (the clip alone): %.3f s (exit %d); client / curl = %.2f\n", curlSeconds, curl,
                clientSeconds / curlSeconds);
    // Kilobytes become bytes here and decimal megabytes in the output: 2000 KB of growth is
    // 2,048,000 bytes, printed as 2.0 MB and 8.9% of a 23 MB clip.
    const double grownBytes = static_cast<double>(peak - baseline) * 1024.0;
    std::printf("peak memory growth during the upload: %.1f MB (%.1f%% of the clip)\n", grownBytes / 1e6,
                100.0 * grownBytes / static_cast<double>(clipBytes));
    return 0;
}
