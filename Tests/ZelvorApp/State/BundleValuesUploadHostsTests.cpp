// The blob hosts a build names reach the client the application makes:
// a grant on them is accepted without any test wiring.

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorHosted/Requests/HostedServiceError.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;

namespace {

class BundleUploadHosts : public AppStateFixture {};

TEST_F(BundleUploadHosts, TheApplicationsClientAcceptsGrantsOnTheBuildsBlobHosts) {
    bundle.serviceURL = "https://reports.zelvornic.test";
    bundle.blobAPIHost = "blob-api.zelvornic.test";
    bundle.blobHostSuffix = ".blob.zelvornic.test";
    AppState& made = makeState(false);
    HostedServiceClient* client = made.hostedClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->validatedUploadURL("https://blob-api.zelvornic.test/api/blob/?pathname=clip.mp4"),
              "https://blob-api.zelvornic.test/api/blob/?pathname=clip.mp4");
    EXPECT_EQ(client->validatedUploadURL("https://store-1.blob.zelvornic.test/clip.mp4"),
              "https://store-1.blob.zelvornic.test/clip.mp4");
    EXPECT_THROW((void)client->validatedUploadURL("https://elsewhere.zelvornic.test/clip.mp4"), HostedServiceError);
}

TEST_F(BundleUploadHosts, ABuildWithoutBlobHostsAcceptsOnlyTheServiceOrigin) {
    bundle.serviceURL = "https://reports.zelvornic.test";
    AppState& made = makeState(false);
    HostedServiceClient* client = made.hostedClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->validatedUploadURL("https://reports.zelvornic.test/api/upload/video"),
              "https://reports.zelvornic.test/api/upload/video");
    EXPECT_THROW((void)client->validatedUploadURL("https://blob-api.zelvornic.test/api/blob/"), HostedServiceError);
}

} // namespace
