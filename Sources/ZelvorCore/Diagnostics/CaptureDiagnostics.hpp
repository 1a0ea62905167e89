#pragma once
#include "ZelvorPlatform/Files/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvor {

// Network path as the recorder last saw it.
struct NetworkPathState {
    enum class Status { unknown, satisfied, unsatisfied, requiresConnection };
    enum class Interface { wifi, wiredEthernet, cellular, loopback, other };

    Status status = Status::unknown;
    std::vector<Interface> interfaceTypes;
    std::optional<bool> isExpensive;
    std::optional<bool> isConstrained;

    // The "not known" placeholder: status unknown, no interfaces, no flags.
    static NetworkPathState unknown() { return {}; }

    bool operator==(const NetworkPathState&) const = default;
};

// Power and thermal state of the machine.
struct SystemState {
    enum class Thermal { unknown, nominal, fair, serious, critical };

    std::optional<bool> lowPowerMode;
    Thermal thermalState = Thermal::unknown;

    // The "not known" placeholder: no power-saving flag, thermal state unknown.
    static SystemState unknown() { return {}; }

    bool operator==(const SystemState&) const = default;
};

// One sample of a clip's network history; times are seconds from the clip's first frame.
struct NetworkPathSample {
    double atSeconds = 0;
    std::optional<double> observedAtSeconds;
    NetworkPathState::Status status = NetworkPathState::Status::unknown;
    std::vector<NetworkPathState::Interface> interfaceTypes;
    std::optional<bool> isExpensive;
    std::optional<bool> isConstrained;

    bool operator==(const NetworkPathSample&) const = default;
};

// One sample of a clip's power and thermal history; times as for NetworkPathSample.
struct SystemStateSample {
    double atSeconds = 0;
    std::optional<double> observedAtSeconds;
    std::optional<bool> lowPowerMode;
    SystemState::Thermal thermalState = SystemState::Thermal::unknown;

    bool operator==(const SystemStateSample&) const = default;
};

// A history cut to a clip: each sample holds until the next one or the clip's end.
template <typename Sample>
struct DiagnosticChannel {
    bool historyTruncated = false;
    std::vector<Sample> samples;

    bool operator==(const DiagnosticChannel&) const = default;
};

struct HostDescription;

// The machine and the application when the clip was saved.
struct DiagnosticEnvironment {
    std::string osVersion;
    std::optional<std::string> osBuild;
    std::optional<std::string> appVersion;
    std::optional<std::string> appBuild;
    std::string hardwareClass;
    std::optional<std::string> hardwareModel;
    std::string processArchitecture;
    std::uint64_t physicalMemoryBytes = 0;

    bool operator==(const DiagnosticEnvironment&) const = default;

    // The application's version keys; absent when the build does not set one.
    struct Bundle {
        std::optional<std::string> shortVersion;
        std::optional<std::string> version;
        // The values fixed when this program was built.
        static Bundle main();
    };

    // This machine and application now (DiagnosticEnvironment.cpp documents the sources).
    static DiagnosticEnvironment current(const Bundle& bundle = Bundle::main());
    // The record for a probed host; every text except the version passes compactToken.
    static DiagnosticEnvironment describing(const HostDescription& host, const Bundle& bundle);
    // 1 to 64 bytes of ASCII letters, digits, ",", "-", "." and "_", unchanged; anything else absent.
    static std::optional<std::string> compactToken(const std::optional<std::string>& text);
};

// The "diagnostics" object of a capture's manifest.
struct CaptureDiagnostics {
    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::string_view clipTimeReference = "clip";

    std::int64_t v = currentVersion;
    std::string timeReference{clipTimeReference};
    DiagnosticEnvironment environment;
    DiagnosticChannel<NetworkPathSample> networkPath;
    DiagnosticChannel<SystemStateSample> systemState;

    bool operator==(const CaptureDiagnostics&) const = default;
};

// String values of the enumerations, as stored.
std::string_view toString(NetworkPathState::Status status);
std::string_view toString(NetworkPathState::Interface kind);
std::string_view toString(SystemState::Thermal thermal);
std::optional<NetworkPathState::Status> parseNetworkStatus(std::string_view text);
std::optional<NetworkPathState::Interface> parseNetworkInterface(std::string_view text);
std::optional<SystemState::Thermal> parseThermalState(std::string_view text);

// Encoding: absent optionals are left out, never written as null. A non-finite
// time is kept as it is; encodeJson refuses the document.
Json toJson(const NetworkPathSample& sample);
Json toJson(const SystemStateSample& sample);
Json toJson(const DiagnosticChannel<NetworkPathSample>& channel);
Json toJson(const DiagnosticChannel<SystemStateSample>& channel);
Json toJson(const DiagnosticEnvironment& environment);
Json toJson(const CaptureDiagnostics& diagnostics);

// Decoding: a missing required key, a value of the wrong type or an unknown
// enumeration string throws JsonError naming the key; a null optional reads
// as absent; other keys are ignored and nothing else is checked.
NetworkPathSample networkPathSampleFromJson(const Json& json);
SystemStateSample systemStateSampleFromJson(const Json& json);
DiagnosticChannel<NetworkPathSample> networkPathChannelFromJson(const Json& json);
DiagnosticChannel<SystemStateSample> systemStateChannelFromJson(const Json& json);
DiagnosticEnvironment environmentFromJson(const Json& json);
CaptureDiagnostics diagnosticsFromJson(const Json& json);

// nlohmann adapters, so a containing document can write `json["diagnostics"] = d`
// and `json.at("diagnostics").get<CaptureDiagnostics>()`.
void to_json(Json& json, const CaptureDiagnostics& diagnostics);
void from_json(const Json& json, CaptureDiagnostics& diagnostics);

} // namespace zelvor
