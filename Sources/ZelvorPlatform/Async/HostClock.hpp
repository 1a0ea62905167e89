#pragma once

namespace zelvor {

// Seconds of CLOCK_MONOTONIC: the host time clock every engine time follows.
double hostClockSeconds();

// A clock that can be read and, for tests, replaced by virtual time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
};

class HostClock final : public Clock {
public:
    double now() const override { return hostClockSeconds(); }
    static const HostClock& shared();
};

// Virtual time for tests: moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double start = 0) : now_(start) {}
    double now() const override { return now_; }
    void set(double seconds) { now_ = seconds; }
    void advance(double seconds) { now_ += seconds; }

private:
    double now_;
};

} // namespace zelvor
