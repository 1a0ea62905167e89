// Uploading a clip to the hosted service over loopback HTTPS: the client's
// upload phase (the clip streamed from its descriptor, two frame images from
// memory, then the completion request) against the curl command line sending
// the same clip, and the client's peak memory growth against the clip's size.
// The service is an in-process cpp-httplib server that reads each body in
// chunks and drops it, so the peak is the client's own.
//
//   hosted_upload_bench [clip bytes, default 23000000]
#include "Support/HttpsFixture.hpp"
#include "ZelvorHosted/Requests/HostedServiceClient.hpp"
#include "ZelvorPlatform/Async/ManualQueue.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

using namespace zelvor;
namespace fs = std::filesystem;

namespace {

const std::string kId = "3f2b8c1e-5a6d-4e7f-9a0b-1c2d3e4f5a6b";
const std::string kUploadHost = "uploads.zelvornic.test";

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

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

int runCurl(const std::vector<std::string>& arguments) {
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

} // namespace

int main(int argc, char** argv) {
    const std::int64_t clipBytes = argc > 1 ? std::atoll(argv[1]) : 23'000'000;
    const fs::path folder = fs::temp_directory_path() / ("zelvor-upload-bench-" + uniqueToken());
    fs::create_directory(folder);
    writeClip(folder / "clip.mp4", clipBytes);

    testing::TestCertificateAuthority authority({"localhost", kUploadHost}, {"127.0.0.1"});
    std::ofstream(folder / "ca.pem") << authority.pem();
    httplib::SSLServer server(authority.serverCertificate(), authority.serverKey());
    std::atomic<std::int64_t> received{0};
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
    bodies.videoBytes = clipBytes;
    bodies.firstFrame = std::string(300'000, 'f');
    bodies.finalFrame = std::string(300'000, 'l');
    const std::vector<HostedUploadRequest> requests{{"video", uploads + "/put/video", "video/mp4"},
                                                    {"firstFrame", uploads + "/put/first", "image/png"},
                                                    {"finalFrame", uploads + "/put/final", "image/png"}};

    const long baseline = peakKilobytes();
    const auto started = std::chrono::steady_clock::now();
    auto task = spawn(queue, [&] {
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
    const int curl = runCurl({"curl", "-sS", "--cacert", (folder / "ca.pem").string(), "--resolve", resolve, "-T",
                              (folder / "clip.mp4").string(), "-H", "Content-Type: video/mp4", "-H", "Expect:", "-o",
                              "/dev/null", uploads + "/put/video"});
    const double curlSeconds = seconds(curlStarted);

    server.stop();
    serving.join();
    removeTree(folder);
    std::printf("clip %.1f MB + two 0.3 MB frames over loopback HTTPS\n", clipBytes / 1e6);
    std::printf("client: uploads and completion %.3f s\n", clientSeconds);
    std::printf("curl -T (the clip alone): %.3f s (exit %d); client / curl = %.2f\n", curlSeconds, curl,
                clientSeconds / curlSeconds);
    const double grownBytes = static_cast<double>(peak - baseline) * 1024.0;
    std::printf("peak memory growth during the upload: %.1f MB (%.1f%% of the clip)\n", grownBytes / 1e6,
                100.0 * grownBytes / static_cast<double>(clipBytes));
    return 0;
}
