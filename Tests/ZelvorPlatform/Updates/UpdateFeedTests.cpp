/*
 * Signed feed texts go through UpdateFeed::verified, and the outcome is compared either as parsed
 * items or as the code of the thrown UpdateError. The fixture makes a signing key and derives the
 * matching public key from it, so a test can produce a good signature, a stranger's signature or a
 * damaged one. Broken feeds carry a good signature, which leaves their content as the reason for
 * refusal. The last tests leave signatures aside and check the choice of the newest build and the
 * length of a public key.
 */
#include "ZelvorPlatform/Updates/UpdateFeed.hpp"

#include "Support/UpdateFixture.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"

#include <gtest/gtest.h>
#include <ostream>

using namespace zelvor;
using zelvor::testing::TestSigningKey;
using zelvor::testing::UpdateServer;

namespace {

// Turns the thrown UpdateError into its code. When nothing is thrown it records a failure and
// returns stopped, a code no test here expects, so the caller's comparison fails as well.
UpdateError::Code refusalOf(const std::string& feed, const std::string& signature, const UpdatePublicKey& key) {
    try {
        UpdateFeed::verified(feed, signature, key);
    } catch (const UpdateError& error) {
        return error.code();
    }
    ADD_FAILURE() << "the feed was taken";
    return UpdateError::Code::stopped;
}

// Everything but the size and the signature follows from the build: item(2, key) has version "0.2"
// and an address ending in z-2.tar.gz.
UpdateItem item(std::int64_t build, const TestSigningKey& key) {
    return UpdateItem{"0." + std::to_string(build), build, "https://updates.example/z-" + std::to_string(build) + ".tar.gz",
                      1000, key.sign("archive")};
}

class UpdateFeedTest : public ::testing::Test {
protected:
    TestSigningKey signer;
    // Must stay below signer: members are initialised in declaration order, and this one reads
    // signer's public half.
    UpdatePublicKey key = *UpdatePublicKey::fromBase64(signer.publicKeyBase64());
};

TEST_F(UpdateFeedTest, ASignedFeedIsReadWithEveryItem) {
    const std::string feed = UpdateServer::feedText({item(2, signer), item(3, signer)});
    // The newline is added after signing, so a signature text that ends in a line break has to be
    // accepted.
    const UpdateFeed parsed = UpdateFeed::verified(feed, signer.signBase64(feed) + "\n", key);
    ASSERT_EQ(parsed.updates.size(), 2u);
    EXPECT_EQ(parsed.updates[1], item(3, signer));
}

TEST_F(UpdateFeedTest, TheSignatureIsCheckedBeforeTheFeedIsParsed) {
    const std::string feed = UpdateServer::feedText({item(2, signer)});
    TestSigningKey stranger;
    EXPECT_EQ(refusalOf(feed, stranger.signBase64(feed), key), UpdateError::Code::feedSignatureInvalid);
    // One added space would not matter to JSON, but the signature covers the exact bytes.
    EXPECT_EQ(refusalOf(feed + " ", signer.signBase64(feed), key), UpdateError::Code::feedSignatureInvalid);
    EXPECT_EQ(refusalOf(feed, "not base64!", key), UpdateError::Code::feedSignatureInvalid);
    EXPECT_EQ(refusalOf(feed, "", key), UpdateError::Code::feedSignatureInvalid);
    // Text that is not even JSON is refused for its signature, not parsed.
    EXPECT_EQ(refusalOf("{{{", signer.signBase64("{}"), key), UpdateError::Code::feedSignatureInvalid);
}

struct BrokenFeed {
    const char* name;
    std::string feed;
};

void PrintTo(const BrokenFeed& value, std::ostream* out) { *out << value.name; }

class BrokenFeedTest : public UpdateFeedTest, public ::testing::WithParamInterface<BrokenFeed> {};

TEST_P(BrokenFeedTest, IsRefusedWhole) {
    const std::string& feed = GetParam().feed;
    // Signed with the expected key, so the check gets past the signature and feedInvalid has to
    // come from the content.
    EXPECT_EQ(refusalOf(feed, signer.signBase64(feed), key), UpdateError::Code::feedInvalid);
}

// Wraps one item in an envelope of format version 1, so that the item is what gets the feed
// refused.
std::string feedWith(const std::string& itemJson) { return R"({"v":1,"updates":[)" + itemJson + "]}"; }
// 86 characters and two of padding decode to 64 bytes. "AAAA" in the last row decodes to just 3.
const std::string kSignature = std::string(86, 'A') + "==";

INSTANTIATE_TEST_SUITE_P(
    Feeds, BrokenFeedTest,
    ::testing::Values(
        BrokenFeed{"NotJson", "updates"}, BrokenFeed{"NoVersionField", R"({"updates":[]})"},
        BrokenFeed{"AnotherFormatVersion", R"({"v":2,"updates":[]})"},
        BrokenFeed{"HttpArchiveAddress", feedWith(R"({"version":"1","build":2,"url":"http://u.example/a","size":1,"signature":")" +
                                                  kSignature + "\"}")},
        BrokenFeed{"ArchiveAddressWithUser",
                   feedWith(R"({"version":"1","build":2,"url":"https://me@u.example/a","size":1,"signature":")" +
                            kSignature + "\"}")},
        BrokenFeed{"ZeroSize", feedWith(R"({"version":"1","build":2,"url":"https://u.example/a","size":0,"signature":")" +
                                        kSignature + "\"}")},
        BrokenFeed{"BuildZero", feedWith(R"({"version":"1","build":0,"url":"https://u.example/a","size":1,"signature":")" +
                                         kSignature + "\"}")},
        BrokenFeed{"BuildAsText",
                   feedWith(R"({"version":"1","build":"2","url":"https://u.example/a","size":1,"signature":")" +
                            kSignature + "\"}")},
        BrokenFeed{"ShortArchiveSignature",
                   feedWith(R"({"version":"1","build":2,"url":"https://u.example/a","size":1,"signature":"AAAA"})")}),
    [](const ::testing::TestParamInfo<BrokenFeed>& info) { return std::string(info.param.name); });

TEST_F(UpdateFeedTest, OnlyAHigherBuildIsEverOffered) {
    UpdateFeed feed;
    // The highest build stands in the middle, so taking the first or the last item would give 3 or
    // 4 instead of 5.
    feed.updates = {item(3, signer), item(5, signer), item(4, signer)};
    EXPECT_EQ(feed.newestAbove(4)->build, 5);
    EXPECT_EQ(feed.newestAbove(1)->build, 5);
    EXPECT_EQ(feed.newestAbove(5), std::nullopt); // the same build
    EXPECT_EQ(feed.newestAbove(9), std::nullopt); // only older ones
}

TEST_F(UpdateFeedTest, AKeyMustBeThirtyTwoBytesOfStandardBase64) {
    // 31, 32 and 33 bytes all encode to 44 characters, so the length has to be checked after
    // decoding.
    EXPECT_TRUE(UpdatePublicKey::fromBase64(encodeBase64(std::string(32, 'k'))).has_value());
    EXPECT_FALSE(UpdatePublicKey::fromBase64(encodeBase64(std::string(31, 'k'))).has_value());
    EXPECT_FALSE(UpdatePublicKey::fromBase64(encodeBase64(std::string(33, 'k'))).has_value());
    EXPECT_FALSE(UpdatePublicKey::fromBase64("not a key").has_value());
}

} // namespace
