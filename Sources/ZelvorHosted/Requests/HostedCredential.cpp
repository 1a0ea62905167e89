/*
 * Converts a sign-in credential to and from its stored JSON text. Expiry times pass through a pair
 * of inverse helpers that shift between the Unix epoch of the clock and the 2001 epoch of the
 * stored form. Both directions must keep the same keys and epoch, or sign-ins already stored would
 * be misread.
 */
#include "ZelvorHosted/Requests/HostedCredential.hpp"

#include "ZelvorPlatform/Files/Json.hpp"

#include <cmath>

namespace zelvor {

namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr double kReferenceDateUnixSeconds = 978'307'200;

// Unix second 978307260 gives 60; times before 2001 come out negative.
double referenceSeconds(std::chrono::system_clock::time_point time) {
    const auto unix = std::chrono::duration<double>(time.time_since_epoch()).count();
    return unix - kReferenceDateUnixSeconds;
}

// Adds the offset back, so 60 gives Unix second 978307260. The cast cuts off what is finer than
// the clock's tick, so a time may return slightly changed.
std::chrono::system_clock::time_point fromReferenceSeconds(double seconds) {
    const auto unix = std::chrono::duration<double>(seconds + kReferenceDateUnixSeconds);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(unix));
}

} // namespace

std::string HostedCredential::encoded() const {
    // In the order the stored form has always had; readers go by key.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["accessToken"] = accessToken;
    object["expiresAt"] = referenceSeconds(expiresAt);
    object["approved"] = approved;
    return object.dump();
}

HostedCredential HostedCredential::decode(std::string_view text) {
    const Json object = decodeJson(text);
    const auto damaged = [] { return JsonError(std::string(kDamagedDocumentMessage), "not a sign-in credential"); };
    if (!object.is_object()) throw damaged();
    const auto token = object.find("accessToken");
    const auto expires = object.find("expiresAt");
    const auto approved = object.find("approved");
    if (token == object.end() || !token->is_string()) throw damaged();
    // Whole numbers pass as well as fractions, since a JSON writer may drop a zero fraction.
    if (expires == object.end() || !expires->is_number()) throw damaged();
    if (approved == object.end() || !approved->is_boolean()) throw damaged();
    const double seconds = expires->get<double>();
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11) throw damaged();
    // The values are matched by position, so they must follow the order of the struct's fields.
    return HostedCredential{token->get<std::string>(), fromReferenceSeconds(seconds), approved->get<bool>()};
}

} // namespace zelvor
