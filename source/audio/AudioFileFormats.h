#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace assist
{
// Registers every format the assistant reads: WAV, AIFF, FLAC and Ogg Vorbis from JUCE, and MP3 and M4A.
// Where the platform has no system decoder (Linux), MP3 and M4A go through FFmpeg, which trims encoder
// delay and padding; JUCE's own MP3 reader is not used. JUCE's readers are held to the number of
// samples their file can hold, whatever its header says, and read no metadata chunks.
void registerAudioFormats (juce::AudioFormatManager& manager);

// A file whose data stops before its header says is read as far as its data goes: a reader from
// registerAudioFormats then holds that length, and names the length the header states (in sample
// frames) under this metadata key. statedLengthOf gives it, or -1 when the whole stated length is there.
inline constexpr const char* statedLengthKey = "TorvexZun.statedLength";
juce::int64 statedLengthOf (const juce::AudioFormatReader& reader);

#if JUCE_USE_FLAC
// Whether a FLAC stream, read from its position on, holds every sample its STREAMINFO states in whole
// frames, told from the frame headers and CRCs alone, without decoding. True when the frames from the
// first on follow each other in order, each with its header and CRC intact and the stream's format,
// and hold at least the stated number of samples: they decode to that many (zero bytes after the last
// frame change nothing). False whenever anything else is found (a file cut off, a damaged, missing or
// misplaced frame, a tag before or after the audio): then only decoding tells how much audio there is.
bool flacFramesHoldStatedLength (juce::InputStream& in);
#endif

} // namespace assist
