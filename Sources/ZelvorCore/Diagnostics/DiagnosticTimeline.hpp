#pragma once
#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace zelvor {

// Limits shared by every diagnostics history.
struct DiagnosticLimits {
    static constexpr double fallbackDuration = 120;
    static constexpr int largestEntryCount = 127;

    // A negative duration becomes 0; a non-finite one falls back to two minutes.
    static double clampedDuration(double seconds) {
        if (!std::isfinite(seconds)) return fallbackDuration;
        return std::max(seconds, 0.0);
    }

    static int clampedEntryCount(int count) { return std::clamp(count, 1, largestEntryCount); }
};

// A bounded history of one value in host-clock seconds: which value held
// from when, trimmed by age and by count from the front.
template <std::equality_comparable Value>
class DiagnosticTimeline {
public:
    struct Entry {
        double time = 0;                  // when the value took effect
        std::optional<double> observedAt; // absent for the placeholder
        Value value{};

        bool operator==(const Entry&) const = default;
    };

    // A cut of the history; times measured from the start of the interval.
    struct Selection {
        bool truncated = false;
        std::vector<Entry> entries;

        bool operator==(const Selection&) const = default;
    };

    DiagnosticTimeline(double maximumDuration, int maximumEntries, Value unknown)
        : maximumDuration_(DiagnosticLimits::clampedDuration(maximumDuration)),
          maximumEntries_(DiagnosticLimits::clampedEntryCount(maximumEntries)), unknown_(std::move(unknown)) {
        // One spare slot: a record appends before the count trim runs.
        entries_.reserve(static_cast<std::size_t>(maximumEntries_) + 1);
    }

    double maximumDuration() const { return maximumDuration_; }
    int maximumEntries() const { return maximumEntries_; }
    const Value& unknown() const { return unknown_; }
    const std::vector<Entry>& entries() const { return entries_; }
    std::optional<double> startedAt() const { return startedAt_; }
    std::optional<double> retainedFrom() const { return retainedFrom_; }
    std::optional<double> latestTime() const { return latestTime_; }

    // Forgets the history; limits and placeholder stay.
    void reset() {
        entries_.clear();
        startedAt_.reset();
        retainedFrom_.reset();
        latestTime_.reset();
    }

    // Begins a fresh history at `time` with the placeholder in effect; a
    // non-finite time leaves the history empty and unstarted.
    void start(double time) {
        reset();
        if (!std::isfinite(time)) return;
        startedAt_ = time;
        retainedFrom_ = time;
        record(unknown_, time);
    }

    // Notes that `value` holds from `time` on. Late or non-finite times are ignored.
    void record(const Value& value, double time) {
        if (!std::isfinite(time) || !startedAt_) return;
        if (latestTime_ && time < *latestTime_) return;
        latestTime_ = time;
        if (!entries_.empty() && entries_.back().value == value) {
            advance(time);
            return;
        }
        Entry entry{time, value == unknown_ ? std::nullopt : std::optional(time), value};
        if (!entries_.empty() && entries_.back().time == time)
            entries_.back() = std::move(entry);
        else
            entries_.push_back(std::move(entry));
        advance(time);
    }

    // Notes that `time` was reached without a change, and trims.
    void advance(double time) {
        if (!std::isfinite(time) || !startedAt_) return;
        if (time < latestTime_.value_or(*startedAt_)) return;
        latestTime_ = time;
        trimByAge(std::max(*startedAt_, time - maximumDuration_));
        trimByCount();
        if (!entries_.empty())
            retainedFrom_ = std::max(entries_.front().time, retainedFrom_.value_or(*startedAt_));
    }

    // The history of [start, end), rebased so that `start` is 0. The first
    // entry is at 0: the placeholder, or the value in effect at `start` when
    // the kept history reaches back that far.
    Selection selection(double start, double end) const {
        Selection result;
        if (!std::isfinite(start) || !std::isfinite(end) || !(start < end)) return result;
        result.entries.push_back(Entry{0, std::nullopt, unknown_});
        if (!startedAt_ || !retainedFrom_) return result;

        const double keptFrom = std::max(start, *retainedFrom_);
        auto next = entries_.begin();
        if (end > keptFrom) {
            next = firstEntryAfter(keptFrom);
            if (next != entries_.begin()) carryIn(*std::prev(next), start, keptFrom, result);
            for (; next != entries_.end() && next->time < end; ++next)
                result.entries.push_back(rebased(*next, next->time - start, start));
        }
        result.truncated = *startedAt_ < *retainedFrom_ && *startedAt_ < end && start < *retainedFrom_;
        return result;
    }

private:
    typename std::vector<Entry>::const_iterator firstEntryAfter(double time) const {
        return std::upper_bound(entries_.begin(), entries_.end(), time,
                                [](double t, const Entry& entry) { return t < entry.time; });
    }

    static Entry rebased(const Entry& entry, double time, double origin) {
        std::optional<double> observedAt;
        if (entry.observedAt) observedAt = *entry.observedAt - origin;
        return Entry{time, observedAt, entry.value};
    }

    // The value in effect where the kept history begins.
    void carryIn(const Entry& inEffect, double start, double keptFrom, Selection& result) const {
        if (keptFrom == start)
            result.entries.front() = rebased(inEffect, 0, start);
        else if (!(inEffect.value == unknown_))
            result.entries.push_back(rebased(inEffect, keptFrom - start, start));
    }

    // The entry in effect at the cutoff becomes the first one.
    void trimByAge(double cutoff) {
        const auto after = firstEntryAfter(cutoff);
        if (after == entries_.begin()) return;
        entries_.erase(entries_.begin(), std::prev(after));
    }

    void trimByCount() {
        const auto limit = static_cast<std::size_t>(maximumEntries_);
        if (entries_.size() > limit)
            entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - limit));
    }

    double maximumDuration_;
    int maximumEntries_;
    Value unknown_;
    std::vector<Entry> entries_;
    std::optional<double> startedAt_;
    std::optional<double> retainedFrom_;
    std::optional<double> latestTime_;
};

} // namespace zelvor
