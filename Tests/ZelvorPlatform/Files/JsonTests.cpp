/*
 * Checks how decodeJson treats documents that are nested too deeply or damaged. Two helpers build
 * text of an exact depth, and one runs a decode on a thread with little stack. The error tests
 * read both sides of a failure: the fixed message for the user, and the parser's detail in the
 * exception and in an in-memory log.
 */
#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorPlatform/Logging/LogSink.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <pthread.h>
#include <string>

namespace zelvor {
namespace {

// Depth 2 gives "[[]]".
std::string nestedArrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// Depth 2 gives {"a":{"a":1}}. The innermost number adds no level of its own.
std::string nestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(static_cast<std::size_t>(depth), '}');
    return text;
}

TEST(JsonDecoding, NestingUpToTheLimitIsRead) {
    EXPECT_TRUE(decodeJson(nestedArrays(kMaximumJsonDepth)).is_array());
    EXPECT_TRUE(decodeJson(nestedObjects(kMaximumJsonDepth)).is_object());
}

TEST(JsonDecoding, DeeperNestingIsRefused) {
    // In the last text, substr(1) drops the opening brace, so the deep chain joins the object that
    // starts with "ok". The depth must still be noticed after an array that has already closed.
    for (const std::string& text : {nestedArrays(kMaximumJsonDepth + 1), nestedObjects(kMaximumJsonDepth + 1),
                                    nestedArrays(16'000), "{\"ok\":[1,2]," + nestedObjects(200).substr(1)}) {
        SCOPED_TRACE(text.substr(0, 40));
        try {
            (void)decodeJson(text);
            ADD_FAILURE() << "decoded";
        } catch (const JsonError& error) {
            EXPECT_EQ(error.what(), kDamagedDocumentMessage);
            EXPECT_NE(error.detail().find("nested deeper"), std::string::npos) << error.detail();
        }
    }
}

// A thread with a small stack, as a worker of a thread pool may have.
template <typename F> void onSmallStack(F body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<F*>(argument))();
        return nullptr;
    };
    // The thread gets the address of body, which lives in this call's frame; the join below keeps
    // it valid until the thread has finished.
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &body), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(JsonDecoding, ADeepDocumentIsRefusedOnASmallStackToo) {
    // A manifest nested 16,000 levels deep still fits the 32,768 bytes a manifest may have.
    const std::string manifest = "{\"v\":1,\"x\":" + nestedArrays(16'000) + "}";
    // The text is 11 bytes of opening, 32,000 brackets and one closing brace, 32,012 in all, so
    // the size limit alone would let it through.
    ASSERT_LE(manifest.size(), 32'768u);
    bool refused = false;
    onSmallStack([&] {
        try {
            const Json document = decodeJson(manifest);
            const Json copy = document; // what a caller does next with a document
        } catch (const JsonError&) {
            // Written on the other thread and read after the join, so it needs no lock.
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
}

TEST(JsonDecoding, TheUserIsToldASentenceAndTheLogGetsTheParsersAccount) {
    const auto sink = std::make_shared<MemoryLogSink>();
    const Logger log(sink, "json");
    for (const char* text : {"{\"v\": 1,", "", "{\"a\":1} x", "[1, 2] /* note */", "\"\\ud800\""}) {
        SCOPED_TRACE(text);
        // Emptied for each text, so the count below covers one failure alone.
        sink->clear();
        try {
            (void)decodeJson(text, log);
            ADD_FAILURE() << "decoded";
        } catch (const JsonError& error) {
            EXPECT_EQ(error.what(), kDamagedDocumentMessage);
            EXPECT_NE(error.detail().find("parse_error"), std::string::npos) << error.detail();
            const auto lines = sink->messages("json");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(error.detail()), std::string::npos) << lines[0];
        }
    }
}

// A damaged answer or stored item can hold a token: neither the error nor the
// log quotes any of the document's text, only where and what went wrong.
TEST(JsonDecoding, NoTextOfADamagedDocumentReachesTheErrorOrTheLog) {
    const auto sink = std::make_shared<MemoryLogSink>();
    const Logger log(sink, "json");
    // The marker sits in an unfinished string, before a stray second string, in a bare word and
    // ahead of a broken escape, so each error arises close to it.
    for (const char* text : {R"({"deviceToken":"tok-SECRET-1)", R"({"accessToken":"tok-SECRET-1" "x")",
                             R"({"a":tok-SECRET-1})", R"(["tok-SECRET-1\u12")"}) {
        SCOPED_TRACE(text);
        sink->clear();
        try {
            (void)decodeJson(text, log);
            ADD_FAILURE() << "decoded";
        } catch (const JsonError& error) {
            EXPECT_EQ(error.detail().find("SECRET"), std::string::npos) << error.detail();
            EXPECT_NE(error.detail().find("at byte "), std::string::npos) << error.detail();
            for (const auto& line : sink->messages("json"))
                EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        }
    }
}

} // namespace
} // namespace zelvor
