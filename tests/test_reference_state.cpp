/*
 * Checks that a reference spectrum set on the processor travels with the saved state, leaves no
 * trace when cleared, and is dropped on load when any of its properties is corrupt, while the rest
 * of the state still loads. someTrack analyses seeded noise into a snapshot, someReference turns
 * one into a reference shaped away from that track, and sameResult compares two fit results. Most
 * tests save one processor's state and load it into a second processor.
 */
#include "TestSignals.h"
#include "plugin/ReferenceState.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Short names for the shared helpers: a processor's state as bytes, a value tree encoded as such
// bytes, and loading bytes into a processor.
const auto saved = testsig::savedState;
const auto encode = testsig::encodeTree;
const auto load = testsig::loadState;

// Three seconds of two-channel noise at 48 kHz (144000 frames) are pushed through a freshly reset
// accumulator, and its snapshot is returned. Equal seeds give the same snapshot.
AssistSnapshot someTrack (unsigned seed)
{
    const auto audio = testsig::noise (2, 48000 * 3, seed);
    auto acc = std::make_unique<AssistAccumulator>();
    acc->reset (48000.0);
    acc->pushStereo (audio.getReadPointer (0), audio.getReadPointer (1), audio.getNumSamples());
    return acc->snapshot();
}

assist::Reference someReference()
{
    // The name holds a non-ASCII character and punctuation, so the round trip must keep the text
    // intact.
    auto r = assist::makeReference (someTrack (7), juce::String::fromUTF8 ("Caf\xc3\xa9 mix (final).flac"));
    // Each band is shifted by 6·sin(i·0.1) dB. For example, band 10 gets 6·sin(1.0) ≈ +5.05 dB.
    // This makes a fit against this reference differ from the plain fit.
    for (int i = 0; i < assist::numAnalysisBands; ++i)
        r.level[(size_t) i] += 6.0 * std::sin (i * 0.1); // not the track's own spectrum
    return r;
}

bool sameResult (const assist::Result& a, const assist::Result& b)
{
    // Matches the ok flag and the sizes of both lists, then each parameter's id and its float's
    // bytes. memcmp makes equal NaNs match and +0 and −0 differ, which is stricter than ==.
    if (a.ok != b.ok || a.params.size() != b.params.size() || a.moves.size() != b.moves.size())
        return false;
    for (size_t i = 0; i < a.params.size(); ++i)
        if (a.params[i].first != b.params[i].first ||
            std::memcmp (&a.params[i].second, &b.params[i].second, sizeof (float)) != 0)
            return false;
    return true;
}
} // namespace

TEST (ReferenceState, ABandLimitedReferenceKeepsItsLimit)
{
    auto reference = someReference();
    // A band limit is stored only when it is set. This reference claims content up to 11025 Hz.
    reference.limitHz = 11025.0;
    ASSERT_TRUE (assist::isPlausibleReference (reference));
    TorvexZunProcessor a;
    a.setReference (reference);
    TorvexZunProcessor b;
    load (b, saved (a));
    ASSERT_TRUE (b.reference().valid);
    EXPECT_EQ (b.reference().limitHz, 11025.0);

    // A full-band reference writes no limit, and a state without one reads as full band.
    reference.limitHz = 0.0;
    a.setReference (reference);
    const auto state = saved (a);
    // Decodes the saved bytes back into a tree to prove that no refLimit property was written.
    EXPECT_FALSE (juce::ValueTree::readFromData (state.getData(), state.getSize()).hasProperty ("refLimit"));
    load (b, state);
    ASSERT_TRUE (b.reference().valid);
    EXPECT_EQ (b.reference().limitHz, 0.0);
}

TEST (ReferenceState, TravelsWithTheSavedStateAndFitsTheSameAfterwards)
{
    TorvexZunProcessor a;
    a.setReference (someReference());
    testsig::setParam (a, "b3_gain", -4.0f);
    // The reference and an ordinary parameter are saved together in one state.
    const auto state = saved (a);

    TorvexZunProcessor b;
    load (b, state);
    ASSERT_TRUE (b.reference().valid);
    EXPECT_EQ (b.reference().name, a.reference().name);
    // The whole level array is compared byte for byte, not to a tolerance.
    EXPECT_EQ (std::memcmp (b.reference().level.data(), a.reference().level.data(), sizeof (a.reference().level)), 0);
    EXPECT_FLOAT_EQ (testsig::raw (b, "b3_gain"), -4.0f);

    const auto track = someTrack (1);
    // Fitting the same track at strength 1 against the original and the reloaded reference must
    // give bit-identical parameters.
    EXPECT_TRUE (sameResult (assist::fitTrack (track, a.reference(), 1), assist::fitTrack (track, b.reference(), 1)));

    // The reference belongs to the project, not to an A/B slot.
    b.toggleAB();
    EXPECT_TRUE (b.reference().valid);
}

TEST (ReferenceState, StateWithoutAReferenceIsUnchangedAndClearsOne)
{
    TorvexZunProcessor plain;
    const auto before = saved (plain);

    TorvexZunProcessor p;
    p.setReference (someReference());
    // A default-constructed reference counts as none, so the saved state must match a processor
    // that never had one.
    p.setReference ({}); // cleared
    EXPECT_EQ (saved (p), before);

    p.setReference (someReference());
    // Loading a state with no reference clears the one that was set, rather than keeping it.
    load (p, before);
    EXPECT_FALSE (p.reference().valid);
}

TEST (ReferenceState, ClearingReturnsTheTiltFitToTheBit)
{
    // With a reference, fitTrack gives a different result from generate. Once cleared, it gives
    // exactly generate's result at strengths 0, 1 and 2.
    const auto track = someTrack (2);
    TorvexZunProcessor p;
    p.setReference (someReference());
    const auto matched = assist::fitTrack (track, p.reference(), 1);
    EXPECT_FALSE (sameResult (matched, assist::generate (track, 1)));

    p.setReference ({});
    for (int strength = 0; strength < 3; ++strength)
        EXPECT_TRUE (
            sameResult (assist::fitTrack (track, p.reference(), strength), assist::generate (track, strength)));
}

TEST (ReferenceState, CorruptReferencesAreRefusedAndTheRestStillLoads)
{
    TorvexZunProcessor a;
    a.setReference (someReference());
    testsig::setParam (a, "mix", 40.0f);
    const auto good = juce::ValueTree::readFromData (saved (a).getData(), saved (a).getSize());
    ASSERT_TRUE (assist::mentionsReference (good));

    // Writes bytes/8 doubles, all −20 except index 40, which gets the given value. 168·8 bytes
    // gives the 168 values the valid cases use, and 167 or 169 gives one value too few or too
    // many.
    const auto levelsWith = [] (double value, size_t bytes)
    {
        juce::MemoryOutputStream out;
        for (size_t i = 0; i < bytes / sizeof (double); ++i)
            out.writeDouble (i == 40 ? value : -20.0);
        return out.getMemoryBlock();
    };

    struct Corruption
    {
        const char* name;
        std::function<void (juce::ValueTree&)> apply;
    };
    const Corruption cases[] = {
        { "levels too short",
          [&] (juce::ValueTree& t) { t.setProperty ("refLevels", levelsWith (-20.0, 167 * 8), nullptr); } },
        { "levels too long",
          [&] (juce::ValueTree& t) { t.setProperty ("refLevels", levelsWith (-20.0, 169 * 8), nullptr); } },
        { "a NaN level",
          [&] (juce::ValueTree& t) { t.setProperty ("refLevels", levelsWith (std::nan (""), 168 * 8), nullptr); } },
        { "an infinite level",
          [&] (juce::ValueTree& t) { t.setProperty ("refLevels", levelsWith (HUGE_VAL, 168 * 8), nullptr); } },
        { "an absurd level",
          [&] (juce::ValueTree& t) { t.setProperty ("refLevels", levelsWith (1.0e9, 168 * 8), nullptr); } },
        { "levels as text", [] (juce::ValueTree& t) { t.setProperty ("refLevels", "-20 -20 -20", nullptr); } },
        { "name as a number", [] (juce::ValueTree& t) { t.setProperty ("refName", 42, nullptr); } },
        { "name far too long",
          [] (juce::ValueTree& t) { t.setProperty ("refName", juce::String::repeatedString ("x", 100000), nullptr); } },
        { "levels missing", [] (juce::ValueTree& t) { t.removeProperty ("refLevels", nullptr); } },
        { "limit as text", [] (juce::ValueTree& t) { t.setProperty ("refLimit", "16 kHz", nullptr); } },
        { "limit above the analysed range", [] (juce::ValueTree& t) { t.setProperty ("refLimit", 48000.0, nullptr); } },
        { "limit not a number", [] (juce::ValueTree& t) { t.setProperty ("refLimit", std::nan (""), nullptr); } },
    };

    // Each corruption is applied to a fresh copy of the good tree, so the cases do not build on
    // one another.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto tree = good.createCopy();
        c.apply (tree);

        TorvexZunProcessor b;
        // b starts with a valid reference, so an invalid one after loading shows that the load
        // cleared it rather than merely not setting it.
        b.setReference (someReference());
        load (b, encode (tree));
        EXPECT_FALSE (b.reference().valid);
        EXPECT_NEAR (testsig::raw (b, "mix"), 40.0f, 1.0e-4f);

        // What was refused is not written back either.
        EXPECT_FALSE (
            assist::mentionsReference (juce::ValueTree::readFromData (saved (b).getData(), saved (b).getSize())));
    }
}
