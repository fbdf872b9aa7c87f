#include "plugin/StateScreener.h"

#include <algorithm>
#include <cmath>

namespace statescreen
{
namespace
{
    // JUCE trusts the counts inside a binary value tree: a corrupt block can ask it for gigabytes
    // or for billions of loop turns. This walks the same encoding first and accepts a block only
    // when every count and size fits in the bytes that are really there.
    class TreeBytesWalker
    {
    public:
        TreeBytesWalker (const void* d, int n)
            : data (static_cast<const juce::uint8*> (d))
            , size ((size_t) std::max (n, 0))
        {
        }

        bool isWellFormedTree() { return tree (0) && pos <= size; }

    private:
        static constexpr int maxDepth = 32;

        size_t remaining() const noexcept { return size - pos; }

        bool skip (size_t n) noexcept
        {
            if (n > remaining())
                return false;
            pos += n;
            return true;
        }

        // Type and property names. JUCE writes a name back by the length of what it decodes from it,
        // so a name that is not well-formed UTF-8 would be saved without its terminator, and the
        // saved state would not load again.
        bool string (bool mustBeNonEmpty)
        {
            const size_t start = pos;
            while (pos < size && data[pos] != 0)
                ++pos;
            if (pos >= size || !isWellFormedUtf8 (data + start, pos - start))
                return false;
            ++pos;
            return !mustBeNonEmpty || pos - start > 1;
        }

        static bool isWellFormedUtf8 (const juce::uint8* s, size_t n) noexcept
        {
            for (size_t i = 0; i < n;)
            {
                const auto c = s[i];
                if (c < 0x80)
                {
                    ++i;
                    continue;
                }

                const size_t extra = c >= 0xc2 && c <= 0xdf   ? 1
                                     : c >= 0xe0 && c <= 0xef ? 2
                                     : c >= 0xf0 && c <= 0xf4 ? 3
                                                              : 0;
                if (extra == 0 || n - i <= extra)
                    return false;
                for (size_t k = 1; k <= extra; ++k)
                    if ((s[i + k] & 0xc0) != 0x80)
                        return false;

                // No overlong forms, no surrogates, nothing above U+10FFFF.
                const auto c1 = s[i + 1];
                if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 > 0x9f) || (c == 0xf0 && c1 < 0x90) ||
                    (c == 0xf4 && c1 > 0x8f))
                    return false;
                i += extra + 1;
            }
            return true;
        }

        bool compressedInt (int& out)
        {
            if (remaining() < 1)
                return false;
            const auto sizeByte = data[pos++];
            out = 0;
            if (sizeByte == 0)
                return true;
            const int numBytes = sizeByte & 0x7f;
            if (numBytes > 4 || remaining() < (size_t) numBytes)
                return false;
            juce::uint32 v = 0;
            for (int i = 0; i < numBytes; ++i)
                v |= (juce::uint32) data[pos++] << (8 * i);
            // JUCE negates the magnitude as an int; no writer makes one that does not fit.
            if (v > 0x7fffffffu)
                return false;
            out = (sizeByte >> 7) != 0 ? -(int) v : (int) v;
            return true;
        }

        bool count (int& n)
        {
            // Every entry takes at least one byte, so no honest count exceeds what is left.
            return compressedInt (n) && n >= 0 && (size_t) n <= remaining();
        }

        bool value (int depth)
        {
            int numBytes = 0;
            if (!compressedInt (numBytes))
                return false;
            if (numBytes <= 0)
                return true;
            if ((size_t) numBytes > remaining() || depth > maxDepth)
                return false;

            // The markers of juce::var's stream format. Numbers are read at their own size whatever
            // the stated length; an array is read by its element count.
            const auto marker = data[pos++];
            switch (marker)
            {
                case 1: return skip (4); // int
                case 2:
                case 3: return true;                         // bool
                case 4: return skip (8);                     // double
                case 5: return skip ((size_t) numBytes - 1); // string
                case 6: return skip (8);                     // int64
                case 7:                                      // array
                {
                    int n = 0;
                    if (!count (n))
                        return false;
                    for (int i = 0; i < n; ++i)
                        if (!value (depth + 1))
                            return false;
                    return true;
                }
                default: return skip ((size_t) numBytes - 1); // binary, undefined, unknown
            }
        }

        bool tree (int depth)
        {
            if (depth > maxDepth || !string (true))
                return false;

            int numProps = 0;
            if (!count (numProps))
                return false;
            for (int i = 0; i < numProps; ++i)
                if (!string (true) || !value (depth + 1))
                    return false;

            int numChildren = 0;
            if (!count (numChildren))
                return false;
            for (int i = 0; i < numChildren; ++i)
                if (!tree (depth + 1))
                    return false;
            return true;
        }

        const juce::uint8* data;
        size_t size;
        size_t pos = 0;
    };

} // namespace

// A parameter value that is not a finite number is dropped, so the parameter falls back to its
// default instead of carrying NaN or infinity into the audio thread. Finite values outside a
// range are clamped by the parameters themselves.
juce::ValueTree withFiniteValues (const juce::ValueTree& source)
{
    auto tree = source.createCopy();
    const juce::Identifier valueProp{ "value" };

    for (auto child : tree)
    {
        // A NaN in any property is dropped as well: the parameter tree matches entries by their
        // "id" as text, and JUCE's conversion of NaN to text is undefined.
        for (int i = child.getNumProperties(); --i >= 0;)
        {
            const auto name = child.getPropertyName (i);
            if (const auto& v = child.getProperty (name); v.isDouble() && std::isnan ((double) v))
                child.removeProperty (name, nullptr);
        }

        if (!child.hasProperty (valueProp))
            continue;
        const auto& v = child.getProperty (valueProp);
        const bool numeric = v.isInt() || v.isInt64() || v.isDouble() || v.isBool() || v.isString();
        if (!numeric || !std::isfinite ((double) v))
            child.removeProperty (valueProp, nullptr);
    }
    return tree;
}

bool isWellFormedTree (const void* data, int sizeInBytes)
{
    return data != nullptr && sizeInBytes > 0 && TreeBytesWalker (data, sizeInBytes).isWellFormedTree();
}
} // namespace statescreen
