/*
 * Turns capture diagnostics into JSON and back. Encoding nests toJson calls from the whole record
 * down to single samples, and optionals without a value leave no key. Decoding mirrors that
 * nesting: each object is wrapped in an ObjectReader, and the path travels down with the value so
 * that an error can name the exact spot. The first problem throws, so a caller gets a complete
 * result or none. Both directions share the three constant name tables, which keeps written and
 * accepted enumeration strings the same.
 */
#include "ZelvorCore/Diagnostics/CaptureDiagnostics.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace zelvor {

namespace {

using Status = NetworkPathState::Status;
using Interface = NetworkPathState::Interface;
using Thermal = SystemState::Thermal;

// These strings are the stored format, so changing one makes documents written earlier unreadable.
// The array size must equal the number of rows: a spare slot would hold enumerator zero with an
// empty name, and an empty string would then parse as unknown.
constexpr std::array<std::pair<Status, std::string_view>, 4> statusNames{{
    {Status::unknown, "unknown"},
    {Status::satisfied, "satisfied"},
    {Status::unsatisfied, "unsatisfied"},
    {Status::requiresConnection, "requiresConnection"},
}};

constexpr std::array<std::pair<Interface, std::string_view>, 5> interfaceNames{{
    {Interface::wifi, "wifi"},
    {Interface::wiredEthernet, "wiredEthernet"},
    {Interface::cellular, "cellular"},
    {Interface::loopback, "loopback"},
    {Interface::other, "other"},
}};

constexpr std::array<std::pair<Thermal, std::string_view>, 5> thermalNames{{
    {Thermal::unknown, "unknown"},
    {Thermal::nominal, "nominal"},
    {Thermal::fair, "fair"},
    {Thermal::serious, "serious"},
    {Thermal::critical, "critical"},
}};

// Linear search by value. A value without a row gets the first row's name, so row order matters:
// unknown leads the status and thermal tables. The returned view points at a string literal and
// stays valid for the whole run.
template <typename Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum value) {
    for (const auto& [candidate, name] : names)
        if (candidate == value) return name;
    return names.front().second;
}

// The reverse search compares exactly, including case: "wifi" matches but "WiFi" gives no value.
// It does not fall back to the first row as nameOf does.
template <typename Enum, std::size_t N>
std::optional<Enum> valueNamed(const std::array<std::pair<Enum, std::string_view>, N>& names,
                               std::string_view text) {
    for (const auto& [value, name] : names)
        if (name == text) return value;
    return std::nullopt;
}

// ---- Encoding ----

template <typename T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

Json interfacesJson(const std::vector<Interface>& interfaces) {
    // Starting from an explicit array makes an empty list encode as []. A default Json is null,
    // which the decoder would refuse for this required key.
    Json array = Json::array();
    for (Interface kind : interfaces) array.push_back(toString(kind));
    return array;
}

template <typename Sample>
Json channelJson(const DiagnosticChannel<Sample>& channel) {
    Json samples = Json::array();
    for (const Sample& sample : channel.samples) samples.push_back(toJson(sample));
    // A braced list of pairs that each begin with a string becomes a JSON object, not an array of
    // arrays.
    return Json{{"historyTruncated", channel.historyTruncated}, {"samples", std::move(samples)}};
}

// ---- Decoding ----

[[noreturn]] void fail(const std::string& path, std::string_view problem) {
    // The top-level value has an empty path, shown here as (root).
    throw JsonError("The diagnostics value \"" + (path.empty() ? std::string("(root)") : path) + "\" " +
                    std::string(problem) + ".");
}

// The top level adds no leading dot: "v" stays "v", while "samples" under "networkPath" becomes
// "networkPath.samples".
std::string childPath(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string elementPath(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

std::string readString(const Json& value, const std::string& path) {
    if (!value.is_string()) fail(path, "is not a string");
    return value.get<std::string>();
}

bool readBool(const Json& value, const std::string& path) {
    if (!value.is_boolean()) fail(path, "is not a Boolean");
    return value.get<bool>();
}

double readNumber(const Json& value, const std::string& path) {
    // Integers pass too, so a time written as 3 reads as 3.0.
    if (!value.is_number()) fail(path, "is not a number");
    return value.get<double>();
}

// A number written with a fraction part still reads as an integer when it is whole and fits.
std::optional<double> wholeFloat(const Json& value) {
    if (!value.is_number_float()) return std::nullopt;
    const double number = value.get<double>();
    // Infinity equals its own truncation, so finiteness needs its own test. 2.0 passes as 2, while
    // 2.5 is refused.
    if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
    return number;
}

std::int64_t readInteger(const Json& value, const std::string& path) {
    // The unsigned test has to come first, because is_number_integer is also true for unsigned
    // values and the signed read would wrap large ones. 9223372036854775808, one above the signed
    // maximum, matches this branch, fails the range test and drops to the error below.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(number);
    } else if (value.is_number_integer()) {
        // Lower bound inclusive, upper bound exclusive: -2^63 fits, but 2^63 does not. The signed
        // maximum has no exact double and would round up to 2^63, so the limit is written as a
        // power of two. Converting a double outside the range would be undefined behaviour.
        return value.get<std::int64_t>();
    } else if (const auto number = wholeFloat(value); number && *number >= -0x1p63 && *number < 0x1p63) {
        return static_cast<std::int64_t>(*number);
    }
    fail(path, "is not a 64-bit integer");
}

std::uint64_t readUnsigned(const Json& value, const std::string& path) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // Negative integers are stored as signed, so -1 fails the test above and is no float here
    // either. -1.0 fails the lower bound. The exclusive 2^64 limit keeps the cast defined.
    if (const auto number = wholeFloat(value); number && *number >= 0 && *number < 0x1p64)
        return static_cast<std::uint64_t>(*number);
    fail(path, "is not an unsigned 64-bit integer");
}

// Field access of one JSON object, with the path of every key for the error text.
class ObjectReader {
public:
    // Keeps a reference to the JSON value, so the reader must not outlive it. The type check here
    // lets the accessors look up keys without repeating it.
    ObjectReader(const Json& json, std::string path) : json_(json), path_(std::move(path)) {
        if (!json_.is_object()) fail(path_, "is not an object");
    }

    std::string pathOf(std::string_view key) const { return childPath(path_, key); }

    // A key holding null counts as present here. The typed readers then reject it as the wrong
    // type, so the error says "is not a string" rather than "is missing". The reference points
    // into the document.
    const Json& required(const char* key) const {
        const auto found = json_.find(key);
        if (found == json_.end()) fail(pathOf(key), "is missing");
        return *found;
    }

    // Missing and null both read as absent.
    const Json* optional(const char* key) const {
        const auto found = json_.find(key);
        if (found == json_.end() || found->is_null()) return nullptr;
        return &*found;
    }

    std::string string(const char* key) const { return readString(required(key), pathOf(key)); }
    bool boolean(const char* key) const { return readBool(required(key), pathOf(key)); }
    double number(const char* key) const { return readNumber(required(key), pathOf(key)); }
    std::int64_t integer(const char* key) const { return readInteger(required(key), pathOf(key)); }
    std::uint64_t unsignedInteger(const char* key) const { return readUnsigned(required(key), pathOf(key)); }

    // Checks only that the value is an array. Elements are left to the caller, which builds their
    // indexed paths.
    const Json& array(const char* key) const {
        const Json& value = required(key);
        if (!value.is_array()) fail(pathOf(key), "is not an array");
        return value;
    }

    // Only absence is forgiven: a present value of the wrong type still throws. The two accessors
    // below follow the same rule.
    std::optional<std::string> optionalString(const char* key) const {
        const Json* value = optional(key);
        return value ? std::optional(readString(*value, pathOf(key))) : std::nullopt;
    }

    std::optional<bool> optionalBool(const char* key) const {
        const Json* value = optional(key);
        return value ? std::optional(readBool(*value, pathOf(key))) : std::nullopt;
    }

    std::optional<double> optionalNumber(const char* key) const {
        const Json* value = optional(key);
        return value ? std::optional(readNumber(*value, pathOf(key))) : std::nullopt;
    }

private:
    const Json& json_;
    std::string path_;
};

// Two distinct failures: a value that is no string is reported by readString, and a string outside
// the table is reported here.
template <typename Enum, std::size_t N>
Enum readEnum(const std::array<std::pair<Enum, std::string_view>, N>& names, const Json& value,
              const std::string& path) {
    const auto parsed = valueNamed(names, readString(value, path));
    if (!parsed) fail(path, "is not one of its allowed values");
    return *parsed;
}

NetworkPathSample readNetworkSample(const Json& json, const std::string& path) {
    const ObjectReader object(json, path);
    NetworkPathSample sample;
    sample.atSeconds = object.number("atSeconds");
    sample.observedAtSeconds = object.optionalNumber("observedAtSeconds");
    sample.status = readEnum(statusNames, object.required("status"), object.pathOf("status"));
    // The key is required but the list may be empty. Order and duplicates are kept as stored.
    const Json& interfaces = object.array("interfaceTypes");
    for (std::size_t i = 0; i < interfaces.size(); ++i)
        sample.interfaceTypes.push_back(
            readEnum(interfaceNames, interfaces[i], elementPath(object.pathOf("interfaceTypes"), i)));
    sample.isExpensive = object.optionalBool("isExpensive");
    sample.isConstrained = object.optionalBool("isConstrained");
    return sample;
}

SystemStateSample readSystemSample(const Json& json, const std::string& path) {
    const ObjectReader object(json, path);
    SystemStateSample sample;
    sample.atSeconds = object.number("atSeconds");
    sample.observedAtSeconds = object.optionalNumber("observedAtSeconds");
    sample.lowPowerMode = object.optionalBool("lowPowerMode");
    sample.thermalState = readEnum(thermalNames, object.required("thermalState"), object.pathOf("thermalState"));
    return sample;
}

// Shared by both channels; readSample decodes one element given its JSON and path. With path
// "networkPath", the third sample gets "networkPath.samples[2]", so a bad status there is reported
// as "networkPath.samples[2].status". Sample order and times are not checked.
template <typename Sample, typename ReadSample>
DiagnosticChannel<Sample> readChannel(const Json& json, const std::string& path, ReadSample readSample) {
    const ObjectReader object(json, path);
    DiagnosticChannel<Sample> channel;
    channel.historyTruncated = object.boolean("historyTruncated");
    const Json& samples = object.array("samples");
    channel.samples.reserve(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        channel.samples.push_back(readSample(samples[i], elementPath(object.pathOf("samples"), i)));
    return channel;
}

// Version, class, architecture and memory size are required, matching the keys that the encoder
// writes unconditionally. The other four may be absent.
DiagnosticEnvironment readEnvironment(const Json& json, const std::string& path) {
    const ObjectReader object(json, path);
    DiagnosticEnvironment environment;
    environment.osVersion = object.string("osVersion");
    environment.osBuild = object.optionalString("osBuild");
    environment.appVersion = object.optionalString("appVersion");
    environment.appBuild = object.optionalString("appBuild");
    environment.hardwareClass = object.string("hardwareClass");
    environment.hardwareModel = object.optionalString("hardwareModel");
    environment.processArchitecture = object.string("processArchitecture");
    environment.physicalMemoryBytes = object.unsignedInteger("physicalMemoryBytes");
    return environment;
}

} // namespace

std::string_view toString(NetworkPathState::Status status) { return nameOf(statusNames, status); }
std::string_view toString(NetworkPathState::Interface kind) { return nameOf(interfaceNames, kind); }
std::string_view toString(SystemState::Thermal thermal) { return nameOf(thermalNames, thermal); }

std::optional<NetworkPathState::Status> parseNetworkStatus(std::string_view text) {
    return valueNamed(statusNames, text);
}
std::optional<NetworkPathState::Interface> parseNetworkInterface(std::string_view text) {
    return valueNamed(interfaceNames, text);
}
std::optional<SystemState::Thermal> parseThermalState(std::string_view text) {
    return valueNamed(thermalNames, text);
}

// The keys in the initial list are always written, even for an unknown status or no interfaces.
// The optional ones follow only when set, so a missing flag stays distinct from false.
Json toJson(const NetworkPathSample& sample) {
    Json object{
        {"atSeconds", sample.atSeconds},
        {"status", toString(sample.status)},
        {"interfaceTypes", interfacesJson(sample.interfaceTypes)},
    };
    putOptional(object, "observedAtSeconds", sample.observedAtSeconds);
    putOptional(object, "isExpensive", sample.isExpensive);
    putOptional(object, "isConstrained", sample.isConstrained);
    return object;
}

Json toJson(const SystemStateSample& sample) {
    Json object{
        {"atSeconds", sample.atSeconds},
        {"thermalState", toString(sample.thermalState)},
    };
    putOptional(object, "observedAtSeconds", sample.observedAtSeconds);
    putOptional(object, "lowPowerMode", sample.lowPowerMode);
    return object;
}

Json toJson(const DiagnosticChannel<NetworkPathSample>& channel) { return channelJson(channel); }
Json toJson(const DiagnosticChannel<SystemStateSample>& channel) { return channelJson(channel); }

Json toJson(const DiagnosticEnvironment& environment) {
    Json object{
        {"osVersion", environment.osVersion},
        {"hardwareClass", environment.hardwareClass},
        {"processArchitecture", environment.processArchitecture},
        {"physicalMemoryBytes", environment.physicalMemoryBytes},
    };
    putOptional(object, "osBuild", environment.osBuild);
    putOptional(object, "appVersion", environment.appVersion);
    putOptional(object, "appBuild", environment.appBuild);
    putOptional(object, "hardwareModel", environment.hardwareModel);
    return object;
}

Json toJson(const CaptureDiagnostics& diagnostics) {
    return Json{
        {"v", diagnostics.v},
        {"timeReference", diagnostics.timeReference},
        {"environment", toJson(diagnostics.environment)},
        {"networkPath", toJson(diagnostics.networkPath)},
        {"systemState", toJson(diagnostics.systemState)},
    };
}

// The empty path makes this sample the root, so errors name bare keys such as "atSeconds".
NetworkPathSample networkPathSampleFromJson(const Json& json) { return readNetworkSample(json, ""); }
SystemStateSample systemStateSampleFromJson(const Json& json) { return readSystemSample(json, ""); }

DiagnosticChannel<NetworkPathSample> networkPathChannelFromJson(const Json& json) {
    // The sample type appears only in the return type of readChannel, so it cannot be deduced and
    // must be spelled out.
    return readChannel<NetworkPathSample>(json, "", readNetworkSample);
}

DiagnosticChannel<SystemStateSample> systemStateChannelFromJson(const Json& json) {
    return readChannel<SystemStateSample>(json, "", readSystemSample);
}

DiagnosticEnvironment environmentFromJson(const Json& json) { return readEnvironment(json, ""); }

// Version and time reference are checked for type only, so a document with v 2 still decodes if
// its fields fit. Nested readers receive their key as the starting path.
CaptureDiagnostics diagnosticsFromJson(const Json& json) {
    const ObjectReader object(json, "");
    CaptureDiagnostics diagnostics;
    diagnostics.v = object.integer("v");
    diagnostics.timeReference = object.string("timeReference");
    diagnostics.environment = readEnvironment(object.required("environment"), "environment");
    diagnostics.networkPath =
        readChannel<NetworkPathSample>(object.required("networkPath"), "networkPath", readNetworkSample);
    diagnostics.systemState =
        readChannel<SystemStateSample>(object.required("systemState"), "systemState", readSystemSample);
    return diagnostics;
}

void to_json(Json& json, const CaptureDiagnostics& diagnostics) { json = toJson(diagnostics); }
// Assignment happens after decoding has finished, so a throw leaves the target unchanged.
void from_json(const Json& json, CaptureDiagnostics& diagnostics) { diagnostics = diagnosticsFromJson(json); }

} // namespace zelvor
