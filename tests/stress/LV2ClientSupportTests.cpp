// The LV2 client's self-contained parts (the framework patch's own file): the edits the plug-in
// holds for the host, the block-length option reader, the plug-in's own URID map and the Turtle
// escaping. The threaded cases are also built under ThreadSanitizer (make tsan).
// The support file is included where the client includes it: after these two, in this order.
#include <juce_audio_processors/juce_audio_processors.h>

#include <juce_audio_processors/format_types/juce_LV2Common.h>

#include <juce_audio_plugin_client/detail/juce_LV2ClientSupport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using juce::lv2_client::PendingEdits;
using Kind = PendingEdits::Kind;

constexpr uint32_t serialMask = 0xffffff; // an edit's serial number has 24 bits

TEST (LV2ClientPendingEdits, SettlingFailsOnceAnotherEditWasPosted)
{
    PendingEdits edits (2);
    edits.post (1, 0.25f, Kind::unsent);
    const auto seen = edits.get (1);
    EXPECT_EQ (seen.kind, Kind::unsent);
    EXPECT_FLOAT_EQ (seen.value, 0.25f);

    edits.post (1, 0.25f, Kind::unsent); // the same value again is another edit
    EXPECT_FALSE (edits.settle (1, seen, Kind::none));
    EXPECT_EQ (edits.get (1).kind, Kind::unsent);

    const auto latest = edits.get (1);
    EXPECT_EQ (latest.serial, seen.serial + 1);
    EXPECT_TRUE (edits.settle (1, latest, Kind::sent));
    EXPECT_EQ (edits.get (1).kind, Kind::sent);
    EXPECT_EQ (edits.get (1).serial, latest.serial);
    EXPECT_EQ (edits.get (0).kind, Kind::none); // the other parameter's slot is untouched
}

TEST (LV2ClientPendingEdits, WordKeepsValueKindAndSerial)
{
    for (const float value : { 0.0f, -0.0f, 0.1f, -100.0f, 1.0e-38f, std::numeric_limits<float>::infinity() })
    {
        PendingEdits edits (1);
        edits.post (0, value, Kind::fromHost);
        const auto edit = edits.get (0);
        EXPECT_EQ (juce::readUnaligned<uint32_t> (&edit.value), juce::readUnaligned<uint32_t> (&value));
        EXPECT_EQ (edit.kind, Kind::fromHost);
        EXPECT_EQ (edit.serial, 1u);
    }
}

// What the UI wrote for a parameter, as a host that applies the writes late shows them.
TEST (LV2ClientPendingEdits, WrittenValuesAreRecognisedByAge)
{
    const auto same = [] (float a, float b) { return juce::exactlyEqual (a, b); };

    struct Case
    {
        const char* what;
        uint32_t since;
        float asked;
        bool expected;
    };

    PendingEdits edits (1);
    for (int i = 1; i <= 3; ++i) // edits 1, 2, 3 with values 1, 2, 3, each written
    {
        edits.post (0, (float)i, Kind::unsent);
        edits.noteWritten (0, edits.get (0));
    }

    for (const auto& c : { Case{ "written after the settled edit", 1, 2.0f, true }, Case{ "written before it", 2, 1.0f, false },
                           Case{ "the settled edit itself", 2, 2.0f, false }, Case{ "never written", 0, 7.0f, false },
                           Case{ "serial numbers wrapped round", serialMask - 1, 1.0f, true } })
        EXPECT_EQ (edits.wasWrittenAfter (0, c.since, c.asked, same), c.expected) << c.what;

    for (int i = 4; i <= 19; ++i) // sixteen more writes push the first three out
    {
        edits.post (0, (float)i, Kind::unsent);
        edits.noteWritten (0, edits.get (0));
    }
    EXPECT_FALSE (edits.wasWrittenAfter (0, 0, 1.0f, same));
    EXPECT_TRUE (edits.wasWrittenAfter (0, 0, 4.0f, same));
}

// The audio thread settles what it sees while the editor posts: no post is lost, and an edit is
// settled only if nothing was posted after it.
TEST (LV2ClientPendingEdits, PostsAndSettlesFromTwoThreads)
{
    constexpr uint32_t postsPerThread = 20000;
    PendingEdits edits (1);
    std::atomic<int> posting{ 2 };
    uint32_t lastSettled = 0;

    std::thread audio (
        [&]
        {
            while (posting.load() > 0)
            {
                const auto edit = edits.get (0);
                if (edit.kind != Kind::none && edits.settle (0, edit, Kind::none))
                    lastSettled = edit.serial;
            }
        });
    std::vector<std::thread> editors;
    for (int t = 0; t < 2; ++t)
        editors.emplace_back (
            [&, t]
            {
                for (uint32_t i = 0; i < postsPerThread; ++i)
                    edits.post (0, (float)t, Kind::unsent);
                posting.fetch_sub (1);
            });
    for (auto& editor : editors)
        editor.join();
    audio.join();

    const auto latest = edits.get (0);
    EXPECT_EQ (latest.serial, (2 * postsPerThread) & serialMask);
    EXPECT_EQ (latest.kind == Kind::none, lastSettled == latest.serial);
}

// A URID map for the option reader's types.
const LV2_URID_Map& uridMap() { return juce::lv2_client::getOwnUridMap(); }

LV2_URID urid (const char* uri) { return uridMap().map (uridMap().handle, uri); }

TEST (LV2ClientOptions, IntegersOfAnySizeAndNumbersAreRead)
{
    struct Case
    {
        const char* what;
        const char* type;
        std::vector<uint8_t> bytes;
        std::optional<int64_t> expected;
    };

    const auto bytesOf = [] (auto value)
    {
        std::vector<uint8_t> bytes (sizeof (value));
        std::memcpy (bytes.data(), &value, sizeof (value));
        return bytes;
    };

    const std::vector<Case> cases{
        { "atom:Int of 4 bytes", LV2_ATOM__Int, bytesOf ((int32_t)512), 512 },
        { "atom:Int of 8 bytes (Audacity)", LV2_ATOM__Int, bytesOf ((int64_t)4096), 4096 },
        { "atom:Int of 2 bytes", LV2_ATOM__Int, bytesOf ((int16_t)-3), -3 },
        { "atom:Int of 1 byte", LV2_ATOM__Int, bytesOf ((int8_t)64), 64 },
        { "atom:Long", LV2_ATOM__Long, bytesOf ((int64_t)1099511627776), 1099511627776 },
        { "atom:Int of 3 bytes", LV2_ATOM__Int, { 1, 2, 3 }, std::nullopt },
        { "atom:Float", LV2_ATOM__Float, bytesOf (256.0f), 256 },
        { "atom:Double", LV2_ATOM__Double, bytesOf (1024.0), 1024 },
        { "a type that is no number", LV2_ATOM__String, bytesOf ((int32_t)512), std::nullopt },
    };

    for (const auto& c : cases)
    {
        const LV2_Options_Option option{
            LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), (uint32_t)c.bytes.size(), urid (c.type), c.bytes.data()
        };
        const auto read = juce::lv2_client::readIntegerOption (uridMap(), &option);
        ASSERT_EQ (read.hasValue(), c.expected.has_value()) << c.what;
        if (c.expected)
        {
            EXPECT_EQ (*read, *c.expected) << c.what;
        }
    }

    EXPECT_FALSE (juce::lv2_client::readIntegerOption (uridMap(), nullptr).hasValue());
    const LV2_Options_Option empty{ LV2_OPTIONS_INSTANCE, 0, 1, 4, urid (LV2_ATOM__Int), nullptr };
    EXPECT_FALSE (juce::lv2_client::readIntegerOption (uridMap(), &empty).hasValue());
}

// Threads of a host without a URID map (instantiation, the UI, a worker) map URIs at once: each URI
// has one URID, whoever asked first, and no two URIs share one.
TEST (LV2ClientUridMap, ThreadsAgreeOnEveryUrid)
{
    std::vector<std::string> uris;
    for (int i = 0; i < 200; ++i)
        uris.push_back ("urn:zel:test:urid-" + std::to_string (i));

    std::vector<std::map<std::string, LV2_URID>> seen (4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back (
            [&, t]
            {
                auto order = uris;
                std::shuffle (order.begin(), order.end(), std::mt19937 ((unsigned)t));
                for (const auto& uri : order)
                    seen[t][uri] = urid (uri.c_str());
            });
    for (auto& thread : threads)
        thread.join();

    std::vector<LV2_URID> ids;
    for (const auto& uri : uris)
    {
        for (const auto& map : seen)
            EXPECT_EQ (map.at (uri), seen[0].at (uri)) << uri;
        EXPECT_NE (seen[0].at (uri), 0u) << uri;
        EXPECT_EQ (urid (uri.c_str()), seen[0].at (uri)) << uri;
        ids.push_back (seen[0].at (uri));
    }
    std::sort (ids.begin(), ids.end());
    EXPECT_EQ (std::adjacent_find (ids.begin(), ids.end()), ids.end());
}

TEST (LV2ClientTurtle, NamesAreEscapedInStringLiterals)
{
    const std::pair<juce::String, juce::String> cases[]{
        { "Attack", "Attack" },
        { "Say \"hi\"", "Say \\\"hi\\\"" },
        { "back\\slash", "back\\\\slash" },
        { "two\nlines\r\tend", "two\\nlines\\r\\tend" },
        { juce::String::charToString (1) + "x" + juce::String::charToString (0x7f), "\\u0001x\\u007F" },
        { "Caf" + juce::String::charToString (0xe9), "Caf" + juce::String::charToString (0xe9) }, // beyond ASCII: kept
    };

    for (const auto& [name, escaped] : cases)
        EXPECT_EQ (juce::lv2_client::escapeTurtleString (name), escaped) << name;
}
} // namespace
