// Where each environment value comes from on Linux:
//   osVersion            uname release, its leading major.minor.patch ("6.1.0");
//                        the kernel is the one version every distribution has
//   osBuild              the whole uname release ("6.1.0-18-amd64"), when compact
//   appVersion/appBuild  the version keys fixed at build time
//   hardwareClass        VirtualMachine, Laptop, Tablet, Desktop, Server or PC
//   hardwareModel        DMI product_name, when compact
//   processArchitecture  uname machine ("x86_64", "aarch64")
//   physicalMemoryBytes  physical pages times the page size
#include "ZelvorCore/Diagnostics/CaptureDiagnostics.hpp"

#include "ZelvorPlatform/Base/BuildInfo.hpp"
#include "ZelvorPlatform/System/HostDescription.hpp"

#include <algorithm>

namespace zelvor {
namespace {

constexpr std::size_t kLongestToken = 64;

bool isTokenByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ',' || c == '-' ||
           c == '.' || c == '_';
}

} // namespace

std::optional<std::string> DiagnosticEnvironment::compactToken(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > kLongestToken) return std::nullopt;
    if (!std::all_of(text->begin(), text->end(), [](char c) { return isTokenByte(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return text;
}

DiagnosticEnvironment::Bundle DiagnosticEnvironment::Bundle::main() {
    return Bundle{std::string(build::kShortVersion), std::string(build::kBuildNumber)};
}

DiagnosticEnvironment DiagnosticEnvironment::describing(const HostDescription& host, const Bundle& bundle) {
    DiagnosticEnvironment environment;
    environment.osVersion = kernelVersionNumbers(host.kernelRelease.value_or(""));
    environment.osBuild = compactToken(host.kernelRelease);
    environment.appVersion = compactToken(bundle.shortVersion);
    environment.appBuild = compactToken(bundle.version);
    environment.hardwareModel = compactToken(host.productName);
    environment.physicalMemoryBytes = host.physicalMemoryBytes;
    environment.hardwareClass = hardwareClassName(host.chassisType, host.virtualMachine);
    environment.processArchitecture = host.machine.value_or("unknown");
    return environment;
}

DiagnosticEnvironment DiagnosticEnvironment::current(const Bundle& bundle) {
    return describing(HostDescription::probe(), bundle);
}

} // namespace zelvor
