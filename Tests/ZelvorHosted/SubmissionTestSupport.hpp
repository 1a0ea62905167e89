#pragma once
// The report service's side of a submission scripted on the HTTPS fixture,
// and a client whose submissions prepare their video on a manual queue the
// test drives, so that it sees every preparation and can step in while one runs.

#include "ZelvorHosted/HostedTestSupport.hpp"
#include "ZelvorReportInput/ReportInputTestSupport.hpp"

#include <functional>
#include <string>
#include <vector>

namespace zelvor::testing {

inline const std::string kReportId = "3f2b8c1e-5a6d-4e7f-9a0b-1c2d3e4f5a6b";
inline const std::string kCompletePath = "/api/reports/" + kReportId + "/complete";

class FakeReportService {
public:
    explicit FakeReportService(HttpsFixture& server) : server_(server) {}

    std::string uploadURL(const std::string& kind) const {
        return server_.originFor("uploads.zelvornic.test") + "/put/" + kind;
    }
    // A grant valid for an hour of the tests' virtual wall clock.
    Json grant(const std::string& kind) const {
        return Json{{"kind", kind},
                    {"url", uploadURL(kind)},
                    {"method", "PUT"},
                    {"headers", Json{{"content-type", kind == "video" ? "video/mp4" : "image/png"}}},
                    {"expiresAt", "2026-12-26T13:00:00Z"}};
    }
    Json created(const std::string& status, const std::vector<std::string>& kinds) const {
        Json uploads = Json::array();
        for (const auto& kind : kinds)
            uploads.push_back(grant(kind));
        return Json{{"reportId", kReportId}, {"reportUrl", "/reports/" + kReportId}, {"status", status},
                    {"uploads", uploads}};
    }
    void answerCreate(const Json& answer) { server_.on("POST", "/api/reports", HttpsFixture::json(201, answer.dump())); }
    void answerCreate(const std::string& status, const std::vector<std::string>& kinds) {
        answerCreate(created(status, kinds));
    }
    void answerUploads(int status = 201) {
        for (const char* kind : {"video", "firstFrame", "finalFrame"})
            server_.on("PUT", std::string("/put/") + kind, HttpsFixture::text(status, ""));
    }
    void answerComplete(const std::string& status) {
        server_.on("POST", kCompletePath,
                   HttpsFixture::json(200, Json{{"reportId", kReportId},
                                                {"reportUrl", server_.origin() + "/reports/" + kReportId},
                                                {"status", status}}
                                               .dump()));
    }
    // A report created "uploading" with all three files granted, then completed as "generating".
    void acceptEverything() {
        answerCreate("uploading", {"video", "firstFrame", "finalFrame"});
        answerUploads();
        answerComplete("generating");
    }

    // "METHOD path" of every request, in order.
    std::vector<std::string> sent() const {
        std::vector<std::string> lines;
        for (const auto& request : server_.requests())
            lines.push_back(request.method + " " + request.path);
        return lines;
    }
    // The body of the one create request, parsed.
    Json createBody() const {
        const auto requests = server_.requestsTo("/api/reports");
        if (requests.size() != 1) throw std::runtime_error("expected one create request");
        return decodeJson(requests[0].body);
    }
    std::string uploaded(const std::string& kind) const {
        const auto requests = server_.requestsTo("/put/" + kind);
        if (requests.size() != 1) throw std::runtime_error("expected one upload of " + kind);
        return requests[0].body;
    }

private:
    HttpsFixture& server_;
};

class SubmissionHarness {
public:
    SubmissionHarness() {
        h.preparationExecutor = preparation.ref();
        h.preparationObserver = [this](HostedVideoPreparation::Step step) {
            if (step == HostedVideoPreparation::Step::framesDecoded) ++preparations;
        };
        h.makeClient();
        h.storeApprovedCredential("bearer-1");
    }

    // Runs the task to its end, running each video preparation it asks for.
    template <class T>
    T drive(const Task<T>& task) {
        for (;;) {
            if (!h.queue.runUntil([&] { return task.isSettled() || preparation.pendingCount() > 0; }, 60))
                throw std::runtime_error("the submission did not finish");
            if (task.isSettled()) return task.result();
            preparation.runUntilIdle();
        }
    }
    // Runs the client's queue until the submission waits for the preparation
    // queue (reading its input first, then its video).
    void runUntilPreparing() {
        if (!h.queue.runUntil([&] { return preparation.pendingCount() > 0; }, 60))
            throw std::runtime_error("the submission never prepared its video");
    }

    Task<HostedCaptureLink> start(const fs::path& directory, const std::string& intent = "The button does nothing.") {
        return h.start([this, directory, intent] {
            return h.client->submitCapture(
                directory, intent, [this](HostedCaptureLink link) { return announce(std::move(link)); },
                [this](const std::string& text) { progress.push_back(text); });
        });
    }
    HostedCaptureLink submit(const fs::path& directory, const std::string& intent = "The button does nothing.") {
        return drive(start(directory, intent));
    }

    HostedClientHarness h;
    ManualQueue preparation;
    FakeReportService service{h.server};
    // Videos decoded (a reused preparation decodes nothing).
    int preparations = 0;
    std::vector<std::string> progress;
    // Each link handed to onCreated, with the requests the service had seen by then.
    std::vector<HostedCaptureLink> created;
    std::vector<std::vector<std::string>> sentBeforeCreated;
    // What the caller does while the created record is handed over.
    std::function<Task<>()> whenCreated;

private:
    Task<> announce(HostedCaptureLink link) {
        created.push_back(std::move(link));
        sentBeforeCreated.push_back(service.sent());
        if (whenCreated) {
            Task<> reacting = whenCreated();
            co_await reacting;
        }
    }
};

} // namespace zelvor::testing
