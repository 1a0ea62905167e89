/*
 * Converts report kinds to and from text, JSON and file names. The spellings live in rawValue;
 * parsing, titles and JSON output go through it, so they agree on them.
 */
#include "ZelvorReports/ReportKind.hpp"

namespace zelvor {

std::string_view rawValue(ReportKind kind) {
    switch (kind) {
    case ReportKind::local: return "local";
    case ReportKind::cloud: return "cloud";
    case ReportKind::manual: return "manual";
    }
    return "manual";
}

std::optional<ReportKind> reportKindFromRawValue(std::string_view raw) {
    for (const ReportKind kind : {ReportKind::local, ReportKind::cloud, ReportKind::manual})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

std::string title(ReportKind kind) {
    std::string text(rawValue(kind));
    // Relies on each raw value being non-empty and starting with a lowercase ASCII letter: 'l' is
    // 108, and 108 - 97 + 65 is 76, 'L'.
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

ReportKind reportKindForName(std::string_view name) {
    if (name.starts_with("report-local")) return ReportKind::local;
    if (name.starts_with("report-cloud")) return ReportKind::cloud;
    return ReportKind::manual;
}

void to_json(Json& json, ReportKind kind) { json = std::string(rawValue(kind)); }

void from_json(const Json& json, ReportKind& kind) {
    // The type is tested before the string is read, and a throw leaves `kind` unchanged.
    const auto parsed = json.is_string() ? reportKindFromRawValue(json.get<std::string>()) : std::nullopt;
    if (!parsed) throw JsonError("A report kind must be \"local\", \"cloud\" or \"manual\".");
    kind = *parsed;
}

} // namespace zelvor
