#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

juce::AudioProcessor::BusesProperties LoudnessAudioProcessor::makeBuses()
{
    auto buses = juce::AudioProcessor::BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    // The standalone application has no host to feed a sidechain.
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), false);

    return buses;
}

LoudnessAudioProcessor::LoudnessAudioProcessor()
    : juce::AudioProcessor (makeBuses())
{
}

LoudnessAudioProcessor::~LoudnessAudioProcessor() = default;

const juce::String LoudnessAudioProcessor::getName() const
{
    return "ZYVKavrel";
}

bool LoudnessAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& mainIn = layouts.getMainInputChannelSet();
    const auto& mainOut = layouts.getMainOutputChannelSet();
    return ! mainOut.isDisabled() && mainIn.size() == mainOut.size();
}

void LoudnessAudioProcessor::prepareToPlay (double, int)
{
}

void LoudnessAudioProcessor::releaseResources()
{
}

template <typename Sample>
void LoudnessAudioProcessor::passThrough (juce::AudioBuffer<Sample>& buffer)
{
    juce::ScopedNoDenormals noDenormals;
    const auto numIn = getMainBusNumInputChannels();
    for (auto ch = numIn; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, buffer.getNumSamples());
}

void LoudnessAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    passThrough (buffer);
}

void LoudnessAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    passThrough (buffer);
}

void LoudnessAudioProcessor::getStateInformation (juce::MemoryBlock&)
{
}

void LoudnessAudioProcessor::setStateInformation (const void*, int)
{
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LoudnessAudioProcessor();
}
