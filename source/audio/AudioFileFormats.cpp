#include "audio/AudioFileFormats.h"
#include "audio/FFmpegAudioFormat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#if JUCE_USE_FLAC
#include <FLAC/stream_decoder.h>
#endif

namespace assist
{
namespace
{
    constexpr juce::int64 unknownSize32 = 0xffffffffLL;

    bool sameId (const char* a, const char* id)
    {
        return std::memcmp (a, id, 4) == 0;
    }

    // A stream that reads as its source, except for a few 4-byte patches: chunk ids that read as
    // "JUNK", a chunk that every reader skips, and sizes that are held to the file. The analyzer needs
    // none of a file's metadata, and JUCE's AIFF reader trusts what metadata chunks state: it allocates
    // INST and other chunks at their stated size (up to 4 GB).
    class PatchedStream final : public juce::InputStream
    {
    public:
        struct Patch
        {
            juce::int64 offset;
            char bytes[4];
        };

        PatchedStream (juce::InputStream* s, std::vector<Patch> p)
            : source (s)
            , patches (std::move (p))
        {
            std::sort (patches.begin(), patches.end(),
                       [] (const Patch& a, const Patch& b) { return a.offset < b.offset; });
        }

        ~PatchedStream() override
        {
            if (ownsSource)
                delete source;
        }

        void releaseSource() noexcept { ownsSource = false; }

        juce::int64 getTotalLength() override { return source->getTotalLength(); }
        bool isExhausted() override { return source->isExhausted(); }
        juce::int64 getPosition() override { return source->getPosition(); }
        bool setPosition (juce::int64 pos) override { return source->setPosition (pos); }

        int read (void* dest, int numBytes) override
        {
            const auto start = source->getPosition();
            const int got = source->read (dest, numBytes);
            auto* bytes = static_cast<char*> (dest);

            for (const auto& p : patches)
                for (int k = 0; k < 4; ++k)
                    if (p.offset + k >= start && p.offset + k < start + got)
                        bytes[p.offset + k - start] = p.bytes[k];
            return got;
        }

    private:
        juce::InputStream* source;
        bool ownsSource = true;
        std::vector<Patch> patches;
    };

    // A stream of a few header bytes held in memory followed by a window of a source stream: a WAV
    // file rebuilt from the source's format chunk and the bytes of its audio, nothing else.
    class SplicedStream final : public juce::InputStream
    {
    public:
        SplicedStream (juce::InputStream* s, juce::MemoryBlock h, juce::int64 start, juce::int64 length)
            : source (s)
            , head (std::move (h))
            , windowStart (start)
            , windowLength (length)
        {
        }

        ~SplicedStream() override
        {
            if (ownsSource)
                delete source;
        }

        void releaseSource() noexcept { ownsSource = false; }

        juce::int64 getTotalLength() override { return (juce::int64) head.getSize() + windowLength; }
        bool isExhausted() override { return position >= getTotalLength(); }
        juce::int64 getPosition() override { return position; }

        bool setPosition (juce::int64 pos) override
        {
            position = juce::jlimit ((juce::int64) 0, getTotalLength(), pos);
            return true;
        }

        int read (void* dest, int numBytes) override
        {
            auto* out = static_cast<char*> (dest);
            int done = 0;
            const auto headSize = (juce::int64) head.getSize();

            if (numBytes > 0 && position < headSize)
            {
                const int n = (int) std::min ((juce::int64) numBytes, headSize - position);
                std::memcpy (out, static_cast<const char*> (head.getData()) + position, (size_t) n);
                done += n;
                position += n;
            }

            const auto left = std::min ((juce::int64) (numBytes - done), getTotalLength() - position);
            if (left > 0 && source->setPosition (windowStart + position - headSize))
            {
                const int got = source->read (out + done, (int) left);
                if (got > 0)
                {
                    done += got;
                    position += got;
                }
            }
            return done;
        }

    private:
        juce::InputStream* source;
        bool ownsSource = true;
        juce::MemoryBlock head;
        juce::int64 windowStart, windowLength, position = 0;
    };

    // Where a WAV (RIFF or RF64) file's format chunk and audio are. Sizes are taken as the file
    // states them, from the ds64 chunk where an RF64 file says so, except that a data size of 0 or
    // 0xFFFFFFFF (a file written as a stream) runs to the end of the file, and no chunk reaches past
    // the end of the file. The walk stops at the audio: nothing inside it is read as a chunk.
    struct WavLayout
    {
        bool ok = false;
        juce::MemoryBlock fmt;
        juce::int64 dataStart = 0, dataSize = 0;
        juce::int64 statedDataSize = -1; // -1: the header states no size (runs to the end)
    };

    WavLayout wavLayoutOf (juce::InputStream& in)
    {
        WavLayout layout;
        const auto start = in.getPosition();
        const auto end = in.getTotalLength();

        char header[12];
        if (end < 0 || in.read (header, 12) != 12 || !sameId (header + 8, "WAVE"))
            return layout;
        const bool rf64 = sameId (header, "RF64");
        if (!rf64 && !sameId (header, "RIFF"))
            return layout;

        auto pos = start + 12;
        juce::int64 ds64DataSize = -1;
        std::vector<std::pair<juce::uint32, juce::int64>> ds64Table; // chunk id, size
        bool haveFmt = false;

        while (pos + 8 <= end && in.setPosition (pos) && in.read (header, 8) == 8)
        {
            const auto size32 = (juce::int64) (juce::uint32) juce::ByteOrder::littleEndianInt (header + 4);
            const auto available = end - (pos + 8);

            if (rf64 && sameId (header, "ds64") && pos == start + 12)
            {
                // riff size, data size, sample count (64 bits each), then a table of other chunks' sizes.
                if (size32 < 28 || available < 28)
                    return layout;
                in.readInt64();
                ds64DataSize = in.readInt64();
                in.readInt64();
                const auto entries = std::min ((juce::int64) (juce::uint32) in.readInt(), (juce::int64) 256);
                for (juce::int64 k = 0; k < entries && 28 + (k + 1) * 12 <= std::min (size32, available); ++k)
                {
                    const auto id = (juce::uint32) in.readInt();
                    ds64Table.emplace_back (id, in.readInt64());
                }
            }

            if (sameId (header, "data"))
            {
                auto stated = rf64 && size32 == unknownSize32 ? ds64DataSize : size32;
                if (stated <= 0 || (!rf64 && stated == unknownSize32))
                    stated = -1;
                layout.dataStart = pos + 8;
                layout.dataSize = stated < 0 ? available : std::min (stated, available);
                layout.statedDataSize = stated;
                layout.ok = haveFmt;
                break;
            }

            auto size = size32;
            if (rf64 && size32 == unknownSize32)
            {
                size = -1;
                for (const auto& [id, s] : ds64Table)
                    if (id == (juce::uint32) juce::ByteOrder::littleEndianInt (header))
                        size = s;
                if (size < 0)
                    break;
            }

            if (sameId (header, "fmt ") && !haveFmt)
            {
                // A reader needs at most the first 40 bytes; a damaged size is not copied.
                const auto keep = (int) std::min ({ size, available, (juce::int64) 64 });
                layout.fmt.setSize ((size_t) keep, true);
                if (in.read (layout.fmt.getData(), keep) != keep)
                    return layout;
                haveFmt = true;
            }

            if (size >= available)
                break; // the chunk runs to the end of the file, or past it
            pos += 8 + size + (size & 1);
        }
        // A format and no audio reachable: a file of no samples.
        layout.ok = haveFmt;
        return layout;
    }

    // The same audio as a canonical WAV: a RIFF (or, for 4 GB and more, RF64) header, the format
    // chunk and a data chunk of the size found.
    juce::MemoryBlock wavHeaderFor (const WavLayout& layout)
    {
        const bool rf64 = layout.dataSize > 0xffff0000LL;
        const auto fmtSize = (int) layout.fmt.getSize();
        const auto headSize = 12 + (rf64 ? 8 + 28 : 0) + 8 + fmtSize + (fmtSize & 1) + 8;
        const auto riffSize = headSize - 8 + layout.dataSize;

        juce::MemoryOutputStream out;
        out.write (rf64 ? "RF64" : "RIFF", 4);
        out.writeInt (rf64 ? -1 : (int) (juce::uint32) riffSize);
        out.write ("WAVE", 4);
        if (rf64)
        {
            out.write ("ds64", 4);
            out.writeInt (28);
            out.writeInt64 (riffSize);
            out.writeInt64 (layout.dataSize);
            out.writeInt64 (0);
            out.writeInt (0);
        }
        out.write ("fmt ", 4);
        out.writeInt (fmtSize);
        out.write (layout.fmt.getData(), (size_t) fmtSize);
        if ((fmtSize & 1) != 0)
            out.writeByte (0);
        out.write ("data", 4);
        out.writeInt (rf64 ? -1 : (int) (juce::uint32) layout.dataSize);
        return out.getMemoryBlock();
    }

    // The chunks of an AIFF file (a FORM), with their ids' offsets and their sizes.
    struct Chunk
    {
        juce::int64 offset, size;
        char id[4];
    };

    std::vector<Chunk> aiffChunksOf (juce::InputStream& in)
    {
        std::vector<Chunk> chunks;
        const auto start = in.getPosition();
        const auto end = in.getTotalLength();

        char header[8];
        for (auto pos = start + 12; pos + 8 <= end && in.setPosition (pos) && in.read (header, 8) == 8;)
        {
            const auto size = (juce::int64) (juce::uint32) juce::ByteOrder::bigEndianInt (header + 4);
            Chunk c{ pos, size, {} };
            std::memcpy (c.id, header, 4);
            chunks.push_back (c);

            // Audio that runs to the end (or past it) ends the walk: nothing in it is read as a chunk.
            if (sameId (header, "SSND") && (size == 0 || pos + 8 + size > end))
                break;
            pos += 8 + size + (size & 1);
        }

        in.setPosition (start);
        return chunks;
    }

#if JUCE_USE_FLAC
    // FLAC frames that decode from the start, in sample frames: where a file breaks off, fewer than
    // its STREAMINFO states.
    juce::int64 decodableFlacSamples (juce::InputStream& in)
    {
        struct Context
        {
            juce::InputStream* in;
            juce::int64 samples = 0;
        } context{ &in };

        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return -1;

        const auto read = [] (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
        {
            auto& c = *static_cast<Context*> (data);
            const int got = c.in->read (buffer, (int) std::min (*bytes, (size_t) 1 << 20));
            *bytes = (size_t) std::max (got, 0);
            return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        };
        const auto eof = [] (const FLAC__StreamDecoder*, void* data) -> FLAC__bool
        { return static_cast<Context*> (data)->in->isExhausted(); };
        const auto write =
            [] (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
        {
            static_cast<Context*> (data)->samples += (juce::int64) frame->header.blocksize;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        };
        const auto error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};

        juce::int64 result = -1;
        if (FLAC__stream_decoder_init_stream (decoder, read, nullptr, nullptr, nullptr, eof, write, nullptr, error,
                                              &context) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        {
            FLAC__stream_decoder_process_until_end_of_stream (decoder);
            result = context.samples;
        }
        FLAC__stream_decoder_delete (decoder);
        return result;
    }

    // CRC-16 of FLAC frames (polynomial 0x8005, most significant bit first, from 0), sixteen bytes a
    // step: a frame's bytes followed by the CRC stored after them give 0.
    struct FlacCrc16
    {
        using Tables = std::array<std::array<juce::uint16, 256>, 16>;

        static const Tables& tables()
        {
            static const Tables t = []
            {
                Tables made{};
                for (unsigned b = 0; b < 256; ++b)
                {
                    unsigned c = b << 8;
                    for (int bit = 0; bit < 8; ++bit)
                        c = (c & 0x8000) != 0 ? (c << 1) ^ 0x8005 : c << 1;
                    made[0][b] = (juce::uint16) c;
                }
                // made[k][b]: the CRC of the byte b followed by k zero bytes.
                for (size_t k = 1; k < made.size(); ++k)
                    for (unsigned b = 0; b < 256; ++b)
                        made[k][b] = (juce::uint16) ((made[k - 1][b] << 8) ^ made[0][made[k - 1][b] >> 8]);
                return made;
            }();
            return t;
        }

        static juce::uint16 update (juce::uint16 crc, const uint8_t* p, size_t n) noexcept
        {
            const auto& t = tables();
            for (; n >= 16; p += 16, n -= 16)
            {
                const unsigned x = crc ^ ((unsigned) p[0] << 8 | p[1]);
                crc = (juce::uint16) (t[15][x >> 8] ^ t[14][x & 0xff] ^ t[13][p[2]] ^ t[12][p[3]] ^ t[11][p[4]] ^
                                      t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^
                                      t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]]);
            }
            for (; n > 0; ++p, --n)
                crc = (juce::uint16) ((crc << 8) ^ t[0][(crc >> 8) ^ *p]);
            return crc;
        }
    };

    // CRC-8 of a FLAC frame header (polynomial 0x07, from 0).
    unsigned flacCrc8 (const uint8_t* p, size_t n) noexcept
    {
        unsigned crc = 0;
        for (size_t i = 0; i < n; ++i)
        {
            crc ^= p[i];
            for (int bit = 0; bit < 8; ++bit)
                crc = ((crc << 1) ^ ((crc & 0x80) != 0 ? 0x07u : 0u)) & 0xff;
        }
        return crc;
    }

    struct FlacStreamInfo
    {
        unsigned maxBlockSize = 0, sampleRate = 0, channels = 0, bits = 0;
        juce::int64 totalSamples = 0;
    };

    struct FlacFrameHeader
    {
        size_t length = 0; // in bytes, its CRC-8 included
        unsigned blockSize = 0;
        juce::int64 number = 0; // the frame's index (a fixed block size) or its first sample (variable)
        bool variable = false;
    };

    constexpr size_t longestFlacFrameHeader = 16;

    // The frame header in the n bytes at p, if it is one of this stream's: its fields in range, its
    // CRC-8 right, and its channels, sample size, rate and block size those STREAMINFO allows.
    std::optional<FlacFrameHeader> flacFrameHeaderAt (const uint8_t* p, size_t n, const FlacStreamInfo& info)
    {
        if (n < 6 || p[0] != 0xff || (p[1] & 0xfe) != 0xf8)
            return {};

        FlacFrameHeader h;
        h.variable = (p[1] & 1) != 0;
        const unsigned sizeCode = p[2] >> 4, rateCode = p[2] & 15, channelCode = p[3] >> 4, bitsCode = (p[3] >> 1) & 7;
        if (sizeCode == 0 || rateCode == 15 || channelCode > 10 || bitsCode == 3 || (p[3] & 1) != 0)
            return {};

        static constexpr unsigned bitsOf[] = { 0, 8, 12, 0, 16, 20, 24, 32 };
        if ((channelCode < 8 ? channelCode + 1 : 2) != info.channels ||
            (bitsCode != 0 && bitsOf[bitsCode] != info.bits))
            return {};

        // The number, coded as UTF-8 codes characters: up to 31 bits in six bytes, 36 in seven.
        size_t i = 4;
        const unsigned lead = p[i++];
        int ones = 0;
        while (ones < 8 && (lead & (0x80u >> ones)) != 0)
            ++ones;
        if (ones == 1 || ones == 8 || (!h.variable && ones == 7))
            return {};
        h.number = lead & (0x7fu >> ones);
        for (int k = 1; k < ones; ++k)
        {
            if (i >= n || (p[i] & 0xc0) != 0x80)
                return {};
            h.number = (h.number << 6) | (p[i++] & 0x3f);
        }

        if (sizeCode == 6 || sizeCode == 7)
        {
            const size_t extra = sizeCode == 6 ? 1 : 2;
            if (i + extra > n)
                return {};
            h.blockSize = (sizeCode == 6 ? p[i] : ((unsigned) p[i] << 8 | p[i + 1])) + 1;
            i += extra;
        }
        else
            h.blockSize = sizeCode == 1 ? 192 : sizeCode <= 5 ? 576u << (sizeCode - 2) : 256u << (sizeCode - 8);

        static constexpr unsigned rates[] = { 0,     88200, 176400, 192000, 8000,  16000,
                                              22050, 24000, 32000,  44100,  48000, 96000 };
        unsigned rate = info.sampleRate;
        if (rateCode >= 1 && rateCode <= 11)
            rate = rates[rateCode];
        else if (rateCode >= 12)
        {
            const size_t extra = rateCode == 12 ? 1 : 2;
            if (i + extra > n)
                return {};
            const unsigned v = rateCode == 12 ? p[i] : ((unsigned) p[i] << 8 | p[i + 1]);
            rate = rateCode == 12 ? v * 1000 : rateCode == 13 ? v : v * 10;
            i += extra;
        }
        if (rate != info.sampleRate || h.blockSize > info.maxBlockSize)
            return {};

        if (i >= n || flacCrc8 (p, i) != p[i])
            return {};
        h.length = i + 1;
        return h;
    }

    // A stream read forwards through a buffer, which lets go of the bytes before the last position
    // asked for. Positions count from where the stream stood.
    class ForwardWindow
    {
    public:
        explicit ForwardWindow (juce::InputStream& s)
            : in (s)
            , origin (s.getPosition())
        {
        }

        // The bytes from pos on: at least `want` of them, unless the stream ends first.
        std::pair<const uint8_t*, size_t> from (juce::int64 pos, size_t want)
        {
            jassert (pos >= base && want <= data.size());
            if (pos > base + (juce::int64) size)
            {
                size = 0;
                base = pos;
                ended = !in.setPosition (origin + pos);
            }

            auto offset = (size_t) (pos - base);
            if (size - offset < want && !ended)
            {
                std::memmove (data.data(), data.data() + offset, size - offset);
                size -= offset;
                base = pos;
                offset = 0;
                while (size < data.size() && !ended)
                {
                    const int got = in.read (data.data() + size, (int) (data.size() - size));
                    if (got > 0)
                        size += (size_t) got;
                    else
                        ended = true;
                }
            }
            return { data.data() + offset, size - offset };
        }

        // Nothing more comes from the stream: what the buffer holds is the rest.
        bool atEnd() const noexcept { return ended; }

    private:
        juce::InputStream& in;
        juce::int64 origin, base = 0;
        std::vector<uint8_t> data = std::vector<uint8_t> ((size_t) 1 << 20);
        size_t size = 0;
        bool ended = false;
    };

    juce::uint32 bigEndian24 (const uint8_t* p) noexcept
    {
        return (juce::uint32) p[0] << 16 | (juce::uint32) p[1] << 8 | p[2];
    }

    juce::uint32 bigEndian32 (const uint8_t* p) noexcept
    {
        return (juce::uint32) p[0] << 24 | bigEndian24 (p + 1);
    }
#endif

    void noteStatedLength (juce::AudioFormatReader& reader, juce::int64 stated)
    {
        if (stated > reader.lengthInSamples)
            reader.metadataValues.set (statedLengthKey, juce::String (stated));
    }

    // One of JUCE's readers, shown only what it needs to read the audio, and held to what the bytes
    // really hold. A WAV file is shown as its format chunk and its audio alone; an AIFF file with its
    // metadata chunks read as "JUNK". Uncompressed audio takes at least a byte per sample frame; no
    // compressed format we read packs more than a few thousand frames into a byte (FLAC's most compact
    // frames come closest, at about 5500). A header that states more is damaged, and believing it would
    // have the analyzer decode silence for hours. Where the data stops before the header says, the
    // reader ends there and states the header's length under statedLengthKey.
    template <typename Format> class CheckedFormat final : public Format
    {
    public:
        juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override
        {
            if (in == nullptr)
                return nullptr;

            const auto start = in->getPosition();
            const auto bytes = in->getTotalLength() - start;
            juce::InputStream* stream = in;
            PatchedStream* patched = nullptr;
            SplicedStream* spliced = nullptr;
            juce::int64 statedFrames = -1, statedBytes = -1, audioBytes = -1, decodableFrames = -1;

            constexpr bool isWav = std::is_same_v<Format, juce::WavAudioFormat>;
            constexpr bool isAiff = std::is_same_v<Format, juce::AiffAudioFormat>;
            if constexpr (isWav)
            {
                const auto layout = wavLayoutOf (*in);
                in->setPosition (start);
                if (!layout.ok)
                    return refuse (in, deleteStreamIfOpeningFails);

                // JUCE numbers a WAV file's channels past its named speakers from 128 in an enum
                // that ends at 255: more than 128 channels are refused.
                if (layout.fmt.getSize() >= 4 && (juce::uint16) juce::ByteOrder::littleEndianShort (
                                                     static_cast<const char*> (layout.fmt.getData()) + 2) > 128)
                    return refuse (in, deleteStreamIfOpeningFails);

                statedBytes = layout.statedDataSize;
                audioBytes = layout.dataSize;
                stream = spliced = new SplicedStream (in, wavHeaderFor (layout), layout.dataStart, layout.dataSize);
            }
            else if constexpr (isAiff)
            {
                std::vector<PatchedStream::Patch> patches;
                for (const auto& c : aiffChunksOf (*in))
                {
                    if (sameId (c.id, "COMM") && c.size >= 6 && in->setPosition (c.offset + 10))
                        statedFrames = (juce::int64) (juce::uint32) in->readIntBigEndian();

                    if (sameId (c.id, "SSND"))
                    {
                        // A size of 0 or one past the end of the file: the audio runs to the end.
                        const auto held = std::min (in->getTotalLength() - (c.offset + 8), (juce::int64) 0xfffffff0LL);
                        if (c.size == 0 || c.size > held)
                        {
                            PatchedStream::Patch p{ c.offset + 4, {} };
                            const auto size = (juce::uint32) std::max (held, (juce::int64) 0);
                            p.bytes[0] = (char) (size >> 24);
                            p.bytes[1] = (char) (size >> 16);
                            p.bytes[2] = (char) (size >> 8);
                            p.bytes[3] = (char) size;
                            patches.push_back (p);
                        }
                    }
                    else if (!sameId (c.id, "COMM"))
                        patches.push_back ({ c.offset, { 'J', 'U', 'N', 'K' } });
                }

                in->setPosition (start);
                stream = patched = new PatchedStream (in, std::move (patches));
            }
#if JUCE_USE_FLAC
            else if constexpr (std::is_same_v<Format, juce::FlacAudioFormat>)
            {
                // A whole file is decoded once, by the analysis; only one whose frames fall short is
                // decoded here first, to find where its audio ends. (Where STREAMINFO states no length,
                // JUCE's reader counts the frames by decoding them, and the frames hold that count.)
                if (!flacFramesHoldStatedLength (*in))
                {
                    in->setPosition (start);
                    decodableFrames = decodableFlacSamples (*in);
                }
                in->setPosition (start);
            }
#endif

            std::unique_ptr<juce::AudioFormatReader> reader (Format::createReaderFor (stream, false));
            auto releaseWrapper = [&]
            {
                if (patched != nullptr)
                    patched->releaseSource();
                if (spliced != nullptr)
                    spliced->releaseSource();
            };

            if (reader == nullptr)
            {
                releaseWrapper();
                delete patched;
                delete spliced;
                return refuse (in, deleteStreamIfOpeningFails);
            }

            // JUCE's PCM readers convert 8, 16, 24 and 32-bit samples through a buffer of 5760 bytes,
            // taking as many whole frames as fit; with a frame larger than that (absurd bit depths
            // or thousands of channels) they take none, and loop for ever.
            const auto bits = reader->bitsPerSample;
            if (!this->isCompressed() &&
                (reader->numChannels > 128 || (bits != 8 && bits != 16 && bits != 24 && bits != 32)))
            {
                if (stream != in)
                    releaseWrapper();
                else
                    reader->input = nullptr;
                reader.reset();
                return refuse (in, deleteStreamIfOpeningFails);
            }

            if (bytes >= 0)
                reader->lengthInSamples = std::min (reader->lengthInSamples, bytes * (this->isCompressed() ? 8192 : 1));

            if constexpr (isWav)
            {
                const auto frameBytes = (juce::int64) reader->numChannels * (juce::int64) (bits / 8);
                if (statedBytes > audioBytes && frameBytes > 0)
                    noteStatedLength (*reader, statedBytes / frameBytes);
            }
            else if constexpr (isAiff)
            {
                noteStatedLength (*reader, statedFrames);
            }
            else if (decodableFrames >= 0 && decodableFrames < reader->lengthInSamples)
            {
                // A FLAC file that breaks off ends with its last whole frame.
                const auto stated = reader->lengthInSamples;
                reader->lengthInSamples = decodableFrames;
                noteStatedLength (*reader, stated);
            }
            return reader.release();
        }

    private:
        static juce::AudioFormatReader* refuse (juce::InputStream* in, bool deleteStream)
        {
            if (deleteStream)
                delete in;
            return nullptr;
        }
    };
} // namespace

void registerAudioFormats (juce::AudioFormatManager& manager)
{
#if JUCE_LINUX
    manager.registerFormat (new FFmpegAudioFormat(), false);
#endif
    // What registerBasicFormats() registers, without JUCE's own MP3 decoder: it overruns its
    // buffers on damaged files, and MP3 has a system decoder (FFmpeg here) on every platform.
    manager.registerFormat (new CheckedFormat<juce::WavAudioFormat>(), true);
    manager.registerFormat (new CheckedFormat<juce::AiffAudioFormat>(), false);
#if JUCE_USE_FLAC
    manager.registerFormat (new CheckedFormat<juce::FlacAudioFormat>(), false);
#endif
#if JUCE_USE_OGGVORBIS
    manager.registerFormat (new CheckedFormat<juce::OggVorbisAudioFormat>(), false);
#endif
#if JUCE_MAC || JUCE_IOS
    manager.registerFormat (new juce::CoreAudioFormat(), false);
#endif
}

juce::int64 statedLengthOf (const juce::AudioFormatReader& reader)
{
    const auto text = reader.metadataValues.getValue (statedLengthKey, {});
    return text.isEmpty() ? -1 : text.getLargeIntValue();
}

#if JUCE_USE_FLAC
bool flacFramesHoldStatedLength (juce::InputStream& in)
{
    ForwardWindow window (in);

    // "fLaC", then STREAMINFO, then the other metadata blocks, skipped.
    const auto [head, headBytes] = window.from (0, 42);
    if (headBytes < 42 || std::memcmp (head, "fLaC", 4) != 0 || (head[4] & 0x7f) != 0 || bigEndian24 (head + 5) != 34)
        return false;

    const auto* si = head + 8;
    FlacStreamInfo info;
    info.maxBlockSize = (unsigned) si[2] << 8 | si[3];
    info.sampleRate = (unsigned) si[10] << 12 | (unsigned) si[11] << 4 | (unsigned) si[12] >> 4;
    info.channels = ((si[12] >> 1) & 7u) + 1;
    info.bits = (((si[12] & 1u) << 4) | (unsigned) si[13] >> 4) + 1;
    info.totalSamples = (juce::int64) (si[13] & 15) << 32 | (juce::int64) bigEndian32 (si + 14);
    if (info.sampleRate == 0 || info.maxBlockSize < 16)
        return false;

    bool lastBlock = (head[4] & 0x80) != 0;
    juce::int64 pos = 42;
    while (!lastBlock)
    {
        const auto [block, bytes] = window.from (pos, 4);
        const unsigned type = bytes >= 4 ? block[0] & 0x7fu : 0;
        if (type == 0 || type > 6) // a second STREAMINFO, a reserved type, or the end of the data
            return false;
        lastBlock = (block[0] & 0x80) != 0;
        pos += 4 + (juce::int64) bigEndian24 (block + 1);
    }

    // The frames, each found whole: its header, then the first point where a header of the stream
    // follows (or the data ends) and the bytes since its header carry their own CRC-16.
    juce::int64 samples = 0, frames = 0;
    unsigned fixedBlockSize = 0, previousBlockSize = 0;
    bool variable = false;

    while (samples < info.totalSamples)
    {
        const auto [p, n] = window.from (pos, longestFlacFrameHeader);
        const auto header = flacFrameHeaderAt (p, n, info);
        if (!header.has_value())
            return false;

        if (frames == 0)
        {
            variable = header->variable;
            fixedBlockSize = header->blockSize;
        }
        // In order: a fixed block size numbers the frames, and only the last may be shorter; a
        // variable one gives each frame's first sample.
        if (header->variable != variable || header->number != (variable ? samples : frames) ||
            (!variable && frames > 0 && previousBlockSize != fixedBlockSize))
            return false;

        auto crc = FlacCrc16::update (0, p, header->length);
        const auto earliestEnd = pos + (juce::int64) (header->length + info.channels + 2);
        auto scan = pos + (juce::int64) header->length;

        for (bool found = false; !found;)
        {
            const auto [q, m] = window.from (scan, longestFlacFrameHeader + 1);
            if (m == 0)
                return crc == 0 && scan >= earliestEnd && samples + header->blockSize >= info.totalSamples;

            // Every byte but the last few, which are kept to read a header that starts among them. The
            // CRC runs over long stretches: it is brought up to a point only where a header starts.
            const size_t usable = window.atEnd() ? m : m - longestFlacFrameHeader;
            size_t i = 0, counted = 0;
            while (i < usable)
            {
                const auto* sync = static_cast<const uint8_t*> (std::memchr (q + i, 0xff, usable - i));
                if (sync == nullptr)
                {
                    i = usable;
                    break;
                }
                const auto k = (size_t) (sync - q);
                i = k + 1;
                if (k + 1 < m && (q[k + 1] & 0xfe) == 0xf8 && scan + (juce::int64) k >= earliestEnd)
                    if (const auto next = flacFrameHeaderAt (sync, m - k, info);
                        next.has_value() && next->variable == variable)
                    {
                        crc = FlacCrc16::update (crc, q + counted, k - counted);
                        counted = k;
                        if (crc == 0)
                        {
                            i = k;
                            found = true;
                            break;
                        }
                    }
            }
            crc = FlacCrc16::update (crc, q + counted, i - counted);
            scan += (juce::int64) i;
        }

        samples += header->blockSize;
        previousBlockSize = header->blockSize;
        ++frames;
        pos = scan;
    }
    return true;
}
#endif
} // namespace assist
