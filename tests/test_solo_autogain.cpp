// Band solo (audition) and AUTO GAIN (equal-loudness compare).
#include "EditorFixture.h"
#include "TestSignals.h"
#include "dsp/AutoGain.h"
#include "dsp/SoloMonitor.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>

using testsig::setParam;

namespace
{
constexpr double fs = 48000.0;

// Power spectrum of one channel, averaged over Hann-windowed 4096-point frames.
std::vector<double> powerSpectrum (const juce::AudioBuffer<float>& b, int channel, int from)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann, false);
    std::vector<double> sum (size / 2 + 1, 0.0);
    std::vector<float> frame (2 * size);
    for (int start = from; start + size <= b.getNumSamples(); start += size / 2)
    {
        std::fill (frame.begin(), frame.end(), 0.0f);
        std::copy (b.getReadPointer (channel, start), b.getReadPointer (channel, start) + size, frame.begin());
        window.multiplyWithWindowingTable (frame.data(), size);
        fft.performFrequencyOnlyForwardTransform (frame.data());
        for (size_t k = 0; k < sum.size(); ++k)
            sum[k] += (double) frame[k] * (double) frame[k];
    }
    return sum;
}

// The transfer of the output against the input in dB over a sixth of an octave around hz.
double transferDb (const std::vector<double>& in, const std::vector<double>& out, double hz)
{
    const double binHz = fs / 4096.0;
    const int lo = (int) std::floor (hz * std::pow (2.0, -1.0 / 12.0) / binHz);
    const int hi = (int) std::ceil (hz * std::pow (2.0, 1.0 / 12.0) / binHz);
    double pin = 0.0, pout = 0.0;
    for (int k = lo; k <= hi; ++k)
    {
        pin += in[(size_t) k];
        pout += out[(size_t) k];
    }
    return 10.0 * std::log10 (std::max (pout, 1.0e-30) / pin);
}

std::unique_ptr<TorvexZunProcessor> soloedProcessor (int type, float freq, float q, int mode, bool on)
{
    auto p = std::make_unique<TorvexZunProcessor>();
    setParam (*p, "b3_type", (float) type);
    setParam (*p, "b3_freq", freq);
    setParam (*p, "b3_q", q);
    setParam (*p, "b3_ms", (float) mode);
    setParam (*p, "b3_gain", 6.0f);
    setParam (*p, "b3_on", on ? 1.0f : 0.0f);
    setParam (*p, "b1_on", 1.0f); // another band at work, which solo leaves out
    setParam (*p, "b1_gain", 9.0f);
    p->prepareToPlay (fs, 512);
    p->setLatchedSolo (3);
    return p;
}
} // namespace

// For each shape, the soloed output of white noise is the band's region: unity at its centre (or in
// its pass band), falling away outside at the slopes SoloMonitor.h states (band-pass: 12 dB per
// octave on each side; low- and high-pass: Linkwitz-Riley, 24 dB per octave, -6 dB at the corner).
TEST (BandSolo, EachShapeIsHeardThroughItsRegion)
{
    struct Case
    {
        const char* name;
        params::BandType type;
        float freq, q;
        double centre;        // where the output equals the input
        double near, far;     // one and two octaves away, on the side that falls
        double atNear, atFar; // the largest transfer there, dB
        double slopeAtLeast;  // dB between near and far
    };
    const Case cases[] = {
        { "bell", params::BandType::Bell, 1000.0f, 2.0f, 1000.0, 2000.0, 4000.0, -10.0, -24.0, 10.0 },
        { "bell, low side", params::BandType::Bell, 1000.0f, 2.0f, 1000.0, 500.0, 250.0, -10.0, -24.0, 10.0 },
        { "notch", params::BandType::Notch, 2000.0f, 4.0f, 2000.0, 4000.0, 8000.0, -18.0, -33.0, 10.0 },
        // A Vowel band's region is its formants' centre, 600 Hz at size x1 (Q 1.414), width Q 0.7.
        { "vowel", params::BandType::Vowel, 1000.0f, 1.414f, 600.0, 2400.0, 4800.0, -10.0, -20.0, 8.0 },
        { "low shelf", params::BandType::LowShelf, 500.0f, 0.707f, 100.0, 1000.0, 2000.0, -20.0, -40.0, 18.0 },
        { "high pass", params::BandType::HighPass, 500.0f, 0.707f, 100.0, 1000.0, 2000.0, -20.0, -40.0, 18.0 },
        { "high shelf", params::BandType::HighShelf, 2000.0f, 0.707f, 10000.0, 1000.0, 500.0, -20.0, -40.0, 18.0 },
        { "low pass", params::BandType::LowPass, 2000.0f, 0.707f, 10000.0, 1000.0, 500.0, -20.0, -40.0, 18.0 },
    };

    const auto input = testsig::noise (2, 96000, 11, 0.25f);
    const auto inSpectrum = powerSpectrum (input, 0, 9600);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = soloedProcessor ((int) c.type, c.freq, c.q, 0, true);
        auto audio = input;
        testsig::render (*p, audio, 512);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto out = powerSpectrum (audio, ch, 9600);
            const auto in = ch == 0 ? inSpectrum : powerSpectrum (input, 1, 9600);
            EXPECT_NEAR (transferDb (in, out, c.centre), 0.0, 1.0);
            const double nearDb = transferDb (in, out, c.near), farDb = transferDb (in, out, c.far);
            EXPECT_LT (nearDb, c.atNear);
            EXPECT_LT (farDb, c.atFar);
            EXPECT_GT (nearDb - farDb, c.slopeAtLeast);
        }
    }
}

TEST (BandSolo, SlopesAreTheStatedOnes)
{
    // The designs themselves, far from the corner: 12 dB per octave for the band-pass skirts,
    // 24 dB per octave for the Linkwitz-Riley low- and high-passes, unity at centre and in band.
    // (Slopes are measured well below the Nyquist frequency, where the bilinear designs steepen.)
    const auto bp = solo::design (params::BandType::Bell, fs, 1000.0, 1.0);
    EXPECT_NEAR (eqmath::responseDb (bp, 1000.0, fs), 0.0, 1.0e-9);
    EXPECT_NEAR (eqmath::responseDb (bp, 8000.0, fs) - eqmath::responseDb (bp, 4000.0, fs), -12.0, 1.5);
    EXPECT_NEAR (eqmath::responseDb (bp, 1000.0 / 16.0, fs) - eqmath::responseDb (bp, 1000.0 / 8.0, fs), -12.0, 0.5);
    // The band's Q is the width between the -3 dB points: f0 (sqrt(1 + 1/4Q²) ± 1/2Q).
    const double half = std::sqrt (1.0 + 0.25) - 0.5;
    EXPECT_NEAR (eqmath::responseDb (bp, 1000.0 * half, fs), -3.01, 0.05);

    const auto lp = solo::design (params::BandType::LowShelf, fs, 500.0, 0.707);
    EXPECT_NEAR (eqmath::responseDb (lp, 20.0, fs), 0.0, 0.01);
    EXPECT_NEAR (eqmath::responseDb (lp, 500.0, fs), -6.02, 0.05);
    EXPECT_NEAR (eqmath::responseDb (lp, 4000.0, fs) - eqmath::responseDb (lp, 2000.0, fs), -24.0, 1.5);

    const auto hp = solo::design (params::BandType::LowPass, fs, 2000.0, 0.707);
    EXPECT_NEAR (eqmath::responseDb (hp, 20000.0, fs), 0.0, 0.05);
    EXPECT_NEAR (eqmath::responseDb (hp, 2000.0, fs), -6.02, 0.05);
    EXPECT_NEAR (eqmath::responseDb (hp, 125.0, fs) - eqmath::responseDb (hp, 250.0, fs), -24.0, 0.5);

    EXPECT_EQ (solo::regionOf (params::BandType::HighPass), solo::Region::lowPass);
    EXPECT_EQ (solo::regionOf (params::BandType::LowShelf), solo::Region::lowPass);
    EXPECT_EQ (solo::regionOf (params::BandType::HighShelf), solo::Region::highPass);
    EXPECT_EQ (solo::regionOf (params::BandType::LowPass), solo::Region::highPass);
    for (auto t : { params::BandType::Bell, params::BandType::Notch, params::BandType::Vowel })
        EXPECT_EQ (solo::regionOf (t), solo::Region::bandPass);
}

TEST (BandSolo, HearsTheBandsStereoMode)
{
    // A Mid band's solo hears no side; a Side band's solo hears no mid.
    auto mono = testsig::noise (1, 48000, 3, 0.25f);
    juce::AudioBuffer<float> sideOnly (2, 48000), midOnly (2, 48000);
    for (int i = 0; i < 48000; ++i)
    {
        const float v = mono.getSample (0, i);
        sideOnly.setSample (0, i, v);
        sideOnly.setSample (1, i, -v);
        midOnly.setSample (0, i, v);
        midOnly.setSample (1, i, v);
    }
    const auto rms = [] (const juce::AudioBuffer<float>& b) { return b.getRMSLevel (0, 9600, 38400); };

    for (auto [mode, silent, heard] : { std::tuple{ 1, &sideOnly, &midOnly }, std::tuple{ 2, &midOnly, &sideOnly } })
    {
        SCOPED_TRACE (mode);
        auto quiet = *silent;
        testsig::render (*soloedProcessor ((int) params::BandType::Bell, 1000.0f, 1.0f, mode, true), quiet, 512);
        EXPECT_LT (rms (quiet), 1.0e-4f);
        auto loud = *heard;
        testsig::render (*soloedProcessor ((int) params::BandType::Bell, 1000.0f, 1.0f, mode, true), loud, 512);
        EXPECT_GT (rms (loud), 0.02f);
    }
}

TEST (BandSolo, FadesLinearlyOverFiveMilliseconds)
{
    // The monitor alone: silence in, a constant 1 as the normal output, so the output is 1 - fade.
    RenderEngine::Values values;
    values.set (2, params::BandParam::type, params::rawValueOf (params::BandType::Bell));
    values.set (2, params::BandParam::freq, 1000.0f);
    values.set (2, params::BandParam::q, 1.0f);
    SoloMonitor monitor (values.inputs().band);
    monitor.prepare (fs, 512, 0.2);
    const float step = (float) (1.0 / (solo::fadeSeconds * fs)); // 1/240 at 48 kHz

    std::vector<float> out;
    std::vector<float> zeros (512, 0.0f);
    auto run = [&] (int blocks)
    {
        for (int k = 0; k < blocks; ++k)
        {
            std::vector<float> l (512, 1.0f), r (512, 1.0f);
            if (monitor.isActive())
            {
                monitor.listen (zeros.data(), zeros.data(), 512);
                monitor.mix (l.data(), r.data(), 512);
            }
            out.insert (out.end(), l.begin(), l.end());
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (l[(size_t) i], r[(size_t) i]);
        }
    };
    run (1);
    monitor.request (2);
    run (2);
    monitor.request (-1);
    run (2);

    ASSERT_EQ (out.size(), 5u * 512u);
    float largestStep = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
        largestStep = std::max (largestStep, std::abs (out[i] - out[i - 1]));
    EXPECT_LE (largestStep, step * 1.0001f);
    EXPECT_FLOAT_EQ (out[511], 1.0f);
    EXPECT_NEAR (out[512], 1.0f - step, 1.0e-6f);
    EXPECT_NEAR (out[512 + 239], 0.0f, 1.0e-5f); // all the way in after 240 samples (5 ms)
    EXPECT_EQ (out[512 + 300], 0.0f);
    EXPECT_NEAR (out[3 * 512 + 239], 1.0f, 1.0e-5f); // and out again
    EXPECT_EQ (out[4 * 512 + 10], 1.0f);
    EXPECT_FALSE (monitor.isActive());
}

TEST (BandSolo, TogglingDoesNotClick)
{
    // A 1 kHz tone, the soloed band far below it: the output goes from the tone to nearly nothing
    // and back, never faster than the tone moves by itself plus the fade's step.
    const auto input = testsig::sine (2, 48000, 1000.0, fs, 0.5f);
    auto p = soloedProcessor ((int) params::BandType::Bell, 100.0f, 1.0f, 0, true);
    p->setLatchedSolo (-1);
    auto audio = input;
    int block = 0;
    testsig::render (*p, audio, 480,
                     [&]
                     {
                         ++block;
                         if (block == 30)
                             p->setLatchedSolo (3);
                         if (block == 60)
                             p->setHeldSolo (5); // a held handle takes over: out of 3, into 5
                         if (block == 75)
                             p->clearSolo();
                     });
    const float toneStep = 0.5f * (float) (2.0 * juce::MathConstants<double>::pi * 1000.0 / fs) * 1.4f; // with the band
    const float fadeStep = 1.0f / (float) (solo::fadeSeconds * fs);
    float largest = 0.0f;
    for (int i = 1; i < audio.getNumSamples(); ++i)
        largest = std::max (largest, std::abs (audio.getSample (0, i) - audio.getSample (0, i - 1)));
    EXPECT_LE (largest, toneStep + 1.0f * fadeStep);
    // Soloed, the tone is gone; after, it is back.
    EXPECT_LT (audio.getMagnitude (0, 45 * 480, 480), 0.03f);
    EXPECT_GT (audio.getMagnitude (0, 90 * 480, 480), 0.45f);
}

TEST (BandSolo, OffLeavesTheAudioUntouched)
{
    // Never soloed, and soloed then cleared: both bit for bit as a processor that knows no solo.
    const auto input = testsig::noise (2, 24000, 8);
    auto reference = input;
    testsig::render (*soloedProcessor (2, 800.0f, 1.0f, 0, true), reference, 512);

    auto p = soloedProcessor (2, 800.0f, 1.0f, 0, true);
    p->clearSolo();
    auto audio = input;
    testsig::render (*p, audio, 512);
    // soloedProcessor solos from the start; the reference run shows what solo does.
    EXPECT_FALSE (testsig::identical (audio, reference));

    auto plain = std::make_unique<TorvexZunProcessor>();
    for (auto [id, v] : { std::pair{ "b3_type", 2.0f },
                          { "b3_freq", 800.0f },
                          { "b3_q", 1.0f },
                          { "b3_ms", 0.0f },
                          { "b3_gain", 6.0f },
                          { "b3_on", 1.0f },
                          { "b1_on", 1.0f },
                          { "b1_gain", 9.0f } })
        setParam (*plain, id, v);
    plain->prepareToPlay (fs, 512);
    auto expected = input;
    testsig::render (*plain, expected, 512);
    EXPECT_TRUE (testsig::identical (audio, expected));
}

TEST (BandSolo, IsNoParameterAndNotSaved)
{
    TorvexZunProcessor p;
    const auto before = testsig::savedState (p);
    p.setLatchedSolo (4);
    EXPECT_EQ (p.soloedBand(), 4);
    const auto during = testsig::savedState (p);
    EXPECT_EQ (before, during);
    EXPECT_EQ (p.findParameter ("solo"), nullptr);
    EXPECT_EQ (p.getParameters().size(), 61);

    // A/B swaps and restores leave it alone: it is the window's listening state, not a setting.
    p.toggleAB();
    EXPECT_EQ (p.soloedBand(), 4);
    testsig::loadState (p, before);
    EXPECT_EQ (p.soloedBand(), 4);
    p.setHeldSolo (6);
    EXPECT_EQ (p.soloedBand(), 6);
    p.setHeldSolo (-1);
    EXPECT_EQ (p.soloedBand(), 4);
}

TEST_F (EditorFixture, SoloIsClearedWhenTheEditorCloses)
{
    open();
    ui().graph.selectBand (3);
    ui().soloButton.triggerClick();
    testsig::drainMessages();
    EXPECT_TRUE (ui().soloButton.getToggleState());
    EXPECT_EQ (processor->soloedBand(), 3);

    editor.reset();
    EXPECT_EQ (processor->soloedBand(), -1);
    EXPECT_EQ (processor->latchedSolo(), -1);

    // A reopened window shows nothing soloed.
    open();
    ui().graph.selectBand (3);
    editor->timerCallback();
    EXPECT_FALSE (ui().soloButton.getToggleState());
}

TEST_F (EditorFixture, AltOrMiddlePressOnAHandleSolosWhileHeld)
{
    open();
    auto& graph = ui().graph;
    graph.setSize (1080, 540);
    for (const auto mods :
         { juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier),
           juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier) })
    {
        const auto pos = graph.handlePos (4);
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), pos, mods, 1.0f, 0.0f, 0.0f, 0.0f,
                                  0.0f, &graph, &graph, now, pos, now, 1, false);
        graph.mouseDown (e);
        EXPECT_EQ (processor->soloedBand(), 4);
        EXPECT_FALSE (processor->band (4).on()); // listening switches nothing on
        graph.mouseUp (e.withNewPosition (pos));
        EXPECT_EQ (processor->soloedBand(), -1);
    }
}

//==============================================================================
TEST (AutoGain, IsAnAppendedSwitchOffByDefault)
{
    TorvexZunProcessor p;
    const auto& all = p.getParameters();
    ASSERT_EQ (all.size(), 61);
    auto* r = dynamic_cast<juce::RangedAudioParameter*> (all[60]);
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->getParameterID(), "autogain");
    EXPECT_EQ (r->getName (100), "Auto Gain");
    EXPECT_EQ (r->getVersionHint(), 2);
    EXPECT_EQ (r->getValue(), 0.0f);
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (all[59])->getParameterID(), "power");
}

TEST (AutoGain, AStateFromBeforeLoadsWithItOff)
{
    // A state without the parameter's child, as the build before it saved.
    TorvexZunProcessor old;
    setParam (old, "b2_on", 1.0f);
    setParam (old, "b2_gain", 6.0f);
    auto tree = old.parameters().copyState();
    tree.removeChild (tree.getChildWithProperty ("id", "autogain"), nullptr);
    ASSERT_FALSE (tree.getChildWithProperty ("id", "autogain").isValid());
    juce::ValueTree root ("TZRoot");
    root.appendChild (tree, nullptr);

    TorvexZunProcessor p;
    setParam (p, "autogain", 1.0f);
    testsig::loadState (p, testsig::encodeTree (root));
    EXPECT_FALSE (p.autoGainOn());
    EXPECT_EQ (testsig::raw (p, "b2_gain"), 6.0f);
}

TEST (AutoGain, TheCorrectionOpposesTheCurve)
{
    autogain::Grid grid;
    grid.prepare (fs);
    autogain::Settings flat;
    EXPECT_EQ (autogain::correctionDb (flat, grid), 0.0);

    auto boost = flat;
    boost.bands[2] = { true, params::BandType::Bell, params::StereoMode::stereo, 1000.0f, 6.0f, 0.7f };
    const double boostDb = autogain::correctionDb (boost, grid);
    EXPECT_LT (boostDb, -1.5);
    EXPECT_GT (boostDb, -6.0);

    auto cut = boost;
    cut.bands[2].gain = -6.0f;
    EXPECT_GT (autogain::correctionDb (cut, grid), 1.0);

    // A whole-range gain is its own correction.
    auto tilt = flat;
    tilt.bands[1] = { true, params::BandType::LowShelf, params::StereoMode::stereo, 20000.0f, 5.0f, 0.707f };
    EXPECT_NEAR (autogain::correctionDb (tilt, grid), -5.0, 0.3);

    // Mix 0 % is the dry signal.
    boost.mix = 0.0f;
    EXPECT_EQ (autogain::correctionDb (boost, grid), 0.0);
    // A band on the side alone moves the loudness less than on both.
    boost.mix = 100.0f;
    boost.bands[2].mode = params::StereoMode::side;
    EXPECT_GT (autogain::correctionDb (boost, grid), boostDb / 3.0);
}

TEST (AutoGain, FollowsTheSettingsNeverTheMusic)
{
    // A boost with AUTO GAIN on: the output against the input keeps one ratio when the input level
    // jumps by 20 dB (nothing pumps), and the published correction is the editor's.
    TorvexZunProcessor p;
    setParam (p, "b2_on", 1.0f);
    setParam (p, "b2_gain", 8.0f);
    setParam (p, "b2_freq", 1000.0f);
    setParam (p, "autogain", 1.0f);
    p.prepareToPlay (fs, 512);

    auto quiet = testsig::noise (2, 48000, 5, 0.05f);
    auto loud = testsig::noise (2, 48000, 5, 0.5f);
    auto a = quiet, b = loud;
    testsig::render (p, a, 512);
    const float published = p.published().autoGainDb.load();
    testsig::render (p, b, 512);

    autogain::Grid grid;
    grid.prepare (fs);
    EXPECT_NEAR (published, autogain::correctionDb (p.autoGainSettings(), grid), 1.0e-4);
    EXPECT_LT (published, -2.0f);

    // Same noise, ten times the level: the output is ten times the other (the filters are linear).
    for (int i = 24000; i < 48000; i += 997)
        EXPECT_NEAR (b.getSample (0, i), 10.0f * a.getSample (0, i), 1.0e-4f);
}

TEST (AutoGain, ChangesRampSmoothly)
{
    // Switching a +12 dB shelf on with AUTO GAIN on: the correction arrives over the output's
    // 30 ms ramp, so a steady tone's level never jumps.
    TorvexZunProcessor p;
    setParam (p, "autogain", 1.0f);
    setParam (p, "b1_gain", 12.0f);
    p.prepareToPlay (fs, 480);
    auto audio = testsig::sine (2, 48000, 3000.0, fs, 0.25f); // above the shelf: only the correction moves it
    int block = 0;
    testsig::render (p, audio, 480,
                     [&]
                     {
                         if (++block == 20)
                             setParam (p, "b1_on", 1.0f);
                     });
    const float before = audio.getMagnitude (0, 10 * 480, 480);
    const float after = audio.getMagnitude (0, 90 * 480, 480);
    EXPECT_NEAR (before, 0.25f, 0.002f);
    EXPECT_NEAR (20.0f * std::log10 (after / before), p.published().autoGainDb.load(), 0.3f);
    EXPECT_LT (p.published().autoGainDb.load(), -1.0f);
    const float toneStep = 0.25f * (float) (2.0 * juce::MathConstants<double>::pi * 3000.0 / fs);
    for (int i = 20 * 480; i < 30 * 480; ++i)
        ASSERT_LE (std::abs (audio.getSample (0, i) - audio.getSample (0, i - 1)), toneStep * 1.05f) << i;
}

TEST_F (EditorFixture, TheEditorShowsTheCorrection)
{
    open();
    setParam (*processor, "b2_on", 1.0f);
    setParam (*processor, "b2_gain", 6.0f);
    editor->timerCallback();
    EXPECT_TRUE (ui().outKnob.note.isEmpty());
    ui().autoGainButton.triggerClick();
    testsig::drainMessages();
    EXPECT_TRUE (processor->autoGainOn());
    editor->timerCallback();
    autogain::Grid grid;
    grid.prepare (processor->currentSampleRate());
    EXPECT_EQ (ui().outKnob.note,
               "AUTO " + eqmath::decibelText (autogain::correctionDb (processor->autoGainSettings(), grid)));
    EXPECT_TRUE (ui().outKnob.note.startsWith ("AUTO -"));
}

TEST (AutoGain, StaysAsItIsAcrossABPresetsAndFits)
{
    // A compare tool, not a setting: A/B swaps and the reset that presets and fits start from keep it.
    TorvexZunProcessor p;
    setParam (p, "b2_on", 1.0f);
    p.toggleAB(); // A and B now hold the same, AUTO GAIN off in both
    setParam (p, "autogain", 1.0f);
    setParam (p, "b2_gain", 5.0f);
    p.toggleAB();
    EXPECT_TRUE (p.autoGainOn());
    EXPECT_EQ (testsig::raw (p, "b2_gain"), 0.0f);
    setParam (p, "autogain", 0.0f);
    p.toggleAB();
    EXPECT_FALSE (p.autoGainOn());
    EXPECT_EQ (testsig::raw (p, "b2_gain"), 5.0f);

    setParam (p, "autogain", 1.0f);
    p.resetParametersToDefaults();
    EXPECT_TRUE (p.autoGainOn());
    EXPECT_FALSE (p.band (2).on());
}
