#pragma once

namespace zelvor {

// An eventfd that one thread raises to wake another out of poll().
// Once raised it stays readable until cleared.
class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void raise();
    void clear();
    bool raised() const;
    int fileDescriptor() const { return fd_; }

private:
    int fd_;
};

} // namespace zelvor
