/*
 * Checks an address before any launch and turns a refusal or a PlatformError into the one
 * ReportBrowserError.
 */
#include "ZelvorApp/Integration/ReportBrowser.hpp"

#include "ZelvorPlatform/Base/PlatformError.hpp"
#include "ZelvorPlatform/Desktop/ApplicationLauncher.hpp"

#include <algorithm>

namespace zelvor {

namespace {

bool isWebAddress(const std::string& url) {
    const bool web = url.starts_with("https://") || url.starts_with("http://");
    const bool printable = std::all_of(url.begin(), url.end(), [](char c) {
        // Where char is signed, byte 0xC3 would compare as -61 and fail; as 195 it passes, so
        // UTF-8 text is accepted.
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7f;
    });
    return web && printable;
}

} // namespace

void ReportBrowser::open(const std::string& url) {
    if (!isWebAddress(url)) throw ReportBrowserError();
    try {
        if (ApplicationLauncher::isInstalled(kPreferredBrowser))
            ApplicationLauncher::openWith(kPreferredBrowser, url);
        else
            ApplicationLauncher::openWithDefaultHandler(url);
    } catch (const PlatformError&) {
        throw ReportBrowserError();
    }
}

} // namespace zelvor
