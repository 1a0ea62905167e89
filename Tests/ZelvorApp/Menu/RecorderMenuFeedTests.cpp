// The menu bar item fed from the real application state: the recorder over a
// scripted engine and the hosted workflow's feedback flags.

#include "ZelvorApp/AppStateFixture.hpp"
#include "ZelvorApp/Menu/RecorderMenuFeed.hpp"
#include "ZelvorHosted/HostedTestSupport.hpp"

#include <gtest/gtest.h>

using namespace zelvor;
using namespace zelvor::testing;
using Symbol = RecorderMenuSymbol;

namespace {

// The feed writes into model, which the checks read through shown(). Each test keeps its feed in a
// local variable, so the feed is gone before model and the state are destroyed.
class RecorderMenuFeedTest : public AppStateFixture {
protected:
    std::unique_ptr<RecorderMenuFeed> feed(AppState& state) { return std::make_unique<RecorderMenuFeed>(state, model); }
    const RecorderMenuPresentation& shown() const { return model.presentation().value(); }

    RecorderMenuModel model;
};

TEST_F(RecorderMenuFeedTest, FollowsTheRecorderAndTheHostedFeedback) {
    bundle.serviceURL = "https://reports.example.com";
    // The service address and this client maker are set before makeState, so that they are in
    // place when the state is built. The credentials are kept in memory.
    makeHostedClient = [this](const HostedServiceConfiguration& configuration) {
        HostedServiceClient::Options options;
        options.credentials = std::make_unique<MemoryCredentialStore>(std::make_shared<MemoryCredentialStore::State>());
        return std::make_unique<HostedServiceClient>(queue.ref(), configuration, std::move(options));
    };
    AppState& state = makeState();
    const auto following = feed(state);
    EXPECT_EQ(shown(), (RecorderMenuPresentation{Symbol::paused, std::nullopt, state.recorder().status().value()}));

    recordWithBuffered(12);
    EXPECT_EQ(shown(), (RecorderMenuPresentation{Symbol::rewinding, std::nullopt, "Rewind running"}));

    state.hosted().hostedCaptureAcknowledged = true;
    EXPECT_EQ(shown(), (RecorderMenuPresentation{Symbol::confirmed, "Saved", "Saved. Rewind running"}));
    // The save is still acknowledged at this point, so this also shows that a failure outranks it.
    // Both flags are then cleared, because either would hide the ready report.
    state.hosted().hostedFailures = std::set<std::string>{"6f1c2a8e-1111-4222-8333-944455556666"};
    EXPECT_EQ(shown(), (RecorderMenuPresentation{Symbol::needsAttention, "Needs attention", "Needs attention. Rewind running"}));
    state.hosted().hostedFailures = std::set<std::string>();
    state.hosted().hostedCaptureAcknowledged = false;
    state.hosted().hostedReadyReports = std::set<std::string>{"6f1c2a8e-1111-4222-8333-944455556666"};
    EXPECT_EQ(shown(), (RecorderMenuPresentation{Symbol::confirmed, "Report ready", "Report ready. Rewind running"}));
}

TEST_F(RecorderMenuFeedTest, ABufferThatGrowsWhileRecordingRedrawsNothing) {
    AppState& state = makeState();
    const auto following = feed(state);
    recordWithBuffered(3);
    std::size_t redraws = 0;
    // Counting begins after recording has started, so the switch from paused is left out.
    // Subscribing delivers the current value at once, which accounts for the single redraw
    // expected after two more buffer reports.
    const Subscription counting = model.presentation().subscribe([&](const auto&) { ++redraws; });
    reportBuffered(4);
    reportBuffered(5);
    EXPECT_EQ(redraws, 1u) << "only the current value at subscription";
}

// Here makeState runs with no service address set. The failure and the copied link would each give
// a word if a service were configured.
TEST_F(RecorderMenuFeedTest, WithoutAHostedServiceTheFlagsShowNothing) {
    AppState& state = makeState();
    const auto following = feed(state);
    state.hosted().hostedFailures = std::set<std::string>{"6f1c2a8e-1111-4222-8333-944455556666"};
    state.hosted().hostedLinkCopied = true;
    EXPECT_EQ(shown().feedback, std::nullopt);
    EXPECT_EQ(shown().symbol, Symbol::paused);
}

} // namespace
