#pragma once
#include "ZelvornicDesktop/Editor/StateObservation.hpp"

#include <QWidget>

class QLabel;
class QPushButton;

namespace zelvor {

class AppState;

// The strip along the bottom of the editor (and the clip list): the latest
// error, the recorder's dot and status with the privacy line, the recorder
// controls while it is not recording, the newer-clip notice and the state's
// message, as StatusFooterPresentation says for the state and its recorder.
// Every text is plain; every button calls one operation of the state.
class StatusFooter final : public QWidget {
public:
    explicit StatusFooter(AppState& state, QWidget* parent = nullptr);

    static constexpr const char* kErrorName = "footerError";
    static constexpr const char* kDotName = "footerDot";
    static constexpr const char* kStatusName = "footerStatus";
    static constexpr const char* kPrivacyName = "footerPrivacy";
    static constexpr const char* kControlsName = "footerControls";
    static constexpr const char* kPauseName = "footerPause";
    static constexpr const char* kRetryName = "footerRetry";
    static constexpr const char* kResumeName = "footerResume";
    static constexpr const char* kNewerClipName = "footerNewerClip";
    static constexpr const char* kShowVideoName = "footerShowVideo";
    static constexpr const char* kOpenClipName = "footerOpenClip";
    static constexpr const char* kMessageName = "footerMessage";

    // The dot's colour as painted now.
    QColor dotColour() const;

private:
    class Dot;

    void refresh();
    QPushButton* button(const char* title, const char* name, QWidget* row);

    AppState& state_;
    QLabel* error_ = nullptr;
    Dot* dot_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* privacy_ = nullptr;
    QWidget* controls_ = nullptr;
    QPushButton* pause_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* resume_ = nullptr;
    QWidget* newerClip_ = nullptr;
    QPushButton* showVideo_ = nullptr;
    QPushButton* openClip_ = nullptr;
    QLabel* message_ = nullptr;
    std::optional<std::string> deferredCaptureID_;
    StateObservation observation_;
};

} // namespace zelvor
