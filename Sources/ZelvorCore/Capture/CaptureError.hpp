#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace zelvor {

// A failure of the engine, the exporter or the controller with the sentence
// the user is shown.
class CaptureError : public std::exception {
public:
    enum class Case { unavailable, status };

    // The domain under which a CaptureError is classified; its code is the
    // case's position.
    static constexpr std::string_view domain = "ZelvorCore.CaptureError";

    static CaptureError unavailable(std::string message);
    // A platform call that returned a failing status.
    static CaptureError status(std::string operation, std::int32_t code);

    Case errorCase() const { return case_; }
    // The message of unavailable, the operation of status.
    const std::string& text() const { return text_; }
    std::int32_t statusCode() const { return statusCode_; }
    std::int64_t code() const { return static_cast<std::int64_t>(case_); }

    const std::string& localizedDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const CaptureError& a, const CaptureError& b) {
        return a.case_ == b.case_ && a.text_ == b.text_ && a.statusCode_ == b.statusCode_;
    }

private:
    CaptureError(Case errorCase, std::string text, std::int32_t statusCode);

    Case case_;
    std::string text_;
    std::int32_t statusCode_;
    std::string description_;
};

} // namespace zelvor
