// The privacy policy's address as the build gives it: only a plain https
// page is offered; anything else leaves the link out.

#include "ZelvorApp/State/BundleValues.hpp"
#include "Support/CaseNames.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

using namespace zelvor;

namespace {

struct PageCase {
    const char* name;
    const char* configured;
    std::optional<std::string> page;
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

class PrivacyPolicyPage : public ::testing::TestWithParam<PageCase> {};

TEST_P(PrivacyPolicyPage, IsOfferedOnlyForAnHttpsPage) {
    BundleValues values;
    values.privacyPolicyURL = GetParam().configured;
    EXPECT_EQ(values.privacyPolicyPage(), GetParam().page);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrivacyPolicyPage,
    ::testing::Values(PageCase{"an https page is offered", "https://zelvornic.test/privacy",
                               "https://zelvornic.test/privacy"},
                      PageCase{"no address gives no link", "", std::nullopt},
                      PageCase{"a plain http page is refused", "http://zelvornic.test/privacy", std::nullopt},
                      PageCase{"a local file is refused", "file:///etc/passwd", std::nullopt},
                      PageCase{"an address with a user is refused", "https://me@zelvornic.test/privacy",
                               std::nullopt},
                      PageCase{"text that is no address is refused", "privacy policy", std::nullopt}),
    [](const auto& info) { return test::identifierFrom(info.param.name, 80); });

} // namespace
