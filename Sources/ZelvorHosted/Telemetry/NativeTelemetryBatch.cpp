/*
 * Turns events into wire records, encodes a batch as JSON and withholds a batch that breaks the
 * limits on events or bytes. Build numbers are parsed here too, with 0 standing for any text that
 * is not a whole number.
 */
#include "ZelvorHosted/Telemetry/NativeTelemetryBatch.hpp"

#include "ZelvorPlatform/Base/BuildInfo.hpp"
#include "ZelvorPlatform/Files/Json.hpp"

#include <charconv>
#include <cmath>

namespace zelvor {

NativeTelemetryRecord::NativeTelemetryRecord(NativeReliabilityEvent event, std::optional<double> duration)
    : name(eventName(event)), outcome(eventOutcome(event)) {
    // A refused duration costs only itself, not the event: 600000 is kept, 600001 leaves
    // durationMs empty and encoded() omits the key.
    if (permitsDuration(event) && duration && std::isfinite(*duration) && *duration >= 0 &&
        *duration <= maximumDurationMs)
        durationMs = duration;
}

std::string NativeTelemetryBatch::encoded() const {
    // ordered_json keeps the order of insertion, where the library's default object type would
    // sort the keys.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const NativeTelemetryRecord& record : events) {
        nlohmann::ordered_json item;
        item["name"] = record.name;
        item["outcome"] = record.outcome;
        if (record.durationMs) item["durationMs"] = *record.durationMs;
        list.push_back(std::move(item));
    }
    nlohmann::ordered_json json;
    json["v"] = v;
    json["build"] = build;
    json["osMajor"] = osMajor;
    json["architecture"] = architecture;
    json["events"] = std::move(list);
    try {
        // dump() throws on text that is not valid UTF-8.
        return json.dump();
    } catch (const nlohmann::ordered_json::exception& error) {
        throw JsonError(error.what());
    }
}

std::optional<std::string> NativeTelemetryBatch::uploadBody() const {
    if (events.empty() || events.size() > maximumEvents) return std::nullopt;
    std::string body = encoded();
    if (body.size() > maximumBodyBytes) return std::nullopt;
    return body;
}

std::int64_t NativeTelemetryBatch::currentBuild() { return parseBuild(build::kBuildNumber); }

std::int64_t NativeTelemetryBatch::parseBuild(std::optional<std::string_view> text) {
    if (!text || text->empty()) return 0;
    std::string_view digits = *text;
    // from_chars accepts a minus but no plus, so the plus is removed by hand; without the next
    // check "+-5" would be read as -5.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() == '-') return 0; // one sign at most
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be consumed: "12a" stops at the letter and gives 0, not 12.
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

} // namespace zelvor
