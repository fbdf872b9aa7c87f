// The saved-state screener alone, without a processor: which byte blocks it lets through to JUCE.
#include "plugin/StateScreener.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
// Runs write against a stream over a fresh block; the inner scope destroys the stream before the
// block is returned.
juce::MemoryBlock bytes (const std::function<void (juce::MemoryOutputStream&)>& write)
{
    juce::MemoryBlock mb;
    {
        juce::MemoryOutputStream out (mb, false);
        write (out);
    }
    return mb;
}

// Serialises a tree with JUCE's own writer, which is the format the screener has to accept.
juce::MemoryBlock encoded (const juce::ValueTree& tree)
{
    juce::MemoryBlock mb;
    juce::MemoryOutputStream out (mb, false);
    tree.writeToStream (out);
    return mb;
}

// The size is narrowed to int because isWellFormedTree takes an int length.
bool screens (const juce::MemoryBlock& mb)
{
    return statescreen::isWellFormedTree (mb.getData(), (int) mb.getSize());
}

// Two levels with string, double, array and 64-bit integer properties, so acceptance is tested on
// more than plain names and numbers.
juce::ValueTree sampleTree()
{
    juce::ValueTree root ("TZRoot");
    root.setProperty ("isB", true, nullptr);
    juce::ValueTree params ("TorvexZun");
    for (int i = 0; i < 3; ++i)
    {
        juce::ValueTree p ("PARAM");
        p.setProperty ("id", "p" + juce::String (i), nullptr);
        p.setProperty ("value", 1.5 * i, nullptr);
        params.appendChild (p, nullptr);
    }
    params.setProperty ("list", juce::Array<juce::var>{ 1, "two", 3.0 }, nullptr);
    params.setProperty ("big", (juce::int64) 1 << 40, nullptr);
    root.appendChild (params, nullptr);
    return root;
}
} // namespace

TEST (StateScreener, TakesWhatJuceWrites)
{
    EXPECT_TRUE (screens (encoded (sampleTree())));
    // A lone type with no properties or children is the smallest tree JUCE writes, and it must
    // pass too.
    EXPECT_TRUE (screens (encoded (juce::ValueTree ("Empty"))));
}

TEST (StateScreener, RefusesNothingAndEveryTruncation)
{
    // Null data and zero or negative lengths are refused, as is every proper prefix of a valid
    // block, from one byte up to one byte short of the full size.
    EXPECT_FALSE (statescreen::isWellFormedTree (nullptr, 10));
    const auto good = encoded (sampleTree());
    EXPECT_FALSE (statescreen::isWellFormedTree (good.getData(), 0));
    EXPECT_FALSE (statescreen::isWellFormedTree (good.getData(), -5));
    for (size_t n = 1; n < good.getSize(); ++n)
        EXPECT_FALSE (statescreen::isWellFormedTree (good.getData(), (int) n)) << n;
}

TEST (StateScreener, RefusesCountsLargerThanTheBytes)
{
    // A type name, then a property count of two billion.
    const auto mb = bytes (
        [] (juce::MemoryOutputStream& out)
        {
            out.writeString ("TZRoot");
            // Two billion properties cannot fit in the bytes that follow, so the count alone has
            // to reject the block.
            out.writeCompressedInt (2000000000);
        });
    EXPECT_FALSE (screens (mb));

    const auto children = bytes (
        [] (juce::MemoryOutputStream& out)
        {
            out.writeString ("TZRoot");
            out.writeCompressedInt (0);
            // Zero properties and a claim of 1000 children, with no child bytes at all.
            out.writeCompressedInt (1000);
        });
    EXPECT_FALSE (screens (children));
}

TEST (StateScreener, RefusesEmptyNamesBadUtf8AndDeepNesting)
{
    const auto emptyType = bytes (
        [] (juce::MemoryOutputStream& out)
        {
            // Apart from its empty type name, this is a complete tree with no properties and no
            // children.
            out.writeString ("");
            out.writeCompressedInt (0);
            out.writeCompressedInt (0);
        });
    EXPECT_FALSE (screens (emptyType));

    const auto badUtf8 = bytes (
        [] (juce::MemoryOutputStream& out)
        {
            // A type name holding a byte sequence that is not valid UTF-8, followed by zero
            // properties and zero children.
            const char name[] = { 'T', (char) 0xc0, (char) 0x80, 0 };
            out.write (name, sizeof (name));
            out.writeCompressedInt (0);
            out.writeCompressedInt (0);
        });
    EXPECT_FALSE (screens (badUtf8));

    juce::ValueTree deep ("Leaf");
    // 40 Node wrappers over a Leaf make 41 levels and are refused; 30 wrappers make 31 levels and
    // pass, so the depth limit lies between the two.
    for (int i = 0; i < 40; ++i)
    {
        juce::ValueTree parent ("Node");
        parent.appendChild (deep, nullptr);
        deep = parent;
    }
    EXPECT_FALSE (screens (encoded (deep)));

    juce::ValueTree shallow ("Leaf");
    for (int i = 0; i < 30; ++i)
    {
        juce::ValueTree parent ("Node");
        parent.appendChild (shallow, nullptr);
        shallow = parent;
    }
    EXPECT_TRUE (screens (encoded (shallow)));
}

TEST (StateScreener, DropsValuesThatAreNotFinite)
{
    juce::ValueTree params ("TorvexZun");
    const double values[] = { 1.0, std::numeric_limits<double>::infinity(), std::nan (""), -3.0 };
    for (int i = 0; i < 4; ++i)
    {
        juce::ValueTree p ("PARAM");
        p.setProperty ("id", "p" + juce::String (i), nullptr);
        p.setProperty ("value", values[i], nullptr);
        params.appendChild (p, nullptr);
    }
    // A non-finite property with a name other than value must be dropped as well.
    params.getChild (3).setProperty ("other", std::nan (""), nullptr);

    // withFiniteValues returns a copy in which each non-finite property of the children is
    // removed, while finite values, negatives included, are kept.
    const auto clean = statescreen::withFiniteValues (params);
    EXPECT_EQ ((double) clean.getChild (0)["value"], 1.0);
    EXPECT_FALSE (clean.getChild (1).hasProperty ("value"));
    EXPECT_FALSE (clean.getChild (2).hasProperty ("value"));
    EXPECT_EQ ((double) clean.getChild (3)["value"], -3.0);
    EXPECT_FALSE (clean.getChild (3).hasProperty ("other"));
    // The source is left as it was.
    EXPECT_TRUE (params.getChild (1).hasProperty ("value"));
}
