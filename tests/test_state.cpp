/*
 * Tests how TorvexZunProcessor saves and restores its state, using testsig helpers that save to a
 * block, encode a tree and load a block. A saved state is a TZRoot tree. It carries an isB flag
 * and the TorvexZun parameter tree as its first child, plus the other slot as a second child once
 * that slot has been filled. The tests cover round trips, bare parameter trees, partial roots,
 * toggling, damaged blocks and out-of-range values, using the values snapshot to check whether a
 * load changed anything.
 */
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <random>

using testsig::raw;
using testsig::setParam;

namespace
{
const auto saved = testsig::savedState;
const auto encode = testsig::encodeTree;
const auto load = testsig::loadState;

// Parses a saved block back into a tree so the tests can inspect its layout directly.
juce::ValueTree decode (const juce::MemoryBlock& mb)
{
    return juce::ValueTree::readFromData (mb.getData(), mb.getSize());
}

// Every parameter's plain value, for before/after comparisons.
std::vector<float> values (TorvexZunProcessor& p)
{
    std::vector<float> v;
    // Only RangedAudioParameter entries are collected, each converted from its normalised value
    // back to its plain range, in getParameters order; two snapshots therefore compare equal only
    // when every such parameter matches.
    for (auto* param : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (param))
            v.push_back (r->convertFrom0to1 (r->getValue()));
    return v;
}
} // namespace

TEST (State, RoundTripCarriesParametersPreferencesAndSlot)
{
    TorvexZunProcessor a;
    setParam (a, "b3_freq", 1234.5f);
    setParam (a, "b3_type", 4);
    setParam (a, "b6_on", 1);
    setParam (a, "out", -3.5f);
    // uiW is a property on the parameter state tree rather than a parameter, so this checks that
    // such properties are saved as well.
    a.parameters().state.setProperty ("uiW", 1500, nullptr);
    // The slot now holds the sound without grit 33. Grit changes only on the live side, so after
    // the toggle it is the slot that holds 33.
    a.copyToOtherSlot();
    setParam (a, "grit", 33);
    a.toggleAB(); // live is now the copy, isB true

    TorvexZunProcessor b;
    load (b, saved (a));
    EXPECT_EQ (values (b), values (a));
    EXPECT_TRUE (b.isB());
    EXPECT_EQ ((int) b.parameters().state.getProperty ("uiW"), 1500);
    ASSERT_TRUE (b.otherSlot().isValid());
    // Toggling b brings back the grit 33 sound from its loaded slot and clears isB, which shows
    // the slot contents survived the round trip.
    b.toggleAB();
    EXPECT_NEAR (raw (b, "grit"), 33.0f, 1e-4f);
    EXPECT_FALSE (b.isB());
}

TEST (State, RootHoldsOneChildUntilTheSlotIsFilled)
{
    TorvexZunProcessor p;
    auto root = decode (saved (p));
    EXPECT_TRUE (root.hasType ("TZRoot"));
    // A fresh processor has never filled its slot, so only the parameter tree is written and isB
    // reads false.
    EXPECT_EQ (root.getNumChildren(), 1);
    EXPECT_TRUE (root.getChild (0).hasType ("TorvexZun"));
    EXPECT_FALSE ((bool) root.getProperty ("isB"));

    p.copyToOtherSlot();
    EXPECT_EQ (decode (saved (p)).getNumChildren(), 2);
}

TEST (State, BareParameterTreeKeepsSlotAndFlag)
{
    TorvexZunProcessor source;
    setParam (source, "b1_gain", -7);
    // Encodes just the TorvexZun parameter tree, with no TZRoot around it.
    const auto bare = encode (source.parameters().copyState());

    TorvexZunProcessor p;
    p.copyToOtherSlot();
    p.toggleAB();
    const auto slot = p.otherSlot().createCopy();
    // Loading a bare tree replaces only the parameters; the slot copy and isB flag set before the
    // load are compared afterwards.
    load (p, bare);
    EXPECT_NEAR (raw (p, "b1_gain"), -7.0f, 1e-4f);
    EXPECT_TRUE (p.isB());
    EXPECT_TRUE (p.otherSlot().isEquivalentTo (slot));
}

TEST (State, RootVariants)
{
    TorvexZunProcessor source;
    setParam (source, "mix", 25);
    const auto live = source.parameters().copyState();

    struct Case
    {
        const char* name;
        std::function<juce::ValueTree()> make;
        float mix;
        bool slotValid, isB;
    };
    // Each case starts from a processor whose slot is filled and whose mix is at its default of
    // 100, then loads a hand-built tree.
    const Case cases[] = {
        { "one child empties the slot",
          [&]
          {
              juce::ValueTree r ("TZRoot");
              r.setProperty ("isB", true, nullptr);
              r.appendChild (live.createCopy(), nullptr);
              return r;
          },
          25, false, true },
        { "no isB reads false",
          [&]
          {
              juce::ValueTree r ("TZRoot");
              r.appendChild (live.createCopy(), nullptr);
              r.appendChild (live.createCopy(), nullptr);
              return r;
          },
          25, true, false },
        { "no children keeps parameters",
          [&]
          {
              // A root with no children keeps the parameters, yet it still empties the slot and
              // takes its isB flag.
              juce::ValueTree r ("TZRoot");
              r.setProperty ("isB", true, nullptr);
              return r;
          },
          100, false, true },
        { "other type is ignored",
          [&]
          {
              // A root of any other type is ignored as a whole: parameters, slot and flag all stay
              // as they were.
              juce::ValueTree r ("SomethingElse");
              r.appendChild (live.createCopy(), nullptr);
              return r;
          },
          100, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TorvexZunProcessor p;
        p.copyToOtherSlot();
        load (p, encode (c.make()));
        EXPECT_NEAR (raw (p, "mix"), c.mix, 1e-4f);
        EXPECT_EQ (p.otherSlot().isValid(), c.slotValid);
        EXPECT_EQ (p.isB(), c.isB);
    }
}

TEST (State, ToggleTwiceFromAnEmptySlotReturnsHome)
{
    TorvexZunProcessor p;
    setParam (p, "b4_q", 3.3f);
    const auto home = values (p);

    // Toggling with an empty slot first stores the current sound as the other slot, so both sides
    // start out identical.
    p.toggleAB();
    EXPECT_TRUE (p.isB());
    EXPECT_EQ (values (p), home); // the first toggle keeps the sound
    setParam (p, "b4_q", 0.2f);
    p.toggleAB();
    EXPECT_FALSE (p.isB());
    EXPECT_EQ (values (p), home);
    p.toggleAB();
    EXPECT_NEAR (raw (p, "b4_q"), 0.2f, 1e-4f);

    // Preferences travel with the slots.
    TorvexZunProcessor q;
    // showPost is stored with whichever slot was live, so B's true does not carry back into A.
    q.parameters().state.setProperty ("showPost", false, nullptr);
    q.toggleAB();
    q.parameters().state.setProperty ("showPost", true, nullptr);
    q.toggleAB();
    EXPECT_FALSE ((bool) q.parameters().state.getProperty ("showPost"));
}

TEST (State, HostileBlocksChangeNothing)
{
    TorvexZunProcessor source;
    setParam (source, "b0_on", 1);
    source.copyToOtherSlot();
    const auto good = saved (source);

    std::vector<juce::MemoryBlock> blocks;
    // A fixed seed makes the random blocks the same on every run.
    std::mt19937 rng (99);
    for (int len : { 1, 2, 7, 64, 1000, 100000 })
    {
        juce::MemoryBlock mb ((size_t) len);
        for (size_t i = 0; i < mb.getSize(); ++i)
            mb[i] = (char) (rng() & 0xff);
        blocks.push_back (mb);
    }
    // Every truncation of a real state.
    for (size_t len = 1; len < good.getSize(); len += 3)
        blocks.emplace_back (good.getData(), len);
    // A type name and then counts that claim far more entries than there are bytes.
    for (const auto& raw :
         { std::string ("TZRoot\0\x84\xff\xff\xff\x7f", 11), std::string ("TZRoot\0\0\x84\xff\xff\xff\x7f", 12),
           std::string ("TZRoot\0\x01isB\0\x05\x06\xff\xff\xff\x7f", 16),
           std::string ("TZRoot\0\x01isB\0\x84\xff\xff\xff\x7f\x08\x84\xff\xff\xff\x7f", 21) })
        blocks.emplace_back (raw.data(), raw.size());
    // Deep nesting.
    {
        juce::MemoryOutputStream deep;
        // Each level writes a type name, zero properties and one child, so the block claims 100000
        // nested levels and never closes them.
        for (int i = 0; i < 100000; ++i)
        {
            deep.writeString ("TZRoot");
            deep.writeCompressedInt (0);
            deep.writeCompressedInt (1);
        }
        blocks.emplace_back (deep.getData(), deep.getDataSize());
    }

    TorvexZunProcessor p;
    setParam (p, "b5_gain", 4);
    const auto before = values (p);
    // p never filled its slot, so every rejected block must leave the parameters unchanged, the
    // slot empty and isB false; a block that was half applied would show up in the next
    // comparison.
    for (const auto& mb : blocks)
    {
        load (p, mb);
        EXPECT_EQ (values (p), before);
        EXPECT_FALSE (p.otherSlot().isValid());
        EXPECT_FALSE (p.isB());
    }
    // A null pointer or a zero size counts as just another unusable block.
    p.setStateInformation (nullptr, 0);
    p.setStateInformation (good.getData(), 0);
    EXPECT_EQ (values (p), before);

    // The untruncated block still loads.
    load (p, good);
    // A valid block still applies after all the rejected ones, so no rejection left the processor
    // refusing later loads.
    EXPECT_EQ (raw (p, "b0_on"), 1.0f);
}

TEST (State, OutOfRangeAndNonFiniteValuesAreTamed)
{
    TorvexZunProcessor source;
    auto tree = source.parameters().copyState();
    // Rewrites only the value property of the PARAM child with the given id, leaving the rest of
    // the tree as it was saved.
    auto setValue = [&tree] (const char* id, juce::var v)
    {
        auto child = tree.getChildWithProperty ("id", id);
        ASSERT_TRUE (child.isValid()) << id;
        child.setProperty ("value", v, nullptr);
    };
    setValue ("b2_freq", 1.0e9);
    setValue ("b2_gain", std::numeric_limits<double>::quiet_NaN());
    setValue ("b3_q", std::numeric_limits<double>::infinity());
    setValue ("b3_type", 99);
    setValue ("b4_ms", -5);
    setValue ("mix", "not a number");
    // An unknown child type and a PARAM with an unknown id must be skipped without spoiling the
    // other values.
    tree.appendChild (juce::ValueTree ("Stranger"), nullptr);
    tree.appendChild (juce::ValueTree ("PARAM").setProperty ("id", "nope", nullptr).setProperty ("value", 3, nullptr),
                      nullptr);

    TorvexZunProcessor p;
    setParam (p, "b2_gain", 5);
    // Out-of-range numbers clamp to the range ends: 1e9 Hz becomes 20000, type 99 becomes 6 and -5
    // ms becomes 0. b2_gain was 5 before the load, and its NaN brings back 0 rather than 5, so an
    // unusable value does not keep the old setting.
    load (p, encode (tree));
    EXPECT_EQ (raw (p, "b2_freq"), 20000.0f);
    EXPECT_EQ (raw (p, "b2_gain"), 0.0f); // default
    EXPECT_FLOAT_EQ (raw (p, "b3_q"), 0.707f);
    EXPECT_EQ (raw (p, "b3_type"), 6.0f);
    EXPECT_EQ (raw (p, "b4_ms"), 0.0f);
    EXPECT_EQ (raw (p, "mix"), 0.0f);

    // And the audio stays finite with such a state.
    p.prepareToPlay (48000, 256);
    setParam (p, "b2_on", 1);
    setParam (p, "b3_on", 1);
    auto audio = testsig::noise (2, 4096, 2);
    testsig::render (p, audio, 256);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (audio.getSample (c, i)));
}
