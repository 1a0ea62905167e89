/*
 * Checks the platform's small building blocks one at a time: media time arithmetic, strict JSON,
 * number formatting, in-memory logging, POSIX errors and SHA-256. The tests share no fixture and
 * can run in any order. Only the number format test changes process-wide state, the C locale, and
 * it restores that at its end.
 */
#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"
#include "ZelvorPlatform/Media/MediaTime.hpp"
#include "ZelvorPlatform/Base/NumberFormat.hpp"
#include "ZelvorPlatform/Base/PlatformError.hpp"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace zelvor;

TEST(MediaTime, RoundTripsSecondsInTheEngineTimescale) {
    const auto t = MediaTime::fromSeconds(1.5);
    // 1.5 seconds times 600000 units per second.
    EXPECT_EQ(t.value, 900000);
    EXPECT_EQ(t.timescale, kEngineTimescale);
    EXPECT_DOUBLE_EQ(t.seconds(), 1.5);
}

TEST(MediaTime, ConvertsAndComparesAcrossTimescales) {
    const MediaTime a{90000, 90000};
    const MediaTime b{600000, 600000};
    // Equality goes by the time meant, not by the fields: both are one second.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.converted(600000).value, 600000);
    EXPECT_LT((MediaTime{1, 3}), (MediaTime{1, 2}));
    EXPECT_EQ((MediaTime{1, 3}).converted(600000).value, 200000);
    // Minus a third of a second is -0.67 in units of a half, and the nearest whole unit is -1;
    // cutting off the fraction would give 0.
    EXPECT_EQ((MediaTime{-1, 3}).converted(2).value, -1); // rounds half away from zero
}

TEST(Json, PrettyOutputSortsKeysAndRefusesNonFiniteNumbers) {
    Json doc = {{"b", 1}, {"a", {{"d", 2.5}, {"c", true}}}};
    EXPECT_EQ(encodeJson(doc, JsonStyle::pretty),
              "{\n  \"a\": {\n    \"c\": true,\n    \"d\": 2.5\n  },\n  \"b\": 1\n}");
    doc["a"]["d"] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encodeJson(doc), JsonError);
    // The NaN sits in an array inside an object, so the check has to reach every depth.
    doc["a"]["d"] = Json::array({1.0, std::nan("")});
    EXPECT_THROW(encodeJson(doc), JsonError);
}

TEST(Json, DecodingIsStrict) {
    EXPECT_EQ(decodeJson("{\"a\":1}")["a"], 1);
    EXPECT_THROW(decodeJson("{\"a\":1} x"), JsonError);
    EXPECT_THROW(decodeJson("/* c */ {}"), JsonError);
    EXPECT_THROW(decodeJson(""), JsonError);
}

TEST(NumberFormat, IgnoresACommaDecimalLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string it points to.
    const std::string saved = previous ? previous : "C";
    // A failed setlocale returns null and leaves the locale as it was, so skipping here needs no
    // restoring.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no comma-decimal locale installed";
    EXPECT_EQ(formatFixed(1.25), "1.250000");
    EXPECT_EQ(formatFixed(0.5, 3), "0.500");
    EXPECT_EQ(formatShortest(0.1), "0.1");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(LogSink, MemorySinkKeepsLinesByCategory) {
    auto sink = std::make_shared<MemoryLogSink>();
    Logger a(sink, "recorder-lifecycle");
    Logger b(sink, "recorder-teardown");
    a.info("one");
    b.error("two");
    EXPECT_EQ(sink->messages("recorder-lifecycle"), std::vector<std::string>{"one"});
    // Guards the index below.
    ASSERT_EQ(sink->entries().size(), 2u);
    EXPECT_EQ(sink->entries()[1].level, LogLevel::error);
}

TEST(PlatformError, CarriesDomainCodeAndSentence) {
    const auto e = posixError(ENOENT, "open clip.mp4");
    EXPECT_EQ(e.info().domain, kPosixErrorDomain);
    EXPECT_EQ(e.info().code, ENOENT);
    EXPECT_NE(std::string(e.what()).find("open clip.mp4"), std::string::npos);
}

#include "ZelvorPlatform/Files/Sha256.hpp"

TEST(Sha256, MatchesKnownDigestsInOneOrManyUpdates) {
    EXPECT_EQ(Sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Sha256 hasher;
    hasher.update("a");
    hasher.update("bc");
    // The digest of "abc", fed as "a" and then "bc": where the input is split must not matter.
    EXPECT_EQ(hasher.finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Finishing ends the hasher's use, and further input is refused instead of starting a new
    // digest.
    EXPECT_THROW(hasher.update("x"), std::logic_error);
}
