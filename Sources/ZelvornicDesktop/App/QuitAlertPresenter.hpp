#pragma once
#include "ZelvorApp/Desktop/Alert.hpp"

namespace zelvor {

// The state's alerts, answered without a dialog while a quit nobody can
// answer runs (SIGTERM, a session end that allows no interaction): each
// question is answered with its last button, the quitting choice of every
// question the quit gate asks ("Quit anyway", "Quit without saving").
class QuitAlertPresenter final : public AlertPresenter {
public:
    explicit QuitAlertPresenter(AlertPresenter& alerts) : alerts_(alerts) {}

    AlertAnswer present(const Alert& alert) override {
        if (!unattended) return alerts_.present(alert);
        return AlertAnswer{alert.buttons.empty() ? 0 : alert.buttons.size() - 1, {}};
    }

    bool unattended = false;

private:
    AlertPresenter& alerts_;
};

} // namespace zelvor
