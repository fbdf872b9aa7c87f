#pragma once

#include "assist/SetupGenerator.h"

// Matching a track to a reference song: the assistant's fit when the user has given it a record
// to sound like. Pure functions, usable from any thread.
namespace assist
{
// What is kept of a reference: its long-term level per analysis band and its file name.
struct Reference
{
    juce::String name;
    SpectrumFit::Bands level{}; // L of each analysis band, dB
    bool valid = false;
    // Where the reference's content ends (its band limit, or just below half its rate) when that is
    // inside the analysed range; 0 for a full-band reference. Nothing above it is compared.
    double limitHz = 0.0;
};

// Largest and smallest band level a kept reference may hold; anything outside is a broken one.
constexpr double referenceLevelFloor = -300.0;
constexpr double referenceLevelCeiling = 300.0;
constexpr int referenceNameMaxLength = 512;
// A reference's limit lies between these (at or above the top it is full band, stored as 0).
constexpr double referenceLowestLimitHz = 1000.0;
constexpr double referenceFullBandHz = 19000.0;

Reference makeReference (const AssistSnapshot& snapshot, const juce::String& name);

// True for a reference whose name, levels and limit could have come from makeReference.
bool isPlausibleReference (const Reference& reference) noexcept;

// Several references as one: each brought to the same K-weighted loudness (over the range all of
// them contain), then their levels averaged in dB; the limit is the lowest of theirs. Named
// "N songs"; a single valid reference is returned as it is, none gives an invalid one.
Reference combineReferences (const std::vector<Reference>& references);

// Bands 0..7 fitted jointly so that the track's smoothed spectrum moves toward the reference's,
// with the output gain keeping the track's loudness. The two are compared only below both songs'
// band limits. Nothing is boosted where the track has nothing: above its band limit, and in bands
// whose energy (level plus width) is more than 50 dB under its loudest band's. The result's note
// names a limit that was found. Fails, like generate, on fewer than 20 frames.
Result match (const AssistSnapshot& track, const Reference& reference, int strength);

// The assistant's fit: the match when a reference is valid, otherwise the tilt fit of generate.
Result fitTrack (const AssistSnapshot& track, const Reference& reference, int strength);

// Response in dB of the bands a result switches on (the output gain left out).
double setupResponseDb (const Result& result, double hz, double sampleRate);

// Change in K-weighted level, in dB, that a result's bands (without the output gain) make to a track.
double loudnessChangeDb (const AssistSnapshot& track, const Result& result);

// How far a track's smoothed spectrum is from the reference's, dB RMS over the bands from 40 Hz to
// 16 kHz where both are present, levels normalised; with a setup, as the track would be through it.
double distanceToReferenceDb (const AssistSnapshot& track, const Reference& reference, const Result* setup = nullptr);
} // namespace assist
