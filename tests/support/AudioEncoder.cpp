/*
 * Encodes a float buffer to .mp3 or .m4a through FFmpeg's libraries on Linux, and reports failure
 * elsewhere. Each FFmpeg object is held by a unique_ptr whose deleter is the matching FFmpeg
 * release function, so every early return frees what was made. The steps keep FFmpeg's order: open
 * the codec, add the stream, open the file, write the header, feed frames and drain packets, flush
 * with a null frame, then write the trailer.
 */
#include "AudioEncoder.h"

#if JUCE_LINUX
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

namespace testsig
{
namespace
{
    // FFmpeg's release functions take a pointer to the pointer; this passes the address of the
    // deleter's own copy.
    template <typename T, void (*release) (T**)> struct Releaser
    {
        void operator() (T* p) const noexcept { release (&p); }
    };

    // The file opened by avio_open is closed before the context is freed; a null context is left
    // alone.
    void closeOutput (AVFormatContext** context)
    {
        if (*context == nullptr)
            return;
        avio_closep (&(*context)->pb);
        avformat_free_context (*context);
        *context = nullptr;
    }

    // Only FFmpeg's default level is changed, so a level set elsewhere is kept.
    void quietenFFmpeg()
    {
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level (AV_LOG_QUIET);
    }
} // namespace

bool encodeAudioFile (const juce::File& dest, const juce::AudioBuffer<float>& audio, double sampleRate, int bitRate)
{
    const bool m4a = dest.hasFileExtension ("m4a");
    if ((!m4a && !dest.hasFileExtension ("mp3")) || audio.getNumChannels() <= 0 || sampleRate <= 0.0)
        return false;

    quietenFFmpeg();
    // Rounded to whole hertz, e.g. 44100.4 becomes 44100, because rates and time bases are
    // integers.
    const int rate = juce::roundToInt (sampleRate);
    const int channels = audio.getNumChannels();
    const AVCodec* encoder = avcodec_find_encoder (m4a ? AV_CODEC_ID_AAC : AV_CODEC_ID_MP3);
    if (encoder == nullptr)
        return false;

    std::unique_ptr<AVCodecContext, Releaser<AVCodecContext, avcodec_free_context>> codec (
        avcodec_alloc_context3 (encoder));
    std::unique_ptr<AVFrame, Releaser<AVFrame, av_frame_free>> frame (av_frame_alloc());
    std::unique_ptr<AVPacket, Releaser<AVPacket, av_packet_free>> packet (av_packet_alloc());
    if (codec == nullptr || frame == nullptr || packet == nullptr)
        return false;

    AVFormatContext* rawOutput = nullptr;
    if (avformat_alloc_output_context2 (&rawOutput, nullptr, m4a ? "ipod" : "mp3", dest.getFullPathName().toRawUTF8()) <
        0)
        return false;
    std::unique_ptr<AVFormatContext, Releaser<AVFormatContext, closeOutput>> output (rawOutput);

    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = rate;
    codec->bit_rate = bitRate;
    // One tick per sample, so a frame's pts is its sample offset.
    codec->time_base = { 1, rate };
    av_channel_layout_default (&codec->ch_layout, channels);
    if ((output->oformat->flags & AVFMT_GLOBALHEADER) != 0)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    if (avcodec_open2 (codec.get(), encoder, nullptr) < 0)
        return false;

    AVStream* stream = avformat_new_stream (output.get(), nullptr);
    if (stream == nullptr || avcodec_parameters_from_context (stream->codecpar, codec.get()) < 0)
        return false;
    stream->time_base = { 1, rate };

    if (avio_open (&output->pb, dest.getFullPathName().toRawUTF8(), AVIO_FLAG_WRITE) < 0)
        return false;

    AVDictionary* options = nullptr;
    if (m4a)
    {
        // A movie timescale of the sample rate makes the edit list exact to the sample; the index goes first.
        av_dict_set_int (&options, "movie_timescale", rate, 0);
        av_dict_set (&options, "movflags", "+faststart", 0);
    }
    const int headerWritten = avformat_write_header (output.get(), &options);
    av_dict_free (&options);
    if (headerWritten < 0)
        return false;

    // Writes each ready packet in the stream's time base. EAGAIN (wants more input) and EOF
    // (flushed) end the loop as success; any other code counts as failure.
    auto writePackets = [&]
    {
        int got = 0;
        while ((got = avcodec_receive_packet (codec.get(), packet.get())) == 0)
        {
            av_packet_rescale_ts (packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame (output.get(), packet.get()) < 0)
                return false;
        }
        return got == AVERROR (EAGAIN) || got == AVERROR_EOF;
    };

    const int frameSize = codec->frame_size > 0 ? codec->frame_size : 1024;
    const int total = audio.getNumSamples();

    // Example: 2500 samples with frames of 1024 go as 1024, 1024 and 452, with pts 0, 1024 and
    // 2048.
    for (int pos = 0; pos < total; pos += frameSize)
    {
        const int n = std::min (frameSize, total - pos);
        frame->nb_samples = n;
        frame->format = codec->sample_fmt;
        frame->sample_rate = rate;
        frame->pts = pos;
        // The layout and buffers are set again on each pass because av_frame_unref below clears
        // them.
        if (av_channel_layout_copy (&frame->ch_layout, &codec->ch_layout) < 0 ||
            av_frame_get_buffer (frame.get(), 0) < 0)
            return false;

        for (int ch = 0; ch < channels; ++ch)
            std::memcpy (frame->extended_data[ch], audio.getReadPointer (ch, pos), sizeof (float) * (size_t) n);

        const bool sent = avcodec_send_frame (codec.get(), frame.get()) >= 0;
        av_frame_unref (frame.get());
        if (!sent || !writePackets())
            return false;
    }

    // A null frame starts draining, and writePackets then collects the delayed packets until EOF.
    if (avcodec_send_frame (codec.get(), nullptr) < 0 || !writePackets())
        return false;

    return av_write_trailer (output.get()) >= 0;
}
} // namespace testsig
#else
namespace testsig
{
// Without FFmpeg every call fails.
bool encodeAudioFile (const juce::File&, const juce::AudioBuffer<float>&, double, int)
{
    return false;
}
} // namespace testsig
#endif
