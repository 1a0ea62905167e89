#pragma once
#include "ZelvorPlatform/Files/Json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelvor {

// Who wrote a report: the local engine, the cloud engine or the user.
enum class ReportKind { local, cloud, manual };

std::string_view rawValue(ReportKind kind);
std::optional<ReportKind> reportKindFromRawValue(std::string_view raw);

// "Local", "Cloud", "Manual".
std::string title(ReportKind kind);

// The kind follows from the file name alone.
ReportKind reportKindForName(std::string_view name);

void to_json(Json& json, ReportKind kind);
void from_json(const Json& json, ReportKind& kind);

} // namespace zelvor
