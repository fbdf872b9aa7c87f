// The plug-in state loader on saved states that were changed as value trees: values of every kind
// in every property, parameters missing, repeated or renamed, slots added, dropped or nested, types
// swapped. Byte-level changes to a saved state nearly always break its encoding, so most of them
// never get past the first check; this mutator keeps the encoding intact and changes the content.
#include "StateHarness.h"

#include <limits>
#include <random>
#include <vector>

// Shapes inputs for a libFuzzer target that loads plug-in states. When the processor accepts the
// input as a loadable state, LLVMFuzzerCustomMutator decodes it into a ValueTree, applies one to
// three random structural edits through mutateTree, and encodes the tree back. Inputs it does not
// accept, one in eight of those it does, and results larger than libFuzzer allows go to
// libFuzzer's own byte mutator instead. The edits draw identifiers, property names and values from
// the small generators below, which include out-of-range numbers, non-finite doubles, numeric
// strings, blobs and arrays. One mt19937 seeded from libFuzzer's seed makes every choice, so the
// same seed and input give the same mutation, while LLVMFuzzerTestOneInput hands every input to
// the shared state harness unchanged.
extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

namespace
{
using Rng = std::mt19937;

// Uniform integer in [0, n-1]. Every caller passes n of at least 1: node counts are checked first,
// and the node list always holds the root.
int pick (Rng& rng, int n)
{
    return std::uniform_int_distribution<int> (0, n - 1) (rng);
}

// Six equally likely draws: one gives a global identifier, one a band number outside the bands,
// one an empty identifier, and the remaining three a well-formed band identifier. A well-formed id
// is therefore the most common outcome, at one in two.
juce::String parameterId (Rng& rng)
{
    const auto anyBandParam = [&rng] { return (params::BandParam) pick (rng, params::numBandParams); };
    switch (pick (rng, 6))
    {
        case 0: return params::globalId ((params::Global) pick (rng, params::numGlobals));
        // Band numbers no band has, as a damaged state may hold.
        case 1: return "b" + juce::String (pick (rng, 12) - 2) + "_" + params::bandParamName (anyBandParam());
        case 2: return {};
        default: return params::bandId (pick (rng, params::numBands), anyBandParam());
    }
}

// Used by the value-changing edit one time in three, in place of "value", so the other property
// names get random values too.
juce::Identifier propertyName (Rng& rng)
{
    static const char* names[] = { "value", "id", "isB", "uiW", "uiH", "showPre", "showPost", "fitStrength", "x" };
    return names[pick (rng, (int) std::size (names))];
}

// Nine kinds of value, each equally likely. They cover typed numbers, booleans, large integers,
// strings that may or may not parse as numbers, zeroed blobs and arrays, so a loader that expects
// a float meets every other variant type.
juce::var anyValue (Rng& rng)
{
    using limits = std::numeric_limits<double>;
    // Table entries include zero of both signs, a subnormal (1e-310), the double limits, both
    // infinities, NaN, and values around the edges of plausible parameter ranges.
    static const double doubles[] = { 0.0,
                                      -0.0,
                                      1.0,
                                      -1.0,
                                      0.5,
                                      1e-310,
                                      1e30,
                                      -1e30,
                                      limits::max(),
                                      limits::lowest(),
                                      limits::infinity(),
                                      -limits::infinity(),
                                      limits::quiet_NaN(),
                                      20.0,
                                      20000.0,
                                      2.0,
                                      6.9999,
                                      7.0,
                                      100.0,
                                      -100.0 };
    static const char* strings[] = { "", "nan", "inf", "-inf", "1e400", "3", "0x10", "true", "b3_freq", "TZRoot" };

    switch (pick (rng, 9))
    {
        case 0: return doubles[pick (rng, (int) std::size (doubles))];
        case 1: return std::uniform_real_distribution<double> (-30000.0, 30000.0) (rng);
        case 2: return pick (rng, 2) == 0;
        case 3:
        {
            static const int ints[] = {
                0, 1, -1, 2, 7, 8, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()
            };
            return ints[pick (rng, (int) std::size (ints))];
        }
        // mt19937 yields 32-bit values, so after the shift the result reaches at most 2^52 - 2^20,
        // which a double still holds exactly.
        case 4: return (juce::int64) rng() << 20;
        case 5: return juce::String (strings[pick (rng, (int) std::size (strings))]);
        case 6: return juce::String (std::uniform_real_distribution<double> (-1e6, 1e6) (rng));
        case 7:
        {
            // The second argument zero-fills the block, so the blob holds 0 to 15 zero bytes.
            juce::MemoryBlock bytes ((size_t) pick (rng, 16), true);
            return bytes;
        }
        default:
        {
            juce::Array<juce::var> array;
            // Counts down from pick(rng, 4), so the array holds 0 to 3 entries and may be empty.
            for (int i = pick (rng, 4); --i >= 0;)
                array.add (doubles[pick (rng, (int) std::size (doubles))]);
            return array;
        }
    }
}

// Pre-order walk with the root first. The vector holds ValueTree handles that share the nodes, so
// an edit made through any entry changes the tree rooted at root.
void collect (const juce::ValueTree& tree, std::vector<juce::ValueTree>& nodes)
{
    nodes.push_back (tree);
    for (const auto& child : tree)
        collect (child, nodes);
}

// Picks two nodes uniformly, which may be the same node, and applies one of twelve edits; cases 0
// to 2 share one edit, so a value change has a weight of 3 in 12. Most edits change root in place
// through the shared handles. Case 8 on the root and case 9 build a new tree and return it
// instead.
juce::ValueTree mutateTree (juce::ValueTree root, Rng& rng)
{
    std::vector<juce::ValueTree> nodes;
    collect (root, nodes);
    // The list is never empty, because collect always pushes the root.
    auto node = nodes[(size_t) pick (rng, (int) nodes.size())];
    auto other = nodes[(size_t) pick (rng, (int) nodes.size())];

    switch (pick (rng, 12))
    {
        case 0:
        case 1:
        case 2:
        {
            // Most often: a parameter's value becomes something else.
            if (node.getNumChildren() > 0)
                node = node.getChild (pick (rng, node.getNumChildren()));
            node.setProperty (pick (rng, 3) == 0 ? propertyName (rng) : juce::Identifier ("value"), anyValue (rng),
                              nullptr);
            break;
        }
        // Overwrites the id, or adds one to a node that had none.
        case 3: node.setProperty ("id", parameterId (rng), nullptr); break;
        case 4:
            if (node.getNumProperties() > 0)
                node.removeProperty (node.getPropertyName (pick (rng, node.getNumProperties())), nullptr);
            break;
        case 5:
            if (node.getNumChildren() > 0)
                node.removeChild (pick (rng, node.getNumChildren()), nullptr);
            break;
        case 6:
            // The check uses the count taken before this edit, which keeps the tree from growing
            // without bound over repeated rounds. The insert index spans getNumChildren() + 1
            // positions, so the copy may also land at the end.
            if (node.getNumChildren() > 0 && nodes.size() < 400)
                node.addChild (node.getChild (pick (rng, node.getNumChildren())).createCopy(),
                               pick (rng, node.getNumChildren() + 1), nullptr);
            break;
        case 7:
            if (node.getNumChildren() > 1)
                node.moveChild (pick (rng, node.getNumChildren()), pick (rng, node.getNumChildren()), nullptr);
            break;
        case 8:
        {
            // A node of another type, with everything it held.
            static const char* types[] = { "TZRoot", "TorvexZun", "PARAM", "Other" };
            juce::ValueTree renamed (types[pick (rng, 4)]);
            // The new node gets copies of node's properties and children. The root has no parent
            // to hold the replacement, so a renamed root is returned as the new tree.
            renamed.copyPropertiesAndChildrenFrom (node, nullptr);
            if (node == root)
                return renamed;
            auto parent = node.getParent();
            // Every non-root node in the list was reached from the root, so it has a parent.
            // Looking up the index first lets the replacement take the same position among its
            // siblings.
            const int index = parent.indexOf (node);
            parent.removeChild (index, nullptr);
            parent.addChild (renamed, index, nullptr);
            break;
        }
        case 9:
            // A subtree becomes the whole state, or the whole state is wrapped as a slot.
            if (pick (rng, 2) == 0)
                return other.createCopy();
            else
            {
                juce::ValueTree wrapped ("TZRoot");
                // The wrapper's "isB" gets a random value of any kind.
                wrapped.setProperty ("isB", anyValue (rng), nullptr);
                wrapped.appendChild (root.createCopy(), nullptr);
                if (pick (rng, 2) == 0)
                    wrapped.appendChild (other.createCopy(), nullptr);
                return wrapped;
            }
        case 10:
            // Only runs when neither node is the other or an ancestor of it, and under the same
            // 400-node cap as the duplicate edit.
            if (nodes.size() < 400 && !other.isAChildOf (node) && other != node && !node.isAChildOf (other))
                node.appendChild (other.createCopy(), nullptr);
            break;
        default:
        {
            // A parameter entry of our own making.
            juce::ValueTree param ("PARAM");
            // A fresh entry with a random id and a random value, appended to whichever node was
            // picked, even a parameter entry.
            param.setProperty ("id", parameterId (rng), nullptr);
            param.setProperty ("value", anyValue (rng), nullptr);
            node.appendChild (param, nullptr);
            break;
        }
    }
    return root;
}
} // namespace

// Initialises JUCE once, before any input is run.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    tzfuzz::initialiseJuce();
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    // Every random choice in this call comes from this generator, so libFuzzer's seed reproduces
    // the mutation.
    Rng rng (seed);

    // Bytes that are not a state of ours get byte-level changes; some of those become states.
    if (pick (rng, 8) == 0 || !TorvexZunProcessor::isLoadableState (data, (int) size))
        return LLVMFuzzerMutate (data, size, maxSize);

    auto tree = juce::ValueTree::readFromData (data, size);
    // Runs 1 + pick(rng, 3) rounds, so between one and three edits. Each round re-collects the
    // nodes, because the previous round may have returned a different root.
    for (int i = 1 + pick (rng, 3); --i >= 0;)
        tree = mutateTree (tree, rng);

    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    // The encoded tree may grow past the buffer libFuzzer provides. data has not been written yet
    // at this point, so the byte mutator still gets the original input.
    if (out.getDataSize() > maxSize)
        return LLVMFuzzerMutate (data, size, maxSize);

    // The buffer is overwritten only after the size check, so the copy never exceeds maxSize.
    std::memcpy (data, out.getData(), out.getDataSize());
    return out.getDataSize();
}

// The mutator only decides which bytes arrive here; every input, mutated or not, goes through the
// same harness as the byte-level state fuzzer.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tzfuzz::runStateInput (data, size);
    return 0;
}
