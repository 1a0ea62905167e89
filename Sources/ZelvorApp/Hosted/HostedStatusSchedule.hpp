#pragma once
#include <optional>

namespace zelvor {

// The pace of following one hosted report's status, as a value on the
// executor's clock (CLOCK_MONOTONIC in the application, which stands still
// while the computer sleeps; virtual time in tests). Requests may be made for
// 480 seconds from the start; between two of them the follower waits the
// polling delay for the number of responses in a row that changed nothing,
// the last wait cut to the time that is left. It holds no clock of its own:
// the caller passes the executor's now() to every question.
class HostedStatusSchedule {
public:
    static constexpr double followingSeconds = 480;

    explicit HostedStatusSchedule(double startSeconds) : deadline_(startSeconds + followingSeconds) {}

    double deadline() const { return deadline_; }
    // Responses in a row that left the report's record unchanged.
    int unchangedResponses() const { return unchangedResponses_; }

    // True while the following may make another request.
    bool allowsRequest(double now) const { return now < deadline_; }
    // Counts one fetched status: a change of the record starts the count again.
    void recordResponse(bool changedRecord);
    // How long to wait before the next request, given the polling delay for
    // unchangedResponses(): the delay, or the time left when that is shorter;
    // none when no time is left, so the following has ended.
    std::optional<double> waitBeforeNextRequest(double now, double delay) const;

private:
    double deadline_;
    int unchangedResponses_ = 0;
};

} // namespace zelvor
