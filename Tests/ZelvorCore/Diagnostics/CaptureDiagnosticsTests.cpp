/*
 * Checks the JSON form of CaptureDiagnostics in both directions: the words for the enumerations,
 * the text and key sets written, round trips, and what reading refuses or lets pass. Two builders
 * supply the starting objects, one with the optionals filled in and one with required values only.
 * The tests of reading encode the full object, apply an Edit at a JSON pointer and decode the
 * result, so their pointers and expectations depend on the exact samples in that builder. Tests
 * share no state; each builds its own objects.
 */
#include "ZelvorCore/Diagnostics/CaptureDiagnostics.hpp"
#include "ZelvorCore/DiagnosticsTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

using namespace zelvor;
using namespace zelvor::test;

namespace {

using std::nullopt;
using Status = NetworkPathState::Status;
using Interface = NetworkPathState::Interface;
using Thermal = SystemState::Thermal;

// Every optional present somewhere, and a placeholder sample in each channel.
CaptureDiagnostics fullDiagnostics() {
    CaptureDiagnostics diagnostics;
    diagnostics.environment = sampleEnvironment();
    // The order of the samples matters to the tests below: index 0 is the one without optionals,
    // index 1 carries all of them. The edits also count on index 1 having exactly two interfaces,
    // so that a write to interfaceTypes/2 appends a third.
    diagnostics.networkPath = {true,
                               {{0, nullopt, Status::unknown, {}, nullopt, nullopt},
                                {2.5, 2.5, Status::satisfied, {Interface::wiredEthernet, Interface::other}, true, false}}};
    // This channel has historyTruncated false and the network one true, so reading one flag in
    // place of the other shows up. The observation time of the first sample is negative, 12.75
    // seconds before the zero of the time axis, and must survive as it is.
    diagnostics.systemState = {false, {{0, -12.75, false, Thermal::nominal}, {3, 3, true, Thermal::critical}}};
    return diagnostics;
}

// Only required values.
CaptureDiagnostics minimalDiagnostics() {
    CaptureDiagnostics diagnostics;
    diagnostics.environment.osVersion = "6.1.0";
    diagnostics.environment.hardwareClass = "PC";
    diagnostics.environment.processArchitecture = "aarch64";
    diagnostics.environment.physicalMemoryBytes = 1;
    // An empty interface list is still a value: interfaceTypes is a required key and is written
    // even here, unlike the three nullopt members around it.
    diagnostics.networkPath.samples = {{0, nullopt, Status::unknown, {}, nullopt, nullopt}};
    diagnostics.systemState.samples = {{0, nullopt, nullopt, Thermal::unknown}};
    return diagnostics;
}

std::set<std::string> keysOf(const Json& object) {
    // A set forgets the order of the keys and is compared as a whole, so a surplus key fails a
    // test just as a missing one does.
    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    return keys;
}

// Each row is checked in both directions, so the word written for an enumerator is also the word
// that reads back as it. The tables are kept by hand: a new enumerator is covered only once it has
// a row here.
TEST(CaptureDiagnostics, EnumerationsAreWrittenAsTheirNames) {
    const std::pair<Status, const char*> statuses[] = {{Status::unknown, "unknown"},
                                                       {Status::satisfied, "satisfied"},
                                                       {Status::unsatisfied, "unsatisfied"},
                                                       {Status::requiresConnection, "requiresConnection"}};
    for (const auto& [status, name] : statuses) {
        EXPECT_EQ(toString(status), name);
        EXPECT_EQ(parseNetworkStatus(name), status);
    }
    const std::pair<Interface, const char*> interfaces[] = {{Interface::wifi, "wifi"},
                                                            {Interface::wiredEthernet, "wiredEthernet"},
                                                            {Interface::cellular, "cellular"},
                                                            {Interface::loopback, "loopback"},
                                                            {Interface::other, "other"}};
    for (const auto& [kind, name] : interfaces) {
        EXPECT_EQ(toString(kind), name);
        EXPECT_EQ(parseNetworkInterface(name), kind);
    }
    const std::pair<Thermal, const char*> thermals[] = {{Thermal::unknown, "unknown"},
                                                        {Thermal::nominal, "nominal"},
                                                        {Thermal::fair, "fair"},
                                                        {Thermal::serious, "serious"},
                                                        {Thermal::critical, "critical"}};
    for (const auto& [thermal, name] : thermals) {
        EXPECT_EQ(toString(thermal), name);
        EXPECT_EQ(parseThermalState(name), thermal);
    }
    // Matching is exact and respects case: "Satisfied" and "Unknown" differ from listed words only
    // in their first letter, and "wired" is just the start of "wiredEthernet". A word that is not
    // listed gives nullopt, not the enumerator called unknown, so a reader can tell a bad word
    // from an honest "unknown".
    for (const char* word : {"", "Satisfied", "wired", "hot", "Unknown"}) {
        EXPECT_EQ(parseNetworkStatus(word), nullopt) << word;
        EXPECT_EQ(parseNetworkInterface(word), nullopt) << word;
        EXPECT_EQ(parseThermalState(word), nullopt) << word;
    }
}

// Pins the pretty style to the character: two-space indent, keys in alphabetical order, and whole
// times written with a fraction, so 0 becomes 0.0 while the byte count stays an integer. Array
// elements keep the order they were given, here wifi before loopback. Any change to the writer's
// layout has to be repeated in this literal.
TEST(CaptureDiagnostics, PrettyTextOfASmallObject) {
    CaptureDiagnostics diagnostics;
    // Members are filled by position: osVersion, osBuild, appVersion, appBuild, hardwareClass,
    // hardwareModel, processArchitecture, physicalMemoryBytes. The three nullopt entries are
    // therefore osBuild, appBuild and hardwareModel, and their keys do not appear in the expected
    // text.
    diagnostics.environment = {"6.1.0", nullopt, "0.1.0", nullopt, "PC", nullopt, "x86_64", 8589934592ull};
    // The last two flags are isExpensive and then isConstrained, while the sorted text shows them
    // the other way round.
    diagnostics.networkPath = {false, {{0, -2.5, Status::satisfied, {Interface::wifi, Interface::loopback}, false, true}}};
    diagnostics.systemState = {true, {{0, nullopt, nullopt, Thermal::unknown}, {1.25, 1.25, true, Thermal::fair}}};

    EXPECT_EQ(encodeJson(toJson(diagnostics), JsonStyle::pretty), R"({
  "environment": {
    "appVersion": "0.1.0",
    "hardwareClass": "PC",
    "osVersion": "6.1.0",
    "physicalMemoryBytes": 8589934592,
    "processArchitecture": "x86_64"
  },
  "networkPath": {
    "historyTruncated": false,
    "samples": [
      {
        "atSeconds": 0.0,
        "interfaceTypes": [
          "wifi",
          "loopback"
        ],
        "isConstrained": true,
        "isExpensive": false,
        "observedAtSeconds": -2.5,
        "status": "satisfied"
      }
    ]
  },
  "systemState": {
    "historyTruncated": true,
    "samples": [
      {
        "atSeconds": 0.0,
        "thermalState": "unknown"
      },
      {
        "atSeconds": 1.25,
        "lowPowerMode": true,
        "observedAtSeconds": 1.25,
        "thermalState": "fair"
      }
    ]
  },
  "timeReference": "clip",
  "v": 1
})");
}

TEST(CaptureDiagnostics, WritesExactlyTheKeysOfTheFormat) {
    using Keys = std::set<std::string>;
    // One row per builder, with the key sets expected from it. A new optional field needs its key
    // in the first row only; a new required one belongs in both.
    struct Case {
        const char* name;
        CaptureDiagnostics diagnostics;
        Keys environment;
        // Keys of the first network sample, which has no optionals in either builder, so both rows
        // list the same three. The minimal object has a single sample, which is front and back at
        // once; there this set and the next one describe the same element.
        Keys placeholderNetwork;
        Keys network;
        Keys system;
    } cases[] = {
        {"every optional present",
         fullDiagnostics(),
         {"osVersion", "osBuild", "appVersion", "appBuild", "hardwareClass", "hardwareModel", "processArchitecture",
          "physicalMemoryBytes"},
         {"atSeconds", "status", "interfaceTypes"},
         {"atSeconds", "observedAtSeconds", "status", "interfaceTypes", "isExpensive", "isConstrained"},
         {"atSeconds", "observedAtSeconds", "lowPowerMode", "thermalState"}},
        {"every optional absent",
         minimalDiagnostics(),
         {"osVersion", "hardwareClass", "processArchitecture", "physicalMemoryBytes"},
         {"atSeconds", "status", "interfaceTypes"},
         {"atSeconds", "status", "interfaceTypes"},
         {"atSeconds", "thermalState"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Const, so that operator[] cannot insert a key that is missing and thereby hide its
        // absence.
        const Json json = toJson(c.diagnostics);
        EXPECT_EQ(keysOf(json), (Keys{"v", "timeReference", "environment", "networkPath", "systemState"}));
        EXPECT_EQ(json["v"], 1);
        EXPECT_EQ(json["timeReference"], "clip");
        EXPECT_EQ(keysOf(json["environment"]), c.environment);
        EXPECT_EQ(keysOf(json["networkPath"]), (Keys{"historyTruncated", "samples"}));
        EXPECT_EQ(keysOf(json["systemState"]), (Keys{"historyTruncated", "samples"}));
        EXPECT_EQ(keysOf(json["networkPath"]["samples"].front()), c.placeholderNetwork);
        EXPECT_EQ(keysOf(json["networkPath"]["samples"].back()), c.network);
        EXPECT_EQ(keysOf(json["systemState"]["samples"].back()), c.system);
        // An absent optional leaves out its key instead of writing null. The search runs over the
        // whole text and so reaches every depth, but it would also trip over a text value
        // containing these letters.
        EXPECT_FALSE(encodeJson(json).find("null") != std::string::npos);
    }
}

TEST(CaptureDiagnostics, RoundTripsThroughText) {
    // Channels without any samples, which differ from the placeholder sample that the two builders
    // put there. The flag of the second one is set, to show that it is kept even when there is
    // nothing in the list.
    CaptureDiagnostics emptyChannels = minimalDiagnostics();
    emptyChannels.networkPath = {};
    emptyChannels.systemState = {true, {}};
    CaptureDiagnostics extremes = fullDiagnostics();
    // The largest 64-bit value, 18446744073709551615, is not representable as a double, so it
    // survives only if the number stays an integer all the way through text and back.
    extremes.environment.physicalMemoryBytes = std::numeric_limits<std::uint64_t>::max();
    extremes.environment.osVersion = "";
    // Neither a negative version nor a foreign time reference is judged by the reader; both come
    // back unchanged.
    extremes.v = -3;
    extremes.timeReference = "host";
    // 0.1 has no exact binary form, so the text needs enough digits to give back the same double.
    // The next two values do the same for a tiny negative number, which must not collapse to zero,
    // and for a huge one that is still finite.
    extremes.networkPath.samples.back().atSeconds = 0.1;
    extremes.networkPath.samples.back().observedAtSeconds = -1e-300;
    extremes.systemState.samples.back().atSeconds = 1e300;

    const std::pair<const char*, CaptureDiagnostics> cases[] = {
        {"full", fullDiagnostics()},
        {"minimal", minimalDiagnostics()},
        {"empty channels", emptyChannels},
        {"extreme values", extremes},
    };
    for (const auto& [name, diagnostics] : cases) {
        SCOPED_TRACE(name);
        // Whitespace must not matter to the result, so both styles go through the full path:
        // object to JSON, to text, to JSON, to object. The comparison is exact, doubles included.
        for (JsonStyle style : {JsonStyle::compact, JsonStyle::pretty})
            EXPECT_EQ(diagnosticsFromJson(decodeJson(encodeJson(toJson(diagnostics), style))), diagnostics);
    }
}

// Every part has its own toJson overload and reader and must work without the enclosing object.
// The loops take in the samples without optionals as well as those with them.
TEST(CaptureDiagnostics, SubRecordsRoundTripOnTheirOwn) {
    const CaptureDiagnostics diagnostics = fullDiagnostics();
    EXPECT_EQ(environmentFromJson(toJson(diagnostics.environment)), diagnostics.environment);
    EXPECT_EQ(networkPathChannelFromJson(toJson(diagnostics.networkPath)), diagnostics.networkPath);
    EXPECT_EQ(systemStateChannelFromJson(toJson(diagnostics.systemState)), diagnostics.systemState);
    for (const auto& sample : diagnostics.networkPath.samples)
        EXPECT_EQ(networkPathSampleFromJson(toJson(sample)), sample);
    for (const auto& sample : diagnostics.systemState.samples)
        EXPECT_EQ(systemStateSampleFromJson(toJson(sample)), sample);
}

// Covers the implicit conversions of nlohmann::json: assigning the struct to a JSON value and
// reading it back with get. They must agree with toJson and fail with the same JsonError as the
// named reader.
TEST(CaptureDiagnostics, WorksAsANlohmannValueOfAContainingDocument) {
    Json manifest;
    manifest["diagnostics"] = fullDiagnostics();
    EXPECT_EQ(manifest["diagnostics"], toJson(fullDiagnostics()));
    EXPECT_EQ(manifest.at("diagnostics").get<CaptureDiagnostics>(), fullDiagnostics());
    // Edits the stored value in place, at a depth of four levels, so the error has to come out
    // through get from the innermost reader.
    manifest["diagnostics"]["systemState"]["samples"][0]["thermalState"] = "hot";
    EXPECT_THROW((void)manifest.at("diagnostics").get<CaptureDiagnostics>(), JsonError);
}

// JSON has no notation for NaN or infinity, and nlohmann's own dump would write null for them,
// which would then be missing or invalid on reading. Encoding therefore has to fail. Both calls
// stand in one expression, so the test does not care which of them throws.
TEST(CaptureDiagnostics, EncodingANonFiniteTimeFails) {
    // Between them these cover NaN, both infinities, both channels, and a required as well as an
    // optional time.
    const std::function<void(CaptureDiagnostics&)> spoilers[] = {
        [](CaptureDiagnostics& d) { d.networkPath.samples[0].atSeconds = std::numeric_limits<double>::quiet_NaN(); },
        [](CaptureDiagnostics& d) { d.networkPath.samples[1].observedAtSeconds = -std::numeric_limits<double>::infinity(); },
        [](CaptureDiagnostics& d) { d.systemState.samples[1].atSeconds = std::numeric_limits<double>::infinity(); },
    };
    for (const auto& spoil : spoilers) {
        // A fresh object for each spoiler, so that only one bad value is present and each is
        // proven to be enough by itself.
        CaptureDiagnostics diagnostics = fullDiagnostics();
        spoil(diagnostics);
        EXPECT_THROW(encodeJson(toJson(diagnostics)), JsonError);
        EXPECT_THROW(encodeJson(toJson(diagnostics), JsonStyle::pretty), JsonError);
    }
}

// A change to the encoded full object, at a JSON pointer.
struct Edit {
    const char* pointer;
    // Json(nullptr) is a present value and writes a null at the pointer; only nullopt takes the
    // key away. The tables below use both forms for the same keys.
    std::optional<Json> value; // absent: remove the key

    // Assigning through the pointer creates what is not there yet: an unknown key is added to its
    // object, and an index equal to the array's size appends. Removal goes through the parent, so
    // "/environment/osVersion" erases "osVersion" from "/environment", and "/v" erases from the
    // root. It erases by name and therefore works for object members only, not for array elements.
    void apply(Json& json) const {
        const Json::json_pointer at(pointer);
        if (value)
            json[at] = *value;
        else
            json[at.parent_pointer()].erase(at.back());
    }
};

TEST(CaptureDiagnostics, ReadingFailsOnAMissingKeyAWrongTypeOrAnUnknownWord) {
    // Each edit spoils an otherwise valid object in one place. Numbers must fit their field: 1.5
    // is no integer, 1e19 and 18446744073709551615 lie above the signed 64-bit limit of about
    // 9.2e18, and a byte count of -1 is refused. Nothing is converted, so "16" is no number and 0
    // is no boolean. Optional keys such as osBuild may be missing, but if they hold a value other
    // than null it must have the right type.
    const Edit edits[] = {
        // required keys missing
        {"/v", nullopt},
        {"/timeReference", nullopt},
        {"/environment", nullopt},
        {"/networkPath", nullopt},
        {"/systemState", nullopt},
        {"/environment/osVersion", nullopt},
        {"/environment/hardwareClass", nullopt},
        {"/environment/processArchitecture", nullopt},
        {"/environment/physicalMemoryBytes", nullopt},
        {"/networkPath/historyTruncated", nullopt},
        {"/networkPath/samples", nullopt},
        {"/networkPath/samples/1/atSeconds", nullopt},
        {"/networkPath/samples/1/status", nullopt},
        {"/networkPath/samples/1/interfaceTypes", nullopt},
        {"/systemState/historyTruncated", nullopt},
        {"/systemState/samples", nullopt},
        {"/systemState/samples/0/atSeconds", nullopt},
        {"/systemState/samples/0/thermalState", nullopt},
        // required keys null
        {"/v", Json(nullptr)},
        {"/environment/osVersion", Json(nullptr)},
        {"/systemState/historyTruncated", Json(nullptr)},
        {"/networkPath/samples/0/atSeconds", Json(nullptr)},
        // wrong JSON types
        {"/v", "1"},
        {"/v", 1.5},
        {"/v", 1e19},
        {"/v", Json(18446744073709551615ull)},
        {"/timeReference", 1},
        {"/environment", Json::array()},
        {"/environment/osBuild", 5},
        {"/environment/appVersion", false},
        {"/environment/hardwareModel", Json::object()},
        {"/environment/physicalMemoryBytes", -1},
        {"/environment/physicalMemoryBytes", 1.5},
        {"/environment/physicalMemoryBytes", "16"},
        {"/networkPath", "none"},
        {"/networkPath/historyTruncated", "true"},
        {"/networkPath/historyTruncated", 0},
        {"/networkPath/samples", Json::object()},
        {"/networkPath/samples/0", 0},
        {"/networkPath/samples/1/atSeconds", "2.5"},
        {"/networkPath/samples/1/observedAtSeconds", "x"},
        {"/networkPath/samples/1/isExpensive", 1},
        {"/networkPath/samples/1/isConstrained", "no"},
        {"/networkPath/samples/1/interfaceTypes", "wifi"},
        {"/networkPath/samples/1/interfaceTypes/0", 1},
        {"/networkPath/samples/1/status", 2},
        {"/systemState/samples/1/lowPowerMode", "yes"},
        {"/systemState/samples/1/thermalState", Json::array({"fair"})},
        // words outside their lists
        {"/networkPath/samples/1/status", "connected"},
        {"/networkPath/samples/1/interfaceTypes/1", "ethernet"},
        {"/networkPath/samples/1/interfaceTypes/0", "WiFi"},
        {"/systemState/samples/1/thermalState", "hot"},
        {"/systemState/samples/1/thermalState", ""},
    };
    for (const Edit& edit : edits) {
        // The same pointer occurs in several rows, so the label carries the new value too.
        SCOPED_TRACE(std::string(edit.pointer) + " = " + (edit.value ? edit.value->dump() : "(removed)"));
        // Encoded anew for every row; otherwise the damage of earlier edits would make the later
        // ones fail for the wrong reason.
        Json json = toJson(fullDiagnostics());
        edit.apply(json);
        EXPECT_THROW((void)diagnosticsFromJson(json), JsonError);
    }
    // The root has to be an object as well; null, an array, a string and a number are all refused.
    for (const Json& notAnObject : {Json(nullptr), Json::array(), Json("diagnostics"), Json(1)})
        EXPECT_THROW((void)diagnosticsFromJson(notAnObject), JsonError) << notAnObject.dump();
}

// Edits use JSON pointers, but messages give the place as a dotted path with indexes in brackets:
// "/networkPath/samples/1/interfaceTypes/1" is reported as
// networkPath.samples[1].interfaceTypes[1]. The expected text includes the quotes around the path,
// so a message naming only the last key does not pass.
TEST(CaptureDiagnostics, ReadingErrorNamesTheKey) {
    struct Case {
        Edit edit;
        const char* key;
    } cases[] = {
        {{"/systemState/samples/1/thermalState", "hot"}, "\"systemState.samples[1].thermalState\""},
        {{"/networkPath/samples/1/interfaceTypes/1", "x"}, "\"networkPath.samples[1].interfaceTypes[1]\""},
        {{"/environment/physicalMemoryBytes", nullopt}, "\"environment.physicalMemoryBytes\""},
        {{"/v", "1"}, "\"v\""},
    };
    for (const Case& c : cases) {
        Json json = toJson(fullDiagnostics());
        c.edit.apply(json);
        // A plain try block, because the message has to be examined and not just the type of the
        // exception.
        try {
            (void)diagnosticsFromJson(json);
            // Reached only if reading succeeded; without it, such a row would pass unnoticed. The
            // loop goes on with the next row.
            ADD_FAILURE() << c.key << " was read";
        } catch (const JsonError& error) {
            EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
        }
    }
}

// The counterpart to the failing edits: what the reader tolerates, and what it makes of it. Whole
// numbers may be written as floats, so 1.0 reads as version 1 and 1.6e10 as 16000000000 bytes,
// whereas 1.5 is refused above.
TEST(CaptureDiagnostics, ReadingChecksNothingElse) {
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        // Makes the same change to the full struct that the edits make to its JSON. An empty body
        // means that the edits must leave no trace in the result.
        std::function<void(CaptureDiagnostics&)> expected;
    } cases[] = {
        {"extra keys are ignored",
         {{"/extra", 1}, {"/environment/gpu", "x"}, {"/networkPath/samples/0/note", Json::array()}},
         [](CaptureDiagnostics&) {}},
        {"another version", {{"/v", 2}}, [](CaptureDiagnostics& d) { d.v = 2; }},
        {"a whole version written with a fraction", {{"/v", 1.0}}, [](CaptureDiagnostics&) {}},
        {"another time reference", {{"/timeReference", "host"}},
         [](CaptureDiagnostics& d) { d.timeReference = "host"; }},
        {"null optionals read as absent",
         {{"/environment/osBuild", Json(nullptr)},
          {"/environment/hardwareModel", Json(nullptr)},
          {"/networkPath/samples/1/observedAtSeconds", Json(nullptr)},
          {"/networkPath/samples/1/isExpensive", Json(nullptr)},
          {"/systemState/samples/0/lowPowerMode", Json(nullptr)}},
         [](CaptureDiagnostics& d) {
             // Only keys that hold a value in the full object are worth setting to null, which is
             // why the network edits go to sample 1.
             d.environment.osBuild.reset();
             d.environment.hardwareModel.reset();
             d.networkPath.samples[1].observedAtSeconds.reset();
             d.networkPath.samples[1].isExpensive.reset();
             // This one was false before, so the row also shows that null becomes absent and is
             // not read as false.
             d.systemState.samples[0].lowPowerMode.reset();
         }},
        {"missing optionals read as absent",
         {{"/environment/appBuild", nullopt}, {"/systemState/samples/1/observedAtSeconds", nullopt}},
         [](CaptureDiagnostics& d) {
             d.environment.appBuild.reset();
             d.systemState.samples[1].observedAtSeconds.reset();
         }},
        {"order, range and count of samples are not checked",
         {{"/systemState/samples/0/atSeconds", 99}, {"/systemState/samples/1/atSeconds", -4},
          {"/networkPath/samples/0/observedAtSeconds", 50}, {"/networkPath/samples/1/interfaceTypes/1", "other"},
          {"/networkPath/samples/1/interfaceTypes/2", "wiredEthernet"}},
         [](CaptureDiagnostics& d) {
             // Times now run backwards, from 99 to -4, and are kept in the order in which they
             // stand in the array.
             d.systemState.samples[0].atSeconds = 99;
             d.systemState.samples[1].atSeconds = -4;
             d.networkPath.samples[0].observedAtSeconds = 50;
             // The edit at index 1 replaces "other" with itself; the one at index 2 lies just past
             // the end and appends. The interface named twice stays in the list twice.
             d.networkPath.samples[1].interfaceTypes = {Interface::wiredEthernet, Interface::other,
                                                        Interface::wiredEthernet};
         }},
        {"integral memory written as a float", {{"/environment/physicalMemoryBytes", 1.6e10}},
         [](CaptureDiagnostics& d) { d.environment.physicalMemoryBytes = 16000000000ull; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json json = toJson(fullDiagnostics());
        // Applied in the order listed, all to the same JSON, since a row may need several edits to
        // make its point.
        for (const Edit& edit : c.edits) edit.apply(json);
        CaptureDiagnostics expected = fullDiagnostics();
        c.expected(expected);
        EXPECT_EQ(diagnosticsFromJson(json), expected);
    }
}

// Round trips cannot notice a key misspelled in the same way by writer and reader; this literal
// does not come from the writer and so can. Its keys are not sorted, and its times are plain
// integers such as 5 that must be read into doubles.
TEST(CaptureDiagnostics, ReadsAnObjectWrittenByHand) {
    const Json json = decodeJson(R"({
      "v": 1, "timeReference": "clip",
      "environment": {"osVersion": "14.5.0", "hardwareClass": "PC", "processArchitecture": "x86_64",
                      "physicalMemoryBytes": 34359738368, "appBuild": "7"},
      "networkPath": {"historyTruncated": false, "samples": [
        {"atSeconds": 0, "status": "unknown", "interfaceTypes": []},
        {"atSeconds": 5, "observedAtSeconds": 5, "status": "requiresConnection",
         "interfaceTypes": ["cellular"], "isExpensive": true, "isConstrained": true}]},
      "systemState": {"historyTruncated": true, "samples": [
        {"atSeconds": 0, "observedAtSeconds": -3, "lowPowerMode": false, "thermalState": "serious"}]}
    })");
    CaptureDiagnostics expected;
    // By position, "7" is the appBuild, matching the key that stands last in the text above.
    expected.environment = {"14.5.0", nullopt, nullopt, "7", "PC", nullopt, "x86_64", 34359738368ull};
    expected.networkPath = {false,
                            {{0, nullopt, Status::unknown, {}, nullopt, nullopt},
                             {5, 5, Status::requiresConnection, {Interface::cellular}, true, true}}};
    expected.systemState = {true, {{0, -3, false, Thermal::serious}}};
    EXPECT_EQ(diagnosticsFromJson(json), expected);
}

} // namespace
