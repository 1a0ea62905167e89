#pragma once
// A private D-Bus session bus for one test: dbus-daemon started here, its
// address known when the constructor returns, killed by the destructor.
// Its socket is in a folder of the fixture's own, so the killed daemon leaves
// nothing behind in /tmp.

#include "Support/ChildProcess.hpp"
#include "Support/TestFiles.hpp"

#include <memory>
#include <stdexcept>
#include <string>

namespace zelvor::testing {

class DbusSessionFixture {
public:
    DbusSessionFixture() {
        daemon_ = std::make_unique<ChildProcess>(ChildProcess::Spawn{
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:dir=" + folder_.path().string(),
             "--print-address=" + std::to_string(kReportFd)},
            kReportFd,
            true,
            std::nullopt});
        address_ = daemon_->readReportLine(20000);
        if (address_.empty())
            throw std::runtime_error("dbus-daemon did not report its address");
    }

    const std::string& address() const { return address_; }

private:
    static constexpr int kReportFd = 3;
    TemporaryDirectory folder_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

} // namespace zelvor::testing
