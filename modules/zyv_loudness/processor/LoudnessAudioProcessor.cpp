#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

juce::AudioProcessor::BusesProperties LoudnessAudioProcessor::makeBuses()
{
    auto buses = BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    // The standalone application has no host to feed a sidechain.
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), true);

    return buses;
}

LoudnessAudioProcessor::LoudnessAudioProcessor (const juce::String& name)
    : PluginAudioProcessor (makeBuses()),
      LoudnessInterfaceManager (nullptr, nullptr, nullptr, nullptr),
      audioFile (&loudness, loudness.getLookAndFeelManager(), this),
      playbackState (*this)
{
    juce::ignoreUnused (name);

    setInterfaces (&loudness, this, &audioFile, nullptr);
    loudness.setProcessor (this);

    loudness.reset (true, true, true);
    loudness.LoudnessPresets<PresetType::presets>::applyDefaultPreset();
    loudness.setEditorOpen (false);
}

LoudnessAudioProcessor::~LoudnessAudioProcessor()
{
    stopTimer();

    {
        const std::lock_guard<std::recursive_mutex> lock (processorMutex);

        if (audioFile.getFileState() != 0)
            audioFile.closeFile (&playbackState, true);
    }

    // The members go before the bases: leave the engine's lists while this object is still whole.
    interfacesAboutToChange();
    loudness.setProcessor (nullptr);
}

const PluginParams& LoudnessAudioProcessor::getParams() const
{
    return loudness;
}

PluginParams& LoudnessAudioProcessor::getParams()
{
    return loudness;
}

//==============================================================================
void LoudnessAudioProcessor::interfacesAboutToChange()
{
    if (auto* engine = set.engine)
    {
        engine->removeListener (static_cast<LoudnessListener*> (this));
        engine->LoudnessParams::removeListener (static_cast<PluginParamsListener*> (this));
    }
}

void LoudnessAudioProcessor::interfacesChanged()
{
    if (auto* engine = set.engine)
    {
        engine->LoudnessParams::addListener (static_cast<PluginParamsListener*> (this));
        engine->addListener (static_cast<LoudnessListener*> (this));
    }
}

void LoudnessAudioProcessor::latencyChanged (std::int32_t newLatency)
{
    setLatencySamples (newLatency);
}

//==============================================================================
void LoudnessAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    if (audioFile.getFileState() != 0)
        return;

    const auto numIn = getMainInputChannels();
    const auto numOut = getMainOutputChannels();
    const auto maxChannels = juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels());

    loudness.prepare (maximumExpectedSamplesPerBlock, numIn, numOut, sampleRate);

    const auto* input = getBus (true, 0);
    const bool useInput = input != nullptr && input->getLastEnabledLayout().size() > 0;
    const auto* layoutBus = useInput ? input : getBus (false, 0);

    std::optional<juce::AudioChannelSet> channelSet;
    if (layoutBus != nullptr)
        channelSet = layoutBus->getCurrentLayout();

    loudness.setHostChannelSet (channelSet);

    loudness.notifyRefresh();
    loudness.notifyAppearance();

    scratchBuffer.setSize (maxChannels, maximumExpectedSamplesPerBlock, false, false, true);
}

void LoudnessAudioProcessor::releaseResources()
{
    if (scratchBuffer.getNumChannels() != 0 || scratchBuffer.getNumSamples() != 0)
        scratchBuffer.setSize (0, 0);
}

bool LoudnessAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& mainIn = layouts.getMainInputChannelSet();

    if (mainIn != layouts.getMainOutputChannelSet())
        return false;

    return mainIn.size() >= 1;
}

//==============================================================================
void LoudnessAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, false, false);
}

void LoudnessAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, true, false);
}

void LoudnessAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, false, false);
}

void LoudnessAudioProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlockImpl (buffer, midi, -1, true, false);
}

void LoudnessAudioProcessor::processBlockImpl (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                               std::int64_t startPosition, bool bypassed, bool offlineRender)
{
    juce::ignoreUnused (midi);
    runBlock (buffer, startPosition, bypassed, offlineRender);
}

void LoudnessAudioProcessor::processBlockImpl (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi,
                                               std::int64_t startPosition, bool bypassed, bool offlineRender)
{
    juce::ignoreUnused (midi);
    runBlock (buffer, startPosition, bypassed, offlineRender);
}

template <typename Sample>
void LoudnessAudioProcessor::runBlock (juce::AudioBuffer<Sample>& buffer, std::int64_t startPosition,
                                       bool bypassed, bool offlineRender)
{
    const juce::ScopedNoDenormals noDenormals;

    const bool offline = isNonRealtime() || offlineRender || playbackState.getFadeState() != 0;

    TransportInfo transport;
    readPlayHeadPosition (transport, getPlayHead());

    const bool useHostTempo = loudness.getBool (PLUGIN_PARAM_BOOL_HOST_BPM) && transport.hasTempo;
    loudness.setHostTempo (useHostTempo ? static_cast<float> (transport.bpm)
                                        : loudness.getFloat (PLUGIN_PARAM_FLOAT_BPM));

    const bool hostPlaying = transport.hasTime && transport.isPlaying;
    auto position = startPosition;

    if (hostPlaying)
    {
        position = transport.timeInSamples;
        loudness.setPlaybackState (offline ? PluginPlaybackState::PlayingOffline : PluginPlaybackState::Playing);
    }
    else if (startPosition == -1)
    {
        loudness.setPlaybackState (PluginPlaybackState::Stopped);
    }
    else
    {
        loudness.setPlaybackState (offline ? PluginPlaybackState::PlayingOffline : PluginPlaybackState::Playing);
    }

    // Views refer to the block's channels (no copy); a missing bus gives 0 channels.
    const auto busView = [this, &buffer] (bool isInput, int busIndex)
    {
        if (busIndex < getBusCount (isInput))
            return getBusBuffer (buffer, isInput, busIndex);

        return juce::AudioBuffer<Sample> (buffer.getArrayOfWritePointers(), 0, buffer.getNumSamples());
    };

    auto input = busView (true, 0);
    auto output = busView (false, 0);
    auto detector = busView (true, loudness.getBool (PLUGIN_PARAM_BOOL_SIDECHAIN) ? 1 : 0);

    const auto numIn = juce::jmin (loudness.getNumInputs(), input.getNumChannels());
    const auto numOut = juce::jmin (loudness.getNumOutputs(), output.getNumChannels());

    if constexpr (std::is_same_v<Sample, float>)
        loudness.process (numIn, numOut, input, detector, output, position, bypassed);
    else
        loudness.processDouble (numIn, numOut, input, detector, output, position, bypassed);

    updateGainChangeWrite (buffer.getNumSamples() - 1, hostPlaying, loudness.getLastGainDb());
}

void LoudnessAudioProcessor::updateGainChangeWrite (int lastSampleIndex, bool playing, float gainDb)
{
    // Nothing to write to until the host parameter "gainChangeWrite" exists.
    juce::ignoreUnused (lastSampleIndex, playing, gainDb);
}

//==============================================================================
juce::AudioProcessor* createLoudnessAudioProcessor (const juce::String& name)
{
    return new LoudnessAudioProcessor (name);
}

juce::AudioProcessor* createPluginProcessor()
{
    return createNamedProcessor (createLoudnessAudioProcessor);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return createPluginProcessor();
}
