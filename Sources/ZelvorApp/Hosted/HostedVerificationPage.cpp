#include "ZelvorApp/Hosted/HostedVerificationPage.hpp"

namespace zelvor {

std::optional<std::string> HostedVerificationPage::checked(const HostedServiceConfiguration& configuration,
                                                           std::string_view address) {
    try {
        const WebAddress page = configuration.sameOriginURL(address);
        // The origin is https, so a page on it is too; checked again because this is the last gate.
        if (!page.scheme || asciiLowercase(*page.scheme) != "https") return std::nullopt;
        return page.absolute;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string HostedVerificationPage::openByHandText(const std::string& address) {
    return "Your browser could not be opened. To connect this computer, open " + address + " in your browser.";
}

} // namespace zelvor
