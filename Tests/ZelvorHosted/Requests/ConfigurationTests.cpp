#include "Support/CaseNames.hpp"
#include "ZelvorHosted/Requests/HostedServiceConfiguration.hpp"
#include "ZelvorHosted/Requests/HostedServiceError.hpp"
#include "ZelvorHosted/HostedTestSupport.hpp"

#include <gtest/gtest.h>

namespace zelvor {
namespace {

using Kind = HostedServiceError::Kind;
using testing::hostedErrorOf;
using testing::kindName;

struct SettingCase {
    std::string setting;
    std::optional<std::string> baseURL; // none: refused
    Kind refusal = Kind::invalidServiceURL;
};

class ServiceSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ServiceSetting, isNormalisedOrRefused) {
    const SettingCase& c = GetParam();
    if (c.baseURL) {
        EXPECT_EQ(HostedServiceConfiguration::fromSetting(c.setting).baseURL(), *c.baseURL);
        return;
    }
    const auto error = hostedErrorOf([&] { (void)HostedServiceConfiguration::fromSetting(c.setting); });
    ASSERT_TRUE(error);
    EXPECT_EQ(kindName(error->kind()), kindName(c.refusal));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceSetting,
    ::testing::Values(SettingCase{"https://Reports.Example.COM/", "https://reports.example.com"},
                      SettingCase{"https://reports.example.com", "https://reports.example.com"},
                      SettingCase{"https://reports.example.com:8443", "https://reports.example.com:8443"},
                      SettingCase{"", std::nullopt, Kind::notConfigured},
                      SettingCase{"not a url", std::nullopt, Kind::notConfigured},
                      SettingCase{"http://reports.example.com", std::nullopt},
                      SettingCase{"https://reports.example.com/api", std::nullopt},
                      SettingCase{"https://user:secret@reports.example.com", std::nullopt},
                      SettingCase{"https://reports.example.com/?", std::nullopt},
                      SettingCase{"https://reports.example.com/?a=1", std::nullopt},
                      SettingCase{"https://reports.example.com/#", std::nullopt},
                      SettingCase{"https://reports.example.com/#top", std::nullopt}),
    [](const auto& info) {
        static test::UniqueCaseNames names;
        return names(test::identifierFrom(info.param.setting));
    });

TEST(ServiceConfiguration, theBundledSettingOfThisBuildIsEmptySoThereIsNoService) {
    const auto error = hostedErrorOf([] { (void)HostedServiceConfiguration::bundled(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::notConfigured);
    EXPECT_STREQ(error->what(), "This build has no report service configured. Your recording is still on this computer.");
}

struct OriginCase {
    std::string reference;
    std::optional<std::string> resolved; // none: invalidResponse
};

class SameOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(SameOrigin, acceptsOnlyAddressesOnTheOrigin) {
    const HostedServiceConfiguration configuration("https://reports.example.com");
    const OriginCase& c = GetParam();
    if (c.resolved) {
        EXPECT_EQ(configuration.sameOriginURL(c.reference).absolute, *c.resolved);
        return;
    }
    const auto error = hostedErrorOf([&] { (void)configuration.sameOriginURL(c.reference); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::invalidResponse);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SameOrigin,
    ::testing::Values(OriginCase{"/api/device/start", "https://reports.example.com/api/device/start"},
                      OriginCase{"https://REPORTS.example.com:443/x", "https://REPORTS.example.com:443/x"},
                      OriginCase{"https://reports.example.com/x?y=1", "https://reports.example.com/x?y=1"},
                      OriginCase{"https://reports.example.com:8443/x", std::nullopt},
                      OriginCase{"http://reports.example.com/x", std::nullopt},
                      OriginCase{"https://user@reports.example.com/x", std::nullopt},
                      OriginCase{"https://reports.example.com/x#frag", std::nullopt},
                      OriginCase{"https://reports.example.com/x#", std::nullopt},
                      OriginCase{"https://other.example.com/x", std::nullopt},
                      OriginCase{"https://reports.example.com.evil.test/x", std::nullopt}),
    [](const auto& info) {
        static test::UniqueCaseNames names;
        return names(test::identifierFrom(info.param.reference));
    });

TEST(SameOrigin, aWrittenPortIsKeptAndComparedAsTheEffectivePort) {
    const HostedServiceConfiguration withPort("https://reports.example.com:8443");
    EXPECT_EQ(withPort.sameOriginURL("/x").absolute, "https://reports.example.com:8443/x");
    EXPECT_TRUE(hostedErrorOf([&] { (void)withPort.sameOriginURL("https://reports.example.com/x"); }));
}

} // namespace
} // namespace zelvor
