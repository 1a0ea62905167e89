#pragma once
#include "ZelvorApp/Review/CaptureReviewSubmission.hpp"

#include <QKeyEvent>

#include <optional>

namespace zelvor {

// The review panel's keys look only at Shift, Ctrl, Alt and Super; the keypad
// flag of the keypad's Enter and arrows does not count.
inline Qt::KeyboardModifiers reviewModifiers(const QKeyEvent& event) {
    return event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

inline bool isReturnKey(const QKeyEvent& event) {
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}

// Return or the keypad's Enter alone submits quietly, with Ctrl alone it
// submits and opens the report; with any other modifiers it is no submission.
inline std::optional<CaptureReviewSubmission> submissionOf(const QKeyEvent& event) {
    if (!isReturnKey(event)) return std::nullopt;
    const Qt::KeyboardModifiers modifiers = reviewModifiers(event);
    if (modifiers == Qt::NoModifier) return CaptureReviewSubmission::quiet;
    if (modifiers == Qt::ControlModifier) return CaptureReviewSubmission::openReport;
    return std::nullopt;
}

} // namespace zelvor
