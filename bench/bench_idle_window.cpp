// What an open window costs before the plug-in does anything: an empty JUCE window of the
// Standalone's size that paints once, and audio passed straight from input to output through the
// ALSA device that scripts/editor-cpu.sh gives the Standalone, at 48 kHz with 512 samples. That
// script runs it beside the Standalone and measures it the same way; it runs until it is killed.
//   bench_idle_window [ALSA device name, as JUCE lists it; the default device without one]
#include "XErrors.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
struct PassThrough : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
            {
                if (ch < numInputs && inputs[ch] != nullptr)
                    juce::FloatVectorOperations::copy (outputs[ch], inputs[ch], numSamples);
                else
                    juce::FloatVectorOperations::clear (outputs[ch], numSamples);
            }
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

struct Blank : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    testsig::ignoreXErrorsLikeAHost();

    juce::AudioDeviceManager devices;
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "ALSA");
    setup.setAttribute ("audioOutputDeviceName", argc > 1 ? argv[1] : "");
    setup.setAttribute ("audioInputDeviceName", argc > 1 ? argv[1] : "");
    setup.setAttribute ("audioDeviceRate", 48000.0);
    setup.setAttribute ("audioDeviceBufferSize", 512);
    // As the Standalone opens its device: the default one when the named one is not found.
    const auto error = devices.initialise (2, 2, &setup, true);
    if (error.isNotEmpty())
        std::fprintf (stderr, "audio: %s\n", error.toRawUTF8());
    if (auto* device = devices.getCurrentAudioDevice())
        std::fprintf (stderr, "audio: %s, %s, %.0f Hz, %d samples\n", device->getTypeName().toRawUTF8(),
                      device->getName().toRawUTF8(), device->getCurrentSampleRate(),
                      device->getCurrentBufferSizeSamples());
    PassThrough passThrough;
    devices.addAudioCallback (&passThrough);

    juce::DocumentWindow window ("Idle window", juce::Colours::black, juce::DocumentWindow::closeButton);
    auto* content = new Blank();
    content->setSize (1180, 690); // the Standalone's editor at its default size
    window.setContentOwned (content, true);
    window.setVisible (true);

    juce::MessageManager::getInstance()->runDispatchLoop();
    devices.removeAudioCallback (&passThrough);
    return 0;
}
