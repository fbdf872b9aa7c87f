/*
 * Decodes MP3 and M4A files through FFmpeg for JUCE's reader interface. createReaderFor builds an
 * FFmpegReader over the caller's stream. The reader's Demuxer feeds that stream to FFmpeg through
 * readFromStream and seekInStream. The reader takes its length from the container's duration (mov)
 * or from a full counting pass over the packets, then restarts the decoder. Reads then pull frames
 * with decodeNextFrame, which calls feedPacket for input and takeFrame to convert each frame to
 * float in `decoded`. nextSample and decodedOffset track the position, and a backwards read
 * reopens everything through start.
 */
#include "audio/FFmpegAudioFormat.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#if JUCE_LINUX
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace assist
{
namespace
{
    // Size of the av_malloc'd buffer handed to avio_alloc_context; close frees it through
    // io->buffer, not through the pointer open allocated.
    constexpr int ioBufferSize = 1 << 16;

    // AVIO read callback: a read that returns nothing or fails is reported as AVERROR_EOF, so
    // FFmpeg sees the end of data rather than a zero-length read.
    int readFromStream (void* opaque, uint8_t* buffer, int size)
    {
        const int n = static_cast<juce::InputStream*> (opaque)->read (buffer, size);
        return n > 0 ? n : AVERROR_EOF;
    }

    // AVIO seek callback. AVSEEK_SIZE asks for the total length and gets ENOSYS when the stream
    // cannot tell. The return value is the position the stream actually reached.
    int64_t seekInStream (void* opaque, int64_t offset, int whence)
    {
        auto& in = *static_cast<juce::InputStream*> (opaque);
        whence &= ~AVSEEK_FORCE;

        const auto length = in.getTotalLength();
        if (whence == AVSEEK_SIZE)
            return length >= 0 ? length : AVERROR (ENOSYS);

        // Offsets are made absolute: SEEK_END with offset -10 on a 1000-byte stream targets 990.
        // SEEK_END on a stream of unknown length falls through to EINVAL.
        juce::int64 target = offset;
        if (whence == SEEK_CUR)
            target += in.getPosition();
        else if (whence == SEEK_END && length >= 0)
            target += length;
        else if (whence != SEEK_SET)
            return AVERROR (EINVAL);

        // A negative target, or one the stream refuses, is reported as an I/O error, not clamped.
        if (target < 0 || !in.setPosition (target))
            return AVERROR (EIO);

        return in.getPosition();
    }

    // Assembles four bytes lowest first, so 0x10 0x00 0x00 0x00 gives 16; used for the two counts
    // in skip-samples side data.
    juce::uint32 littleEndian32 (const uint8_t* p) noexcept
    {
        return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) |
               ((juce::uint32) p[3] << 24);
    }

    // The container over an input stream, opened at the stream's start.
    struct Demuxer
    {
        AVIOContext* io = nullptr;
        AVFormatContext* format = nullptr;
        int streamIndex = -1;

        Demuxer() = default;
        Demuxer (const Demuxer&) = delete;
        Demuxer& operator= (const Demuxer&) = delete;
        ~Demuxer() { close(); }

        // Reopens from byte 0 each time. On any failure it returns false and leaves whatever was
        // allocated to close, which runs on the next open or in the destructor.
        bool open (juce::InputStream& in, const juce::String& nameHint)
        {
            close();

            if (!in.setPosition (0))
                return false;

            auto* buffer = static_cast<unsigned char*> (av_malloc (ioBufferSize));
            if (buffer == nullptr)
                return false;

            io = avio_alloc_context (buffer, ioBufferSize, 0, &in, readFromStream, nullptr, seekInStream);
            if (io == nullptr)
            {
                av_free (buffer);
                return false;
            }

            format = avformat_alloc_context();
            if (format == nullptr)
                return false;

            format->pb = io;
            // Only the containers that .mp3 and .m4a files come in.
            format->format_whitelist = av_strdup ("mp3,mov,aac");

            // The name hint stands as the URL while the bytes come through io. On failure FFmpeg
            // nulls `format`, so close then frees only io.
            if (avformat_open_input (&format, nameHint.toRawUTF8(), nullptr, nullptr) < 0)
                return false; // the context is freed on failure

            if (avformat_find_stream_info (format, nullptr) < 0)
                return false;

            // Picks the preferred audio stream; a negative result (no audio) makes open fail, and
            // stream() must not be called then.
            streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
            return streamIndex >= 0;
        }

        // Closing the format context does not release the caller-supplied io, so the buffer and
        // the context are freed here separately; calling close twice is harmless.
        void close()
        {
            if (format != nullptr)
                avformat_close_input (&format);

            if (io != nullptr)
            {
                av_freep (&io->buffer);
                avio_context_free (&io);
            }

            streamIndex = -1;
        }

        // Only valid after open returned true: format is non-null and streamIndex is non-negative.
        AVStream* stream() const noexcept { return format->streams[streamIndex]; }
    };

    // Sample i of channel ch of a decoded frame of any of FFmpeg's plain sample formats, as float.
    template <typename Sample>
    void convertChannel (const AVFrame& frame, int ch, bool planar, float scale, float offset, float* dest)
    {
        // Planar frames keep each channel in its own plane (step 1). Packed frames interleave
        // channels, so stereo channel 1, sample 3 sits at 1 + 3 * 2 = 7.
        const int channels = frame.ch_layout.nb_channels;
        const auto* src = reinterpret_cast<const Sample*> (planar ? frame.extended_data[ch] : frame.extended_data[0]);
        const int step = planar ? 1 : channels;
        const int first = planar ? 0 : ch;

        for (int i = 0; i < frame.nb_samples; ++i)
            dest[i] = ((float) src[first + i * step] - offset) * scale;
    }

    // Mapping to the packed format lets one test cover both layouts. Integer scales put full scale
    // near ±1: S16 -32768 gives -1.0, and U8 is offset by 128 so 0 gives -1.0 and 128 gives 0. Any
    // other format returns false, and takeFrame writes silence.
    bool convertFrame (const AVFrame& frame, int ch, float* dest)
    {
        const auto format = (AVSampleFormat) frame.format;
        const bool planar = av_sample_fmt_is_planar (format) != 0;

        // The formats a decoder may hand out; any other is refused.
        const auto packed = av_get_packed_sample_fmt (format);
        if (packed == AV_SAMPLE_FMT_FLT)
            convertChannel<float> (frame, ch, planar, 1.0f, 0.0f, dest);
        else if (packed == AV_SAMPLE_FMT_DBL)
            convertChannel<double> (frame, ch, planar, 1.0f, 0.0f, dest);
        else if (packed == AV_SAMPLE_FMT_S16)
            convertChannel<int16_t> (frame, ch, planar, 1.0f / 32768.0f, 0.0f, dest);
        else if (packed == AV_SAMPLE_FMT_S32)
            convertChannel<int32_t> (frame, ch, planar, 1.0f / 2147483648.0f, 0.0f, dest);
        else if (packed == AV_SAMPLE_FMT_U8)
            convertChannel<uint8_t> (frame, ch, planar, 1.0f / 128.0f, 128.0f, dest);
        else
            return false;
        return true;
    }

    class FFmpegReader final : public juce::AudioFormatReader
    {
    public:
        // On any failure `ready` stays false and createReaderFor discards the reader. Samples are
        // always 32-bit float, so readSamples writes floats through JUCE's int pointers.
        FFmpegReader (juce::InputStream* in, const juce::String& hint)
            : juce::AudioFormatReader (in, "MP3/M4A file")
            , nameHint (hint)
        {
            if (!start())
                return;

            const auto* stream = demuxer.stream();
            const auto* params = stream->codecpar;
            if (params->sample_rate <= 0 || params->ch_layout.nb_channels <= 0)
                return;

            sampleRate = params->sample_rate;
            numChannels = (unsigned int) params->ch_layout.nb_channels;
            bitsPerSample = 32;
            usesFloatingPointData = true;

            const juce::String container (demuxer.format->iformat->name);
            // Only the mov demuxer's duration is trusted. A duration of 10000 in time base 1/1000
            // at 44100 Hz rescales to 441000 samples.
            const bool containerKnowsLength =
                container.startsWith ("mov") && stream->duration != AV_NOPTS_VALUE && stream->duration >= 0;

            lengthFromContainer = containerKnowsLength;
            if (containerKnowsLength)
            {
                // The edit list's duration: priming and padding already excluded.
                lengthInSamples = av_rescale_q (stream->duration, stream->time_base, { 1, params->sample_rate });
            }
            else
            {
                // MP3 and ADTS headers only estimate the length (or can be wrong): count the packets.
                lengthInSamples = countSamples();
                // countSamples has read the demuxer to the end, so the decoder is reopened to
                // begin again at sample 0.
                if (!start())
                    return;
            }

            // Something that only looks like one of these containers has no frame to decode.
            ready = decodeNextFrame();
        }

        // stop frees the FFmpeg state; the JUCE base class still owns and deletes `input`.
        ~FFmpegReader() override { stop(); }

        bool isReady() const noexcept { return ready; }

        // JUCE's clearing helper zeroes the part of the request beyond lengthInSamples and
        // shortens numSamples to the part inside it. That is why the decode loop never runs past
        // the stated length.
        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                               startSampleInFile, numSamples, lengthInSamples);
            if (numSamples <= 0)
                return true;

            int done = 0;

            if (skipTo (startSampleInFile))
            {
                while (done < numSamples)
                {
                    // A consumed frame is replaced before copying; when no frame comes, the loop
                    // stops and the tail is zeroed below.
                    if (decodedOffset >= decodedCount && !decodeNextFrame())
                        break;

                    // With 1000 wanted, none done, and a 1152-sample frame read up to 500, n =
                    // 652; the next frame supplies the remaining 348.
                    const int n = std::min (numSamples - done, decodedCount - decodedOffset);

                    for (int ch = 0; ch < numDestChannels; ++ch)
                    {
                        auto* dest = reinterpret_cast<float*> (destChannels[ch]);
                        if (dest == nullptr)
                            continue;

                        dest += startOffsetInDestBuffer + done;
                        if (ch < (int) numChannels)
                            std::memcpy (dest, decoded.getReadPointer (ch, decodedOffset), sizeof (float) * (size_t) n);
                        else
                            std::memset (dest, 0, sizeof (float) * (size_t) n);
                    }

                    done += n;
                    decodedOffset += n;
                    nextSample += n;
                }
            }

            // The data ended early (or broke off): the rest is silence. Where the container states
            // the length (M4A), audio missing inside it is a read error; where the length was counted
            // from the packets (MP3), only a read that found nothing at all is.
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (destChannels[ch] != nullptr)
                    std::memset (destChannels[ch] + startOffsetInDestBuffer + done, 0,
                                 sizeof (float) * (size_t) (numSamples - done));

            // An M4A read succeeds only if it was filled completely; an MP3 read succeeds if it
            // produced at least one sample.
            return lengthFromContainer ? done == numSamples : done > 0;
        }

    private:
        // Always starts from scratch: stop resets nextSample to 0. A partial failure leaves
        // running false, so later decoding returns nothing.
        bool start()
        {
            stop();

            if (!demuxer.open (*input, nameHint))
                return false;

            const auto* stream = demuxer.stream();
            const AVCodec* decoder = avcodec_find_decoder (stream->codecpar->codec_id);
            if (decoder == nullptr)
                return false;

            codec = avcodec_alloc_context3 (decoder);
            packet = av_packet_alloc();
            frame = av_frame_alloc();
            if (codec == nullptr || packet == nullptr || frame == nullptr)
                return false;

            if (avcodec_parameters_to_context (codec, stream->codecpar) < 0)
                return false;

            // Gives the decoder the stream's time base for the packet timestamps it receives.
            codec->pkt_timebase = stream->time_base;

            if (avcodec_open2 (codec, decoder, nullptr) < 0)
                return false;

            running = true;
            return true;
        }

        // The FFmpeg free calls take the address of the pointer and null it, so stop is safe on
        // half-built or already stopped state.
        void stop()
        {
            avcodec_free_context (&codec);
            av_packet_free (&packet);
            av_frame_free (&frame);
            demuxer.close();

            running = inputEnded = packetPending = false;
            decodedCount = decodedOffset = 0;
            nextSample = 0;
        }

        // Demuxes the whole stream once: the sum of the packets' durations less what their
        // side data tells the decoder to drop (encoder delay at the start, padding at the end).
        juce::int64 countSamples()
        {
            // With 441000 ticks in time base 1/44100 and skip side data dropping 1105, the count
            // is 439895. Packets without a duration count as codec frame_size, and discarded
            // packets are ignored. The first four side-data bytes are the samples skipped at the
            // start, the next four those at the end.
            const auto* stream = demuxer.stream();
            const int rate = stream->codecpar->sample_rate;
            juce::int64 ticks = 0, untimed = 0, dropped = 0;

            while (av_read_frame (demuxer.format, packet) >= 0)
            {
                if (packet->stream_index == demuxer.streamIndex && (packet->flags & AV_PKT_FLAG_DISCARD) == 0)
                {
                    if (packet->duration > 0)
                        ticks += packet->duration;
                    else
                        untimed += std::max (stream->codecpar->frame_size, 0);

                    size_t size = 0;
                    if (const auto* side = av_packet_get_side_data (packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
                        side != nullptr && size >= 8)
                        dropped += (juce::int64) littleEndian32 (side) + (juce::int64) littleEndian32 (side + 4);
                }

                av_packet_unref (packet);
            }

            const auto total = av_rescale_q (ticks, stream->time_base, { 1, rate }) + untimed;
            return std::max ((juce::int64) 0, total - dropped);
        }

        // Backwards targets reopen the stream; forward targets decode and throw samples away. From
        // 0 to 3000 with 1152-sample frames, this consumes 1152 and 1152, then 696 of the third
        // frame.
        bool skipTo (juce::int64 target)
        {
            if (target < nextSample && !start())
                return false;

            if (!running)
                return false;

            while (nextSample < target)
            {
                if (decodedOffset >= decodedCount && !decodeNextFrame())
                    return false;

                const auto n = (int) std::min (target - nextSample, (juce::int64) (decodedCount - decodedOffset));
                decodedOffset += n;
                nextSample += n;
            }

            return true;
        }

        // Fills `decoded` with the next frame; false once the data is exhausted.
        bool decodeNextFrame()
        {
            if (!running)
                return false;

            int failures = 0;

            for (;;)
            {
                const int received = avcodec_receive_frame (codec, frame);

                if (received == 0)
                {
                    const bool converted = takeFrame();
                    av_frame_unref (frame);
                    if (converted)
                        return true;
                    continue;
                }

                // After the final flush nothing more will come; a decoder that keeps failing ends too.
                if (received == AVERROR_EOF || inputEnded)
                    break;
                if (received != AVERROR (EAGAIN) && ++failures > 64)
                    break;

                feedPacket();
            }

            running = false;
            return false;
        }

        // Resends a packet the decoder refused with EAGAIN before reading a new one. Packets of
        // other streams are dropped.
        void feedPacket()
        {
            if (!packetPending)
            {
                for (;;)
                {
                    if (av_read_frame (demuxer.format, packet) < 0)
                    {
                        // End of file or a read error: flush what the decoder holds.
                        avcodec_send_packet (codec, nullptr);
                        inputEnded = true;
                        return;
                    }

                    if (packet->stream_index == demuxer.streamIndex)
                        break;

                    av_packet_unref (packet);
                }
            }

            // A decoder that is full takes the packet after its frames have been collected.
            packetPending = avcodec_send_packet (codec, packet) == AVERROR (EAGAIN);
            // Once sent, or refused for any reason other than EAGAIN, the packet is released; a
            // rejected packet is simply lost.
            if (!packetPending)
                av_packet_unref (packet);
        }

        // Sizes `decoded` to the reader's channel count, reusing memory where it can. Channels the
        // frame lacks, or a sample format convertFrame refuses, come out silent; extra frame
        // channels are ignored.
        bool takeFrame()
        {
            const int n = frame->nb_samples;
            const int frameChannels = frame->ch_layout.nb_channels;
            if (n <= 0 || frameChannels <= 0)
                return false;

            decoded.setSize ((int) numChannels, n, false, false, true);

            for (int ch = 0; ch < (int) numChannels; ++ch)
            {
                auto* dest = decoded.getWritePointer (ch);
                if (ch >= frameChannels || !convertFrame (*frame, ch, dest))
                    std::memset (dest, 0, sizeof (float) * (size_t) n);
            }

            decodedCount = n;
            decodedOffset = 0;
            return true;
        }

        juce::String nameHint;
        Demuxer demuxer;
        AVCodecContext* codec = nullptr;
        AVPacket* packet = nullptr;
        AVFrame* frame = nullptr;

        juce::AudioBuffer<float> decoded;
        // decodedCount samples of `decoded` are valid; decodedOffset is the next one not yet
        // handed out.
        int decodedCount = 0, decodedOffset = 0;
        juce::int64 nextSample = 0; // file position of decoded[decodedOffset]
        // `running` holds from a successful start until decoding ends. `inputEnded` marks the
        // flush. `packetPending` keeps a packet the decoder refused. `lengthFromContainer` selects
        // the rule readSamples uses for errors.
        bool ready = false, running = false, inputEnded = false, packetPending = false, lengthFromContainer = false;
    };

    template <typename T, void (*release) (T**)> struct Releaser
    {
        void operator() (T* p) const noexcept { release (&p); }
    };

    void quietenFFmpeg()
    {
        // The plug-in logs nothing; a level someone else has set is left alone.
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level (AV_LOG_QUIET);
    }
} // namespace

// Lists the .mp3 and .m4a extensions and lowers FFmpeg's default logging once for each format
// object.
FFmpegAudioFormat::FFmpegAudioFormat()
    : juce::AudioFormat ("MP3/M4A file", juce::StringArray{ ".mp3", ".m4a" })
{
    quietenFFmpeg();
}

// Only file streams supply a name hint; other streams probe with an empty name.
juce::AudioFormatReader* FFmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    juce::String nameHint;
    if (auto* fileStream = dynamic_cast<juce::FileInputStream*> (sourceStream))
        nameHint = fileStream->getFile().getFileName();

    auto reader = std::make_unique<FFmpegReader> (sourceStream, nameHint);
    if (reader->isReady())
        return reader.release();

    // Clearing `input` stops the reader's base destructor from deleting a stream the caller keeps.
    if (!deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}
} // namespace assist
#endif
