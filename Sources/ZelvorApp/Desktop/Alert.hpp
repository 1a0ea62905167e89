#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zelvor {

// A modal question for the user: a message, an explanation, the buttons in
// the order they are shown (the first is the default), and optionally a
// one-line text field with its starting text and size in points.
struct Alert {
    struct TextField {
        std::string text;
        int width = 360;
        int height = 24;

        friend bool operator==(const TextField&, const TextField&) = default;
    };

    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;
    std::optional<TextField> textField;

    friend bool operator==(const Alert&, const Alert&) = default;
};

// What the user chose: the index of the button in Alert::buttons, and the
// field's text when the alert had one.
struct AlertAnswer {
    std::size_t button = 0;
    std::string text;

    friend bool operator==(const AlertAnswer&, const AlertAnswer&) = default;
};

// Runs an alert modally: returns when the user has answered.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual AlertAnswer present(const Alert& alert) = 0;
};

} // namespace zelvor
