// Opens exported report pages in headless Chromium and checks what the
// browser really did with them.
//
// How the checks work:
// - Requests: a canary TCP server listens on 127.0.0.1 and the report names
//   it in every way a page could be made to load something (raw tags, an
//   image link, a meta refresh, a base element, CSS imports). The canary
//   must see no connection. The browser also writes a net log: every request
//   the page itself makes carries the page's origin as its initiator ("null"
//   for a file page), while the browser's own housekeeping carries "not an
//   origin"; no request of the page may appear there. Files the page loads
//   from disk never reach the network stack, so the dumped DOM is checked
//   too: the only resource it names is clip.mp4 beside it, and every link
//   points at the export folder or a web page.
// - Scripts: the report tries to run script in several ways, each of which
//   would mark the document; the dumped DOM (taken after load) must carry no
//   mark, hold no script element or event attribute, and the browser's log
//   must show no console message (a blocked script logs one too).
// - A control page that does run a script and make a request proves that
//   these detectors see both in this browser.
// The screenshot is kept under the build folder (artefacts/report-page.png).
#include "ChildProcess.hpp"
#include "ReportTestSupport.hpp"

#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorReports/ReportPresentation.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

const fs::path kChromium = "/usr/bin/chromium";
const fs::path kFfmpeg = "/usr/bin/ffmpeg";
constexpr std::chrono::seconds kBrowserDeadline{25};

// Accepts and counts connections on 127.0.0.1 until destroyed.
class CanaryServer {
public:
    CanaryServer() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, 16) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("canary server");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~CanaryServer() {
        stop_ = true;
        thread_.join();
        ::close(socket_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{socket_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++connections_;
            ::close(client);
        }
    }

    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

struct BrowserRun {
    ChildResult child;
    std::string dom;
    std::string log;
    Json netLog;
};

// One headless run: screenshot, DOM after load, browser log and net log.
BrowserRun openInChromium(const fs::path& page, const fs::path& work, const fs::path& screenshot) {
    createDirectory(work / "profile");
    createDirectory(work / "home");
    std::vector<std::string> arguments = {kChromium.string(),
                                          "--headless",
                                          "--disable-gpu",
                                          "--disable-quic",
                                          "--no-first-run",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--hide-scrollbars",
                                          "--user-data-dir=" + (work / "profile").string(),
                                          "--log-net-log=" + (work / "net-log.json").string(),
                                          "--enable-logging=stderr",
                                          "--v=0",
                                          "--window-size=1280,1500",
                                          "--screenshot=" + screenshot.string(),
                                          "--dump-dom"};
    if (::geteuid() == 0) arguments.emplace_back("--no-sandbox");
    arguments.push_back("file://" + page.string());
    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + (work / "home").string(),
                                                  "LANG=C.UTF-8", "TZ=UTC"};
    BrowserRun run;
    run.child = runChild(arguments, environment, work / "dom.html", work / "browser.log", kBrowserDeadline);
    run.dom = readFile(work / "dom.html");
    run.log = readFile(work / "browser.log");
    const std::string netLog = readFile(work / "net-log.json");
    run.netLog = netLog.empty() ? Json::object() : decodeJson(netLog);
    return run;
}

// URLs of requests the page made, as the net log records them.
std::vector<std::string> pageRequests(const Json& netLog) {
    std::set<int> startJobs;
    const Json& types = netLog["constants"]["logEventTypes"];
    for (const auto& [name, value] : types.items())
        if (name == "URL_REQUEST_START_JOB") startJobs.insert(value.get<int>());
    std::vector<std::string> urls;
    for (const Json& event : netLog["events"]) {
        if (!startJobs.contains(event.value("type", -1)) || !event.contains("params")) continue;
        const Json& params = event["params"];
        if (!params.contains("url")) continue;
        if (params.value("initiator", "") == "not an origin") continue; // the browser's own
        urls.push_back(params["url"].get<std::string>());
    }
    return urls;
}

struct DomElement {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;
};

std::vector<DomElement> elementsOf(const std::string& dom) {
    static const std::regex tagPattern(R"(<([a-zA-Z][a-zA-Z0-9-]*)((?:\s+[^\s=/>]+(?:="[^"]*")?)*)\s*/?>)");
    static const std::regex attributePattern(R"re(([^\s=/>]+)(?:="([^"]*)")?)re");
    std::vector<DomElement> elements;
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), tagPattern); it != std::sregex_iterator(); ++it) {
        DomElement element{(*it)[1].str(), {}};
        const std::string attributes = (*it)[2].str();
        for (auto at = std::sregex_iterator(attributes.begin(), attributes.end(), attributePattern);
             at != std::sregex_iterator(); ++at)
            element.attributes.emplace_back((*at)[1].str(), (*at)[2].str());
        elements.push_back(std::move(element));
    }
    return elements;
}

bool isPngFile(const fs::path& path) {
    const std::string bytes = readFile(path);
    return bytes.size() > 1000 && bytes.starts_with("\x89PNG\r\n\x1a\n");
}

class ReportPageBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kChromium)) << "install chromium (scripts/install-deps)";
        ASSERT_TRUE(fs::exists(kFfmpeg)) << "install ffmpeg (scripts/install-deps)";
        artefacts = ZELVOR_REPORTS_ARTEFACT_DIR;
        fs::create_directories(artefacts);
    }

    void ffmpeg(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {kFfmpeg.string(), "-nostdin", "-loglevel", "error", "-y"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const ChildResult result = runChild(command, {"PATH=/usr/bin:/bin"}, folder.path() / "ffmpeg.out",
                                            folder.path() / "ffmpeg.err", std::chrono::seconds(60));
        ASSERT_TRUE(result.finished && result.exitStatus == 0) << readFile(folder.path() / "ffmpeg.err");
    }

    TemporaryFolder folder;
    fs::path artefacts;
};

TEST_F(ReportPageBrowserTest, AnExportedPageLoadsOnlyItsFolderAndRunsNoScript) {
    const CanaryServer canary;
    const std::string remote = "http://127.0.0.1:" + std::to_string(canary.port());
    const fs::path capture = folder.path() / "capture";
    createDirectory(capture);
    createDirectory(capture / "evidence");
    createDirectory(capture / "evidence" / "frames");
    ASSERT_NO_FATAL_FAILURE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=15", "-t", "2", "-pix_fmt",
                                    "yuv420p", "-c:v", "libx264", "-movflags", "+faststart",
                                    (capture / "clip.mp4").string()}));
    ASSERT_NO_FATAL_FAILURE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180", "-frames:v", "1",
                                    (capture / "evidence" / "frames" / "0001.png").string()}));
    writeFile(capture / "evidence" / "evidence.json",
              R"({"durationSeconds": 2, "frames": [{"id": "first", "timestampSeconds": 0, "path": "frames/0001.png"}]})");

    const std::string mark = "document.documentElement.setAttribute('data-ran', '1')";
    const std::string report =
        "# Export button does nothing\n"
        "\n"
        "While saving a **draft**, the *Export* button stayed grey. The log said `TypeError: x is <null>`.\n"
        "\n"
        "## Steps\n"
        "\n"
        "1. Open [the recording](clip.mp4) at 0:01\n"
        "2. Compare with [the first frame](evidence/frames/0001.png) and [the index](evidence/evidence.json)\n"
        "3. Read [the help page](https://example.com/help)\n"
        "\n"
        "- Tried in a private window\n"
        "- Tried after a restart\n"
        "\n"
        "```\n"
        "</code></pre><script>" + mark + "</script>\n"
        "```\n"
        "\n"
        "Things that must stay text: <script>" + mark + "</script> <svg onload=\"" + mark + "\"></svg>\n"
        "<iframe src=\"" + remote + "/frame\"></iframe> <object data=\"" + remote + "/object\"></object>\n"
        "<link rel=\"stylesheet\" href=\"" + remote + "/style.css\"> <style>@import url(" + remote + "/import.css);</style>\n"
        "<meta http-equiv=\"refresh\" content=\"0;url=" + remote + "/refresh\"> <base href=\"" + remote + "/\">\n"
        "![remote image](" + remote + "/image.png) and [a web link, never followed](" + remote + "/link)\n";
    writeFile(capture / "report-local-1.md", report);

    const ReportStore store(capture, fixedOptions());
    const fs::path exported = folder.path() / "share" / "Zelvor report";
    fs::create_directories(exported.parent_path());
    store.exportReport(store.prepareExport("report-local-1.md"), exported);
    writeFileNoOverwrite(exported / "index.html", ReportPresentation::html(readFile(exported / "report.md"), "Zelvor report"));

    const fs::path screenshot = artefacts / "report-page.png";
    fs::remove(screenshot);
    createDirectory(folder.path() / "browser");
    const BrowserRun run = openInChromium(exported / "index.html", folder.path() / "browser", screenshot);
    ASSERT_TRUE(run.child.finished) << "the browser did not finish in time";
    EXPECT_EQ(run.child.exitStatus, 0) << run.log;
    EXPECT_TRUE(isPngFile(screenshot)) << screenshot;

    // No request left the folder.
    EXPECT_EQ(canary.connections(), 0);
    ASSERT_TRUE(run.netLog.contains("events")) << "no net log";
    for (const std::string& url : pageRequests(run.netLog))
        EXPECT_TRUE(url.starts_with("file://" + exported.string() + "/")) << url;
    EXPECT_EQ(run.netLog.dump().find("127.0.0.1:" + std::to_string(canary.port())), std::string::npos);

    // The DOM after load: only the page's own elements, nothing scripted.
    ASSERT_NE(run.dom.find("<article aria-label=\"Written report\">"), std::string::npos) << run.dom;
    EXPECT_NE(run.dom.find("&lt;script&gt;"), std::string::npos);
    const std::set<std::string> allowedTags = {"html", "head", "meta", "title", "style", "body", "main",
                                               "header", "div", "h1", "h2", "section", "video", "a",
                                               "nav", "article", "p", "ol", "ul", "li", "pre", "code",
                                               "strong", "em"};
    int anchors = 0;
    for (const DomElement& element : elementsOf(run.dom)) {
        EXPECT_TRUE(allowedTags.contains(element.tag)) << element.tag;
        for (const auto& [name, value] : element.attributes) {
            EXPECT_FALSE(name.starts_with("on")) << element.tag << " " << name;
            EXPECT_NE(name, "data-ran");
            if (name == "src") {
                EXPECT_EQ(value, "clip.mp4");
            }
            if (name == "href") {
                ++anchors;
                const bool local = value == "clip.mp4" || value == "report.md" || value.starts_with("evidence/");
                const bool web = value == "https://example.com/help" || value == remote + "/link";
                EXPECT_TRUE(local || web) << value;
            }
        }
    }
    EXPECT_EQ(anchors, 3 + 4 + 1); // the page's own three, four in the steps, the web link
    EXPECT_EQ(run.log.find(":CONSOLE"), std::string::npos) << run.log;
}

TEST_F(ReportPageBrowserTest, TheDetectorsSeeTheScriptAndRequestOfAnUnsafePage) {
    const CanaryServer canary;
    const fs::path page = folder.path() / "unsafe.html";
    writeFile(page, "<!doctype html><html><body><p>unsafe</p><img src=\"http://127.0.0.1:" +
                        std::to_string(canary.port()) +
                        "/x.png\"><script>document.documentElement.setAttribute('data-ran', '1');"
                        "console.log('ran')</script></body></html>");
    createDirectory(folder.path() / "browser");
    const BrowserRun run = openInChromium(page, folder.path() / "browser", folder.path() / "unsafe.png");
    ASSERT_TRUE(run.child.finished);
    EXPECT_NE(run.dom.find("data-ran=\"1\""), std::string::npos) << run.dom;
    EXPECT_NE(run.log.find(":CONSOLE"), std::string::npos);
    const std::vector<std::string> requests = pageRequests(run.netLog);
    EXPECT_NE(std::find(requests.begin(), requests.end(),
                        "http://127.0.0.1:" + std::to_string(canary.port()) + "/x.png"),
              requests.end());
}

} // namespace
