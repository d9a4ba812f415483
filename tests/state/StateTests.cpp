// Saved state: the byte layout hosts keep in projects, restore re-binding, and hostile blocks.
#include "ParameterValues.h"
#include "PluginProcessor.h"
#include "StateBlobCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>

namespace
{
using Bytes = std::vector<unsigned char>;

// The block's bytes are copied into a vector so that saved states compare with ==.
Bytes save (TransientProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto* data = static_cast<const unsigned char*> (block.getData());
    return Bytes (data, data + block.getSize());
}

void restore (TransientProcessor& p, const Bytes& bytes)
{
    p.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
}

Bytes text (const char* s)
{
    // The string's bytes plus a terminating zero; for example, text ("id") is three bytes.
    Bytes out (s, s + std::strlen (s));
    out.push_back (0);
    return out;
}

// `a` is taken by value, so chained + builds a new vector from left to right.
Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

Bytes doubleVariant (double value)
{
    // Three fixed prefix bytes and then the double's eight in-memory bytes: 11 bytes in all.
    Bytes out{ 0x01, 0x09, 0x04 };
    unsigned char raw[8];
    std::memcpy (raw, &value, 8);
    return out + Bytes (raw, raw + 8);
}

// The second byte is the string's length plus two; stringVariant ("attack") is 3 + 7 = 10 bytes.
Bytes stringVariant (const char* s) { return Bytes{ 0x01, static_cast<unsigned char> (std::strlen (s) + 2), 0x05 } + text (s); }

Bytes paramChild (const char* id, double value)
{
    // For "attack" this is 6 + 2 + 3 + 10 + 6 + 11 + 1 = 39 bytes. "bypass" is also 39 bytes and
    // "sustain" is 40.
    return text ("PARAM") + Bytes{ 0x01, 0x02 } + text ("id") + stringVariant (id) + text ("value") + doubleVariant (value) +
           Bytes{ 0x00 };
}

Bytes paramChildWithoutValue (const char* id)
{
    // Same shape with the property count byte at one and no "value" property.
    return text ("PARAM") + Bytes{ 0x01, 0x01 } + text ("id") + stringVariant (id) + Bytes{ 0x00 };
}

Bytes rootWith (const char* type, std::vector<Bytes> children)
{
    // "PARAMETERS" plus its zero byte and the following 0x00 take 12 bytes. With children, two
    // more bytes follow, so the first child starts at offset 14.
    Bytes out = text (type) + Bytes{ 0x00 };
    // The child count is stored in a single byte.
    out = out + (children.empty() ? Bytes{ 0x00 } : Bytes{ 0x01, static_cast<unsigned char> (children.size()) });
    for (auto& child : children)
        out = out + child;
    return out;
}

std::vector<juce::String> childIds (TransientProcessor& p)
{
    std::vector<juce::String> ids;
    // Children come out in their stored order, which the append-order tests check.
    const auto tree = p.parameters.copyState();
    for (const auto& child : tree)
        ids.push_back (child["id"].toString());
    return ids;
}

// A processor with settings that differ from every default, to see whether a restore touched it.
struct Tweaked
{
    // Every value differs from its default of zero, so any reset shows.
    TransientProcessor processor;
    Bytes before;
    Tweaked()
    {
        Parameters::setValue (processor.parameters, Parameters::attack.id, 33.3f);
        Parameters::setValue (processor.parameters, Parameters::sustain.id, -71.2f);
        Parameters::setValue (processor.parameters, Parameters::bypass.id, 1.0f);
        // Keeping the saved bytes also catches changes to content that no parameter reads.
        before = save (processor);
    }
    void expectUnchanged()
    {
        EXPECT_FLOAT_EQ (Parameters::valueOf (processor.parameters, Parameters::attack.id), 33.3f);
        EXPECT_FLOAT_EQ (Parameters::valueOf (processor.parameters, Parameters::sustain.id), -71.2f);
        EXPECT_EQ (Parameters::valueOf (processor.parameters, Parameters::bypass.id), 1.0f);
        EXPECT_EQ (save (processor), before);
    }
};
} // namespace

TEST (StateLayout, FreshInstanceSavesTheExact132ByteBlob)
{
    TransientProcessor processor;
    const Bytes expected =
        rootWith ("PARAMETERS", { paramChild ("attack", 0.0), paramChild ("bypass", 0.0), paramChild ("sustain", 0.0) });
    // 14 bytes of root header + 39 (attack) + 39 (bypass) + 40 (sustain) = 132.
    ASSERT_EQ (expected.size(), 132u);
    EXPECT_EQ (save (processor), expected);

    // Spot-check the hand-built fixture against the documented bytes of the "attack" child.
    const Bytes attackChild{ 0x50, 0x41, 0x52, 0x41, 0x4D, 0x00, 0x01, 0x02, 0x69, 0x64, 0x00, 0x01, 0x08,
                             0x05, 0x61, 0x74, 0x74, 0x61, 0x63, 0x6B, 0x00, 0x76, 0x61, 0x6C, 0x75, 0x65,
                             0x00, 0x01, 0x09, 0x04, 0,    0,    0,    0,    0,    0,    0,    0,    0x00 };
    // Offset 14 skips the root header. The eight zero bytes are the value 0.0.
    EXPECT_TRUE (std::equal (attackChild.begin(), attackChild.end(), expected.begin() + 14));
}

TEST (StateLayout, PunchSavesItsValuesInTheSameLayout)
{
    TransientProcessor processor;
    // Program 0 sets attack to 40 and sustain to -10.
    processor.setCurrentProgram (0);
    const Bytes expected =
        rootWith ("PARAMETERS", { paramChild ("attack", 40.0), paramChild ("bypass", 0.0), paramChild ("sustain", -10.0) });
    EXPECT_EQ (save (processor), expected);
    // The doubleVariant prefix followed by the bytes that doubleVariant (40.0) writes on a
    // little-endian host.
    const Bytes forty{ 0x01, 0x09, 0x04, 0, 0, 0, 0, 0, 0, 0x44, 0x40 };
    EXPECT_NE (std::search (expected.begin(), expected.end(), forty.begin(), forty.end()), expected.end());
}

TEST (StateLayout, SaveReplacesEarlierBlockContent)
{
    TransientProcessor processor;
    // The block starts with 1000 zero bytes. A 132-byte result shows the save replaced them
    // instead of appending.
    juce::MemoryBlock block (1000, true);
    processor.getStateInformation (block);
    EXPECT_EQ (block.getSize(), 132u);
}

TEST (StateRestore, SaveRestoreSaveIsAFixedPoint)
{
    TransientProcessor source;
    // Program 4 gives attack 20 and sustain -60, as checked below.
    source.setCurrentProgram (4);
    Parameters::setValue (source.parameters, Parameters::bypass.id, 1.0f);
    const auto blob = save (source);

    TransientProcessor target;
    restore (target, blob);
    EXPECT_EQ (save (target), blob);
    EXPECT_FLOAT_EQ (Parameters::valueOf (target.parameters, Parameters::attack.id), 20.0f);
    EXPECT_FLOAT_EQ (Parameters::valueOf (target.parameters, Parameters::sustain.id), -60.0f);
    EXPECT_EQ (Parameters::valueOf (target.parameters, Parameters::bypass.id), 1.0f);
    EXPECT_EQ (target.getCurrentProgram(), 0); // the program index is not saved
}

TEST (StateRestore, ForeignRootTypeIsAcceptedAndWrittenBack)
{
    TransientProcessor processor;
    // The root type is not checked on restore. It is kept, and the next save writes
    // "SOMETHING_ELSE" back.
    const auto blob =
        rootWith ("SOMETHING_ELSE", { paramChild ("attack", 12.5), paramChild ("bypass", 1.0), paramChild ("sustain", -3.0) });
    restore (processor, blob);
    EXPECT_FLOAT_EQ (Parameters::valueOf (processor.parameters, Parameters::attack.id), 12.5f);
    EXPECT_FLOAT_EQ (Parameters::valueOf (processor.parameters, Parameters::sustain.id), -3.0f);
    EXPECT_EQ (Parameters::valueOf (processor.parameters, Parameters::bypass.id), 1.0f);
    EXPECT_EQ (save (processor), blob);
}

TEST (StateRestore, NoChildrenResetsEverythingAndAppendsInIdOrder)
{
    Tweaked tweaked;
    // An empty tree resets all three parameters to 0, and the children are recreated as attack,
    // bypass, sustain.
    restore (tweaked.processor, rootWith ("PARAMETERS", {}));
    EXPECT_EQ (Parameters::valueOf (tweaked.processor.parameters, Parameters::attack.id), 0.0f);
    EXPECT_EQ (Parameters::valueOf (tweaked.processor.parameters, Parameters::sustain.id), 0.0f);
    EXPECT_EQ (Parameters::valueOf (tweaked.processor.parameters, Parameters::bypass.id), 0.0f);
    EXPECT_EQ (childIds (tweaked.processor), (std::vector<juce::String>{ "attack", "bypass", "sustain" }));
}

TEST (StateRestore, MissingSustainGoesToDefaultAndIsAppendedLast)
{
    TransientProcessor processor;
    Parameters::setValue (processor.parameters, Parameters::sustain.id, 55.0f);
    // Children keep the order they were given; the missing one is added after them.
    restore (processor, rootWith ("PARAMETERS", { paramChild ("bypass", 1.0), paramChild ("attack", -20.0) }));
    EXPECT_FLOAT_EQ (Parameters::valueOf (processor.parameters, Parameters::attack.id), -20.0f);
    EXPECT_EQ (Parameters::valueOf (processor.parameters, Parameters::bypass.id), 1.0f);
    EXPECT_EQ (Parameters::valueOf (processor.parameters, Parameters::sustain.id), 0.0f);
    EXPECT_EQ (childIds (processor), (std::vector<juce::String>{ "bypass", "attack", "sustain" }));
}

TEST (StateRestore, ChildWithoutValueTakesTheDefault)
{
    TransientProcessor processor;
    Parameters::setValue (processor.parameters, Parameters::attack.id, 80.0f);
    // Attack was 80 before; a child without "value" resets it instead of keeping the old setting.
    restore (processor, rootWith ("PARAMETERS", { paramChildWithoutValue ("attack"), paramChild ("sustain", 10.0) }));
    EXPECT_EQ (Parameters::valueOf (processor.parameters, Parameters::attack.id), 0.0f);
    EXPECT_FLOAT_EQ (Parameters::valueOf (processor.parameters, Parameters::sustain.id), 10.0f);
}

TEST (StateRestore, ExtraChildrenAndPropertiesAreKeptAndSavedAgain)
{
    TransientProcessor processor;
    const Bytes extraChild = text ("NOTE") + Bytes{ 0x01, 0x01 } + text ("text") + stringVariant ("keep me") + Bytes{ 0x00 };
    // Both the unknown NOTE child and the unknown "colour" property must come back byte for byte.
    const Bytes attackWithExtra = text ("PARAM") + Bytes{ 0x01, 0x03 } + text ("id") + stringVariant ("attack") + text ("value") +
                                  doubleVariant (5.0) + text ("colour") + stringVariant ("red") + Bytes{ 0x00 };
    const auto blob =
        rootWith ("PARAMETERS", { attackWithExtra, extraChild, paramChild ("bypass", 0.0), paramChild ("sustain", 0.0) });
    restore (processor, blob);
    EXPECT_FLOAT_EQ (Parameters::valueOf (processor.parameters, Parameters::attack.id), 5.0f);
    EXPECT_EQ (save (processor), blob);
}

TEST (StateRestore, OutOfRangeAndNonFiniteValuesLandOnLegalSettings)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double stored;
        float expected;
    };
    // Out-of-range values clamp to ±100, 12.34 is rounded to 12.3, and every non-finite value
    // falls back to the default 0.
    for (const auto& c : { Case{ 1.0e9, 100.0f }, Case{ -250.0, -100.0f }, Case{ 12.34, 12.3f }, Case{ nan, 0.0f },
                           Case{ inf, 0.0f }, Case{ -inf, 0.0f } })
    {
        TransientProcessor processor;
        // Starting at 50 makes a restore that skipped the value visible.
        Parameters::setValue (processor.parameters, Parameters::attack.id, 50.0f);
        restore (processor, rootWith ("PARAMETERS", { paramChild ("attack", c.stored) }));
        EXPECT_FLOAT_EQ (Parameters::valueOf (processor.parameters, Parameters::attack.id), c.expected) << c.stored;
    }
}

TEST (StateRestore, UnreadableBlocksChangeNothing)
{
    Tweaked tweaked;
    // A null pointer, a leading zero byte, and zero or negative sizes must each leave values and
    // saved bytes unchanged.
    tweaked.processor.setStateInformation (nullptr, 0);
    tweaked.processor.setStateInformation (nullptr, 132);
    const Bytes zeroFirst{ 0x00, 0x41, 0x42 };
    restore (tweaked.processor, zeroFirst);
    tweaked.processor.setStateInformation (zeroFirst.data(), 0);
    tweaked.processor.setStateInformation (zeroFirst.data(), -5);
    tweaked.expectUnchanged();
}

// Damaged bytes that still read as a tree, but neither as the plug-in's own nor naming any of its
// parameters, are refused rather than taken for a state that resets everything.
TEST (StateRestore, TreesThatAreNeitherOursNorNameAParameterChangeNothing)
{
    TransientProcessor source;
    source.setCurrentProgram (1);
    auto cut = save (source);
    cut.resize (8); // inside the root's type name
    const Bytes junk (300, 0x5a);
    // Unlike the foreign root that names parameters, this tree names none, so it must be refused.
    const Bytes noteOnly =
        rootWith ("OTHER", { text ("NOTE") + Bytes{ 0x01, 0x01 } + text ("text") + stringVariant ("x") + Bytes{ 0x00 } });
    for (const Bytes* block : std::initializer_list<const Bytes*>{ &cut, &junk, &noteOnly })
    {
        Tweaked tweaked;
        restore (tweaked.processor, *block);
        tweaked.expectUnchanged();
        auto refusal = TransientProcessor::StateRefusal::none;
        // The refusal reason comes straight from restorableTree, apart from the restore.
        TransientProcessor::restorableTree (block->data(), static_cast<int> (block->size()), refusal);
        EXPECT_NE (refusal, TransientProcessor::StateRefusal::none);
    }
}

TEST (StateRestore, TruncatedBlobRestoresWhatItHolds)
{
    TransientProcessor source;
    source.setCurrentProgram (1);
    auto blob = save (source);
    // Cut inside the "bypass" child: "attack" survives, the rest go to defaults.
    blob.resize (14 + 39 + 10);

    // The blob keeps 63 bytes: the 14-byte header, the whole 39-byte attack child, and 10 bytes of
    // bypass (6 of "PARAM", 2 property bytes, and 2 of the 3 bytes of "id").
    TransientProcessor target;
    // Sustain is set away from its default first, so its reset to 0 is visible.
    Parameters::setValue (target.parameters, Parameters::sustain.id, 9.0f);
    restore (target, blob);
    // Program 1's attack value, 70, survives from the intact child.
    EXPECT_FLOAT_EQ (Parameters::valueOf (target.parameters, Parameters::attack.id), 70.0f);
    EXPECT_EQ (Parameters::valueOf (target.parameters, Parameters::sustain.id), 0.0f);
}

namespace
{
struct HostileCase
{
    const char* what;
    Bytes blob;
};

// Builds prefix, then `unit` repeated `times` times, then suffix.
Bytes repeated (Bytes prefix, const Bytes& unit, int times, const Bytes& suffix)
{
    for (int i = 0; i < times; ++i)
        prefix.insert (prefix.end(), unit.begin(), unit.end());
    prefix.insert (prefix.end(), suffix.begin(), suffix.end());
    return prefix;
}

// Nodes of type "N", each the only child of the one before, the innermost without children.
Bytes deepNodes (int depth) { return repeated ({}, { 'N', 0x00, 0x00, 0x01, 0x01 }, depth - 1, { 'N', 0x00, 0x00, 0x00 }); }

// A property holding an array that holds an array ... down to an empty one.
Bytes deepArrays (int depth)
{
    // Each unit opens another array inside the previous one. The suffix closes the innermost as
    // empty, giving `depth` levels in all.
    return repeated (text ("ROOT") + Bytes{ 0x01, 0x01 } + text ("p"), { 0x01, 0x02, 0x07, 0x01, 0x01 }, depth - 1,
                     { 0x01, 0x02, 0x07, 0x00, 0x00 });
}

std::vector<HostileCase> hostileBlobs()
{
    const Bytes huge{ 0x04, 0xff, 0xff, 0xff, 0x7f }; // 2^31 - 1
    // Each case declares a count or length far beyond the bytes present, nests past the limit, or
    // is one byte over maxBlockSize. Depth 65 is refused while 64 passes in the next test.
    return {
        { "huge child count", text ("PARAMETERS") + Bytes{ 0x00 } + huge },
        { "huge property count", text ("PARAMETERS") + huge },
        { "huge binary length", text ("PARAMETERS") + Bytes{ 0x01, 0x01 } + text ("p") + huge + Bytes{ 0x08, 0x01, 0x02 } },
        { "huge array length", text ("PARAMETERS") + Bytes{ 0x01, 0x01 } + text ("p") + Bytes{ 0x01, 0x02, 0x07 } + huge },
        { "100 000 nested nodes", deepNodes (100000) },
        { "100 000 nested arrays", deepArrays (100000) },
        { "65 nested nodes", deepNodes (65) },
        { "child count just past the end", text ("PARAMETERS") + Bytes{ 0x00, 0x01, 0x03, 'P', 0x00 } },
        { "oversized block", Bytes (zel::state::maxBlockSize + 1, 'A') },
    };
}
} // namespace

TEST (StateHostileBlocks, AreRefusedAndChangeNothing)
{
    for (const auto& c : hostileBlobs())
    {
        SCOPED_TRACE (c.what);
        // Checked both directly and through a full restore, which must leave the tweaked processor
        // exactly as it was.
        EXPECT_FALSE (zel::state::isSafeToRead (c.blob.data(), static_cast<int> (c.blob.size())));
        Tweaked tweaked;
        restore (tweaked.processor, c.blob);
        tweaked.expectUnchanged();
    }
}

TEST (StateHostileBlocks, LegitimateShapesStillPass)
{
    struct Case
    {
        const char* what;
        Bytes blob;
    };
    const Case cases[] = {
        { "64 nested nodes", deepNodes (64) },
        { "a saved blob", rootWith ("PARAMETERS", { paramChild ("attack", 1.0) }) },
        { "negative child count", text ("PARAMETERS") + Bytes{ 0x00, 0x81, 0x05 } },
        { "binary and array properties", text ("R") + Bytes{ 0x01, 0x02 } + text ("b") + Bytes{ 0x01, 0x04, 0x08, 1, 2, 3 } +
                                             text ("a") + Bytes{ 0x01, 0x02, 0x07, 0x01, 0x01, 0x01, 0x01, 0x02, 0x00 } },
    };
    for (const auto& c : cases)
        EXPECT_TRUE (zel::state::isSafeToRead (c.blob.data(), static_cast<int> (c.blob.size()))) << c.what;
}

namespace
{
// ASSERT failures return only from this helper; the caller stops its loop with HasFatalFailure.
void expectLegalSettings (TransientProcessor& p, int round)
{
    for (const char* id : { Parameters::attack.id, Parameters::sustain.id })
    {
        const float v = Parameters::valueOf (p.parameters, id);
        ASSERT_TRUE (v >= -100.0f && v <= 100.0f) << id << " = " << v << " in round " << round;
    }
    const float bypass = Parameters::valueOf (p.parameters, Parameters::bypass.id);
    ASSERT_TRUE (juce::exactlyEqual (bypass, 0.0f) || juce::exactlyEqual (bypass, 1.0f)) << "round " << round;
}
} // namespace

TEST (StateHostileBlocks, MutatedRealBlobsNeverCrashOrLeaveIllegalValues)
{
    TransientProcessor source;
    // The seeds are a default save, program 3 with bypass on, and a foreign root with children in
    // reverse order at edge values.
    std::vector<Bytes> seeds{ save (source) };
    source.setCurrentProgram (3);
    Parameters::setValue (source.parameters, Parameters::bypass.id, 1.0f);
    seeds.push_back (save (source));
    seeds.push_back (rootWith ("OTHER", { paramChild ("sustain", -99.9), paramChild ("attack", 100.0) }));

    std::mt19937 rng (20261212);
    TransientProcessor target;
    int restored = 0;
    // Rounds cycle through three mutations: truncate, flip one to four bits, or splice another
    // seed's tail onto a prefix.
    for (int round = 0; round < 6000; ++round)
    {
        auto blob = seeds[static_cast<size_t> (rng() % seeds.size())];
        switch (round % 3)
        {
            // Truncates to any length from 0 to the full size; length 0 is skipped below.
            case 0: blob.resize (rng() % (blob.size() + 1)); break;
            case 1:
                for (int flips = 1 + static_cast<int> (rng() % 4); flips > 0; --flips)
                    blob[rng() % blob.size()] ^= static_cast<unsigned char> (1u << (rng() % 8));
                break;
            default:
            {
                const auto& other = seeds[static_cast<size_t> (rng() % seeds.size())];
                // `blob` is still a whole seed here, so neither size is zero.
                const size_t cut = rng() % blob.size(), from = rng() % other.size();
                blob.resize (cut);
                blob.insert (blob.end(), other.begin() + static_cast<long> (from), other.end());
            }
        }
        // Only truncation can empty the blob, because a splice always appends at least one byte of
        // `other`.
        if (blob.empty())
            continue;

        // The same target is reused, so each restore starts from the state the previous round
        // left.
        restore (target, blob);
        ++restored;
        expectLegalSettings (target, round);

        // What a corrupted block left behind must itself save and restore safely. (Not always to
        // the same bytes: the reader repairs inconsistent string lengths and invalid UTF-8.)
        TransientProcessor again;
        // Round-tripping the repaired state through a fresh processor must also give legal values.
        restore (again, save (target));
        expectLegalSettings (again, round);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    // Only empty truncations are skipped, so nearly all 6000 rounds should restore.
    EXPECT_GT (restored, 5000);
}
