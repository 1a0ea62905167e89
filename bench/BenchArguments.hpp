#pragma once
// The arguments of a bench program: each is one it knows, whole, or the
// program stops with its usage before it measures anything.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace zelvor::bench {

class BenchArguments {
public:
    BenchArguments(int argc, char** argv, const char* usage) : argc_(argc), argv_(argv), usage_(usage) {}

    int count() const { return argc_ - 1; }
    // The argument at `index` (1-based) as written, none past the end.
    std::optional<std::string_view> word(int index) const {
        if (index >= argc_) return std::nullopt;
        return std::string_view(argv_[index]);
    }
    // A number greater than zero written whole, or the usage.
    double positiveNumber(int index, double fallback) const {
        const auto text = word(index);
        if (!text) return fallback;
        errno = 0;
        char* end = nullptr;
        const double value = std::strtod(argv_[index], &end);
        if (errno != 0 || end == argv_[index] || *end != '\0' || !std::isfinite(value) || value <= 0) refuse();
        return value;
    }
    // A whole number of at least 1, or the usage.
    long long positiveCount(int index, long long fallback) const {
        const auto text = word(index);
        if (!text) return fallback;
        errno = 0;
        char* end = nullptr;
        const long long value = std::strtoll(argv_[index], &end, 10);
        if (errno != 0 || end == argv_[index] || *end != '\0' || value < 1) refuse();
        return value;
    }
    // A path, never an option.
    std::optional<std::string_view> path(int index) const {
        const auto text = word(index);
        if (text && (text->empty() || text->front() == '-')) refuse();
        return text;
    }
    // Stops the program when more than `most` arguments were given.
    void atMost(int most) const {
        if (count() > most) refuse();
    }
    [[noreturn]] void refuse() const {
        std::fprintf(stderr, "usage: %s %s\n", argc_ > 0 ? argv_[0] : "bench", usage_);
        std::exit(2);
    }

private:
    int argc_;
    char** argv_;
    const char* usage_;
};

} // namespace zelvor::bench
