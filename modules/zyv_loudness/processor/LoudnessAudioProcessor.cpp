#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/core/PluginProbeSwitches.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "zyv_loudness/processor/LoudnessPresetLoadState.h"
#include "zyv_loudness/processor/LoudnessStateSerializationBase.h"

#include <cmath>
#include <optional>
#include <limits>
#include <utility>

namespace
{
// The processor whose prepareToPlay runs on this thread, if any.
thread_local const juce::AudioProcessor* preparingOnThisThread = nullptr;
// The processor whose program or state the host sets on this thread, if any.
thread_local const juce::AudioProcessor* hostSettingOnThisThread = nullptr;

/** Marks a host's call that sets a program or a state: nothing inside it calls the host back. */
struct HostSetCall
{
    explicit HostSetCall (const juce::AudioProcessor& p) : previous (std::exchange (hostSettingOnThisThread, &p)) {}
    ~HostSetCall() { hostSettingOnThisThread = previous; }
    HostSetCall (const HostSetCall&) = delete;
    HostSetCall& operator= (const HostSetCall&) = delete;

    const juce::AudioProcessor* previous;
};

/** The one place that writes the framework's latency field, which the host reads unguarded: only
    from the message thread or a prepareToPlay. The thread sanitizer's suppressions name this
    function, so a write from anywhere else is still reported. */
[[gnu::noinline]] void writeLatencyForHost (PluginAudioProcessor& processor, int samples)
{
    processor.setLatencySamples (samples);
    processor.getHostNotifier().latencyWritten (samples);
}
} // namespace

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
    : PluginAudioProcessor (makeBuses(), LoudnessParamCatalogue::get()),
      LoudnessInterfaceManager (nullptr, nullptr, nullptr, nullptr),
      audioFile (&loudness, loudness.getLookAndFeelManager(), this),
      playbackState (*this)
{
    setInterfaces (&loudness, this, &audioFile, nullptr);
    loudness.setProcessor (this);
    getHostNotifier().setRestartMarker ([this] (bool begin, int flags) {
        LoudnessBlockTrace::mark (&loudness, begin ? LoudnessBlockTrace::restartBegin : LoudnessBlockTrace::restartEnd,
                                  flags, getHostNotifier().isHostThread() ? 0 : 1);
    });
    getHostNotifier().setOwnThreadWork ([this] { loadDeferredProgram(); });
    loudness.setSaveStateListener ([this] {
        forEachOpenEditor ([] (LoudnessAudioProcessorEditor& editor) { editor.noteSaveStateChange(); });
    });

    setStateType (name);
    registerParameters (loudness);

    loudness.reset (true, true, true);
    loudness.LoudnessPresets<PresetType::presets>::applyDefaultPreset();
    loudness.LoudnessPresets<PresetType::themes>::applyDefaultPreset();
    loudness.setEditorOpen (false);

    {
        // The host's program is the preset the default values match, as the editor's list shows it.
        const std::lock_guard<std::recursive_mutex> stores (loudness.getStoreLock());
        loudness.LoudnessPresets<PresetType::presets>::findMatchingPreset();
    }

    writeStateTree (false);
    undoManager.clearUndoHistory();

    LoudnessGainChangeWriteFeature::reset();

    // A fresh instance shows the ranges that a restore of its own state would give.
    updateLookaheadRanges();

    // Only a plug-in has the output parameter to write to.
    if (hasFloatParameter (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE))
        startTimerHz (LoudnessGainChangeWriteFeature::timerHz);
}

LoudnessAudioProcessor::~LoudnessAudioProcessor()
{
    // Before anything comes apart: waits for a call in progress on the message thread (and a save's
    // word to the editors) and on the host notifier's own thread.
    loudness.setSaveStateListener (nullptr);
    deferredProgramLoader.cancel();
    stopHostAnnouncements();
    getHostNotifier().stopOwnThread();
    parameterInfoNotifier.cancel();
    deferredRealigner.cancel();
    latencySetter.cancel();

    stop();

    {
        const std::lock_guard<std::mutex> lock (fileMutex);
        audioFile.closeFileIfOpen (&playbackState, true);
    }

    // The members go before the bases: leave the engine's lists while this object is still whole.
    interfacesAboutToChange();
    loudness.setProcessor (nullptr);
}

const LoudnessParams& LoudnessAudioProcessor::getParams() const
{
    return loudness;
}

LoudnessParams& LoudnessAudioProcessor::getParams()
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
    juce::ignoreUnused (newLatency);

    // The engine tells from inside its own locks, and a host told of it may answer by preparing
    // again on another thread: the latency is written from a message-thread call of its own,
    // outside every lock. A program or state the host sets writes it before that call returns,
    // and the host notifier's own thread, applying one the host left to it, before it tells.
    if (hostSettingOnThisThread == this && PluginHostNotifier::isOwnThread())
        return;

    latencySetter.trigger();
}

void LoudnessAudioProcessor::applyEngineLatency()
{
    if (preparingOnThisThread != this && ! juce::MessageManager::existsAndIsCurrentThread() && ! getHostNotifier().isHostThread()
        && ! PluginHostNotifier::isOwnThread())
    {
        latencySetter.trigger();
        return;
    }

    // A host may prepare on a thread of its own while the message thread passes on a rebuild's
    // news: the framework's field is written by one of them at a time. The setter calls the host,
    // which may prepare again (on this thread or another, waiting for it) before it answers, so no
    // lock is held across it: a call that finds another one writing leaves the newest latency to
    // it, and the writer sets the latency in force until no news is left.
    {
        const std::lock_guard<std::mutex> lock (latencyWriteLock);
        latencyNewsPending = true;

        if (latencyWriting)
            return;

        latencyWriting = true;
    }

    for (;;)
    {
        {
            const std::lock_guard<std::mutex> lock (latencyWriteLock);

            if (! latencyNewsPending)
            {
                latencyWriting = false;
                break;
            }

            latencyNewsPending = false;
        }

        const auto latency = loudness.getReportedLatency();
        writeLatencyForHost (*this, latency);
        // What the host reads from now on: a stand-in during a rebuild keeps to it.
        loudness.setHostLatency (latency);
    }

    // A VST3 host hears of it on its own thread, now or at its next call (never from inside process);
    // a prepare tells it as it ends, and a program or state set by the host after its call.
    if (preparingOnThisThread != this && hostSettingOnThisThread != this)
        getHostNotifier().pluginChanged();
}

juce::AudioProcessorParameter* LoudnessAudioProcessor::getBypassParameter() const
{
    return getBoolParameter (PLUGIN_PARAM_BOOL_BYPASS);
}

void LoudnessAudioProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    // The framework's client repeats the mode on every block: only the switch begins a render.
    if (isNonRealtime && ! juce::AudioProcessor::isNonRealtime())
        renderStartRequested.store (true);

    juce::AudioProcessor::setNonRealtime (isNonRealtime);
}

void LoudnessAudioProcessor::reset()
{
    LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::hostReset);

    // A host stops processing between renders: an offline block after this begins a new one.
    renderStartRequested.store (true);
}

//==============================================================================
void LoudnessAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::prepareBegin, getHostNotifier().isInsideOwnRestart() ? 1 : 0);
    const auto traceEnd = juce::ScopeGuard { [this] { LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::prepareEnd); } };

    // The host's own calls are where it may hear of ranges that changed on other threads.
    getHostNotifier().deliverPending();
    renderStartRequested.store (true);

    // The double path renders a playing file through this buffer, whatever the engine does.
    try
    {
        playbackScratch.setSize (juce::jmax (getTotalNumInputChannels(), getTotalNumOutputChannels()),
                                 juce::jmax (maximumExpectedSamplesPerBlock, 0), false, false, true);
    }
    catch (const std::bad_alloc&)
    {
        playbackScratch.setSize (0, 0);
    }

    // A loaded file keeps the engine in its own configuration; the rows still take the host's blocks.
    if (audioFile.get() != AudioFileState::Closed)
    {
        loudness.reserveHostBlockSize (juce::jmax (maximumExpectedSamplesPerBlock, 0));
        return;
    }

    const auto numIn = getMainInputChannels();
    const auto numOut = getMainOutputChannels();

    const auto* input = getBus (true, 0);
    const bool useInput = input != nullptr && input->getLastEnabledLayout().size() > 0;
    const auto* layoutBus = useInput ? input : getBus (false, 0);

    std::optional<juce::AudioChannelSet> channelSet;
    if (layoutBus != nullptr)
        channelSet = layoutBus->getCurrentLayout();

    // A negative maximum is read as none; the engine bounds the rest and reports failure.
    const auto maxBlock = juce::jmax (maximumExpectedSamplesPerBlock, 0);

    // The host's answer to a latency we told it (a re-activation, as the format asks; a host may
    // hold a lock its audio thread passes the plug-in by on): the engine plays on as it is where
    // nothing else changed.
    if (getHostNotifier().isInsideOwnRestart() && preparedChannelSet.has_value() && *preparedChannelSet == channelSet
        && loudness.isPreparedFor (maxBlock, numIn, numOut, sampleRate))
    {
        if (loudness.getReportedLatency() != getLatencySamples())
        {
            preparingOnThisThread = this;
            applyEngineLatency();
            preparingOnThisThread = nullptr;
        }

        return;
    }

    // A real-time re-activation that changes nothing, during a rebuild, returns at once (Ardour makes
    // it on its audio thread, holding its process lock): the engine's worker prepares after that
    // rebuild. The channel set must be the one the engine holds.
    const bool deferred = ! isNonRealtime() && preparedChannelSet.has_value() && *preparedChannelSet == channelSet
                          && loudness.prepareAfterRebuild (maxBlock, numIn, numOut, sampleRate);

    if (! deferred)
        loudness.prepare (maxBlock, numIn, numOut, sampleRate);

    // The host reads the latency as prepareToPlay returns, on its own thread.
    preparingOnThisThread = this;
    applyEngineLatency();
    preparingOnThisThread = nullptr;

    if (! deferred)
    {
        loudness.setHostChannelSet (channelSet);
        preparedChannelSet = channelSet;
    }

    loudness.notifyRefresh();
    loudness.notifyAppearance();

    // Inside the host's activation, on its thread: it hears a new latency before its first block.
    getHostNotifier().pluginChanged();
}

void LoudnessAudioProcessor::releaseResources()
{
    // Nothing to let go: the engine keeps its buffers, and a host may re-activate from its audio thread.
}

bool LoudnessAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& mainIn = layouts.getMainInputChannelSet();

    if (mainIn != layouts.getMainOutputChannelSet() || mainIn.size() < 1)
        return false;

    // A host that offers a wider bus crashes in the framework's VST3 buffer copy on the first
    // block; the sidechain goes through the same copy.
    for (const auto* buses : { &layouts.inputBuses, &layouts.outputBuses })
        for (const auto& bus : *buses)
            if (bus.size() > maximumBusChannels)
                return false;

    return true;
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
                                               std::int64_t startPosition, bool bypassed, bool forcePlaying)
{
    juce::ignoreUnused (midi);
    runBlock (buffer, startPosition, bypassed, forcePlaying);
}

void LoudnessAudioProcessor::processBlockImpl (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi,
                                               std::int64_t startPosition, bool bypassed, bool forcePlaying)
{
    juce::ignoreUnused (midi);
    runBlock (buffer, startPosition, bypassed, forcePlaying);
}

template <typename Sample>
bool LoudnessAudioProcessor::renderPlayingFile (juce::AudioBuffer<Sample>& buffer, bool forcePlaying)
{
    // Closing, loading and exporting detach the file under this lock. The audio thread never
    // waits for them: while they hold it, the block is silent.
    const juce::GenericScopedTryLock<juce::CriticalSection> tryLock (getCallbackLock());
    std::optional<juce::ScopedLock> lock;

    if (forcePlaying && ! tryLock.isLocked())
        lock.emplace (getCallbackLock());

    if (! tryLock.isLocked() && ! lock.has_value())
    {
        buffer.clear();
        return true;
    }

    // Without a loaded file the block takes the ordinary road.
    const auto state = audioFile.get();

    if (playbackState.getFile() == nullptr
        || ! (state == AudioFileState::Loaded || (forcePlaying && state == AudioFileState::Saving)))
        return false;

    // The output is the main output bus, or the whole block when the layout does not fit it.
    auto numOutputs = buffer.getNumChannels();

    if (! forcePlaying)
        if (const auto* bus = getBus (false, 0))
            numOutputs = juce::jmin (numOutputs, bus->getNumberOfChannels());

    const auto numSamples = buffer.getNumSamples();

    if constexpr (std::is_same_v<Sample, float>)
    {
        juce::AudioBuffer<float> output (buffer.getArrayOfWritePointers(), numOutputs, numSamples);
        audioFile.renderBlock (playbackState, output, true);
    }
    else
    {
        playbackScratch.setSize (juce::jmax (1, numOutputs), numSamples, false, false, true);
        juce::AudioBuffer<float> output (playbackScratch.getArrayOfWritePointers(), numOutputs, numSamples);
        audioFile.renderBlock (playbackState, output, true);

        for (int c = 0; c < numOutputs; ++c)
        {
            auto* dest = buffer.getWritePointer (c);
            const auto* source = output.getReadPointer (c);

            for (int i = 0; i < numSamples; ++i)
                dest[i] = static_cast<double> (source[i]);
        }
    }

    for (int c = numOutputs; c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, numSamples);

    return true;
}

template <typename Sample>
void LoudnessAudioProcessor::runBlock (juce::AudioBuffer<Sample>& buffer, std::int64_t startPosition,
                                       bool bypassed, bool forcePlaying)
{
    const juce::ScopedNoDenormals noDenormals;

    // Work a host's call gave other threads, woken now that the call has let the host's audio go.
    loudness.releaseHeldWakes();

    if (! isNonRealtime())
        getHostNotifier().blockStarted (buffer.getNumSamples(), getSampleRate());

    // Hosts leave a suspended processor alone; a caller that does not is given silence.
    if (isSuspended() && ! forcePlaying)
    {
        LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::passed, 0, buffer.getNumSamples());
        buffer.clear();
        return;
    }

    const bool playerPlaying = audioFile.isPlaying (playbackState);
    const bool offline = isNonRealtime() || forcePlaying || playerPlaying;

    // The player's blocks are offline to the meters, but the device's callback still must not wait.
    loudness.setBlockMode (isNonRealtime() || forcePlaying ? Loudness::BlockMode::offline : Loudness::BlockMode::realtime);

    if (isCaptureMode() && captureOutput.videoWriting)
        captureOutput.openStreams (getCaptureName(), getCaptureFormatSuffix);

    bool hostPlaying = false;
    TransportInfo transport;
    const auto position = followTransport (startPosition, offline, playerPlaying, forcePlaying, transport, hostPlaying);

    // The engine runs once: inside the player's render while the file plays.
    if ((playerPlaying || forcePlaying) && renderPlayingFile (buffer, forcePlaying))
    {
        updateGainChangeWrite (buffer.getNumSamples() - 1, hostPlaying, loudness.getLastGainDb());

        if (isCaptureMode() && ! forcePlaying)
            captureEditorFrames (buffer.getNumSamples());

        return;
    }

    followRenderStart (transport, buffer.getNumSamples(), bypassed, std::is_same_v<Sample, double>);
    processBuses (buffer, position, bypassed);
    updateGainChangeWrite (buffer.getNumSamples() - 1, hostPlaying, loudness.getLastGainDb());

    // An export's blocks (forced playing) are not the run's own: they move no frame clock.
    if (isCaptureMode() && ! forcePlaying)
        captureEditorFrames (buffer.getNumSamples());
}

void LoudnessAudioProcessor::followRenderStart (const TransportInfo& transport, int numSamples, bool bypassed, bool inDouble)
{
    // A render begins where the host says one does: a switch to offline, a prepare or a reset, or
    // the transport starting from stopped. A jump back while playing is a loop's wrap, never a
    // new render. Audio handed in since the render began is never wiped: the stopped blocks just
    // before the transport started were the host's pre-roll and the fresh engine hears them again.
    const bool requested = renderStartRequested.exchange (false);
    const bool playing = transport.hasTime && transport.isPlaying;
    const bool started = playing && ! hostWasPlaying;
    auto& chain = preRollChain;

    // A block follows the row when it is at the last one's position or just after it, or inside
    // it when the last began before 0 (the framework's client hands negative positions on as 0).
    // Without a time either side, nothing says it does not.
    const auto follows = [&chain, &transport, requested]
    {
        if (requested || chain.samples <= 0)
            return false;

        if (! transport.hasTime || ! chain.timed)
            return true;

        const auto at = transport.timeInSamples;
        return at == chain.position || at == chain.position + chain.length
               || (chain.position == 0 && at > 0 && at < chain.length);
    };

    if (isNonRealtime() && (requested || started) && ! isProbeOff ("renderstart"))
        loudness.startRender (follows() ? static_cast<int> (std::min<std::int64_t> (chain.samples, std::numeric_limits<int>::max())) : 0,
                              bypassed, inDouble);

    // Stopped blocks in a row; a block that begins a render is the first of its row.
    if (playing)
    {
        chain = {};
    }
    else
    {
        chain.samples = (follows() ? chain.samples : 0) + numSamples;
        chain.timed = transport.hasTime;
        chain.position = transport.timeInSamples;
        chain.length = numSamples;
    }

    hostWasPlaying = playing;
}

std::int64_t LoudnessAudioProcessor::followTransport (std::int64_t startPosition, bool offline, bool playerPlaying,
                                                      bool forcePlaying, TransportInfo& transport, bool& hostPlaying)
{
    readPlayHeadPosition (transport, getPlayHead());

    const bool useHostTempo = loudness.getBool (PLUGIN_PARAM_BOOL_HOST_BPM) && transport.hasTempo;
    loudness.setHostTempo (useHostTempo ? static_cast<float> (transport.bpm)
                                        : loudness.getFloat (PLUGIN_PARAM_FLOAT_BPM));

    // An export's own position is never replaced by the host's.
    hostPlaying = transport.hasTime && transport.isPlaying && ! forcePlaying;

    if (hostPlaying)
    {
        loudness.setPlaybackState (offline ? PluginPlaybackState::PlayingOffline : PluginPlaybackState::Playing);
        return transport.timeInSamples;
    }

    if (startPosition == -1 && ! playerPlaying && ! forcePlaying)
        loudness.setPlaybackState (PluginPlaybackState::Stopped);
    else
        loudness.setPlaybackState (offline ? PluginPlaybackState::PlayingOffline : PluginPlaybackState::Playing);

    return startPosition;
}

template <typename Sample>
void LoudnessAudioProcessor::processBuses (juce::AudioBuffer<Sample>& buffer, std::int64_t position, bool bypassed)
{
    // Views refer to the block's channels (no copy); a missing bus gives 0 channels. A file load
    // can give the buses more channels than the host arranged this block for: the view keeps to the block.
    const auto busView = [this, &buffer] (bool isInput, int busIndex)
    {
        auto offset = 0;
        auto count = 0;

        if (busIndex < getBusCount (isInput))
        {
            offset = juce::jlimit (0, buffer.getNumChannels(), getChannelIndexInProcessBlockBuffer (isInput, busIndex, 0));
            count = juce::jlimit (0, buffer.getNumChannels() - offset, getChannelCountOfBus (isInput, busIndex));
        }

        return juce::AudioBuffer<Sample> (buffer.getArrayOfWritePointers() + offset, count, buffer.getNumSamples());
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
}

void LoudnessAudioProcessor::captureEditorFrames (int numSamples)
{
    captureOutput.capturedSamples += static_cast<std::uint64_t> (juce::jmax (0, numSamples));

    // The written output starts one latency into the processed audio: so do the frames.
    if (captureOutput.capturedSamples < captureOutput.clockDelay)
        return;

    LoudnessAudioProcessorEditor* editor = nullptr;

    {
        const std::lock_guard<std::mutex> lock (openEditorsLock);

        if (! openEditors.empty())
            editor = *openEditors.begin();
    }

    // Not held while rendering: the render wait runs the message loop, which may ask for the lock.
    // The capture run keeps its editor open for the whole run.
    if (editor == nullptr || ! editor->isOpenGLContextAttached())
        return;

    captureOutput.captureFrames (
        captureOutput.capturedSamples - captureOutput.clockDelay,
        [editor] { editor->renderCaptureFrame(); },
        [editor] (CaptureType type) { return editor->getCaptureImage (type); },
        getSampleRate());
}

void LoudnessAudioProcessor::updateGainChangeWrite (int lastSampleIndex, bool playing, float gainDb)
{
    updateFromBlock (lastSampleIndex, playing, gainDb);
}

//==============================================================================
int LoudnessAudioProcessor::getNumPrograms()
{
    deliverAtHostCall();
    const std::lock_guard<std::recursive_mutex> stores (loudness.getStoreLock());
    const auto presets = loudness.LoudnessPresets<PresetType::presets>::getCollection();
    return presets.isArray() ? presets.size() : 0;
}

int LoudnessAudioProcessor::getCurrentProgram()
{
    // No news here: the framework's client asks inside the host's program change.
    if (const auto coming = deferredProgram.load(); coming >= 0)
        return coming;

    return loudness.LoudnessPresets<PresetType::presets>::getCurrentIndex();
}

bool LoudnessAudioProcessor::defersProgramToMessageLoop()
{
    // Ardour sets a program on its GUI thread under the lock its audio thread only tries, and
    // passes the plug-in by for every period that begins meanwhile, stopped or rolling. Where
    // that thread is also the framework's message thread and its loop turns there (this
    // plug-in's window open in it), a posted call runs on it just after the lock is let go.
    // Only while its audio runs in real time: its headless exports (no window) and offline
    // renders find the program applied before the call returned.
    return getHostNotifier().hasOwnThread() && loudness.isRealtimeBlock() && loudness.isEditorOpen()
        && juce::MessageManager::existsAndIsCurrentThread();
}

bool LoudnessAudioProcessor::defersProgramToOwnThread()
{
    // The same call off the framework's message thread (this plug-in's window closed): the
    // notifier's own thread applies it, woken without preempting the caller, so that a caller
    // preempted inside the call holds the host's lock for as short a call as possible. Only
    // while the transport rolls in real time: an export the host starts at once after a stopped
    // load finds the program and its latency in force before the call returned.
    return getHostNotifier().hasOwnThread() && getHostNotifier().isHostThread() && loudness.isRealtimeBlock()
        && loudness.getPlaybackState() == PluginPlaybackState::Playing && ! juce::MessageManager::existsAndIsCurrentThread();
}

void LoudnessAudioProcessor::setCurrentProgram (int index)
{
    LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::callBegin, index);

    if (const bool toLoop = defersProgramToMessageLoop(); toLoop || defersProgramToOwnThread())
    {
        // loadProgram checks the index; the framework's client passes only those it listed.
        if (index >= 0)
        {
            // Before the program: a loader that takes it finds the mark of its own call, or a later one.
            deferredProgramMark.store (lastEditMark.load());
            deferredProgram.store (index);

            if (toLoop)
                deferredProgramLoader.trigger();
            else
                getHostNotifier().requestOwnThreadWork();

            LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::callStage, toLoop ? 7 : 10);
        }

        LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::callEnd, index);
        return;
    }

    {
        const std::lock_guard<std::recursive_mutex> applying (programApplyLock);
        deferredProgram.store (-1);
        applyHostProgram (index);
    }

    LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::callEnd, index);
}

void LoudnessAudioProcessor::applyHostProgram (int index, std::uint64_t keptEditsAfter)
{
    const HostSetCall call (*this);
    const Loudness::HostSetScope engineCall (loudness, getHostNotifier().hasOwnThread());
    // The window's palettes follow on the next turn of the message loop, not inside the host's call.
    const PluginLookAndFeelManager::DeferScope colours;
    loadProgram (index, keptEditsAfter);
    LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::callStage, 6);
    tellHostOwnChanges();
}

void LoudnessAudioProcessor::loadDeferredProgram()
{
    // The loop's turn, the notifier's own thread and the host's next call may all find it: one
    // applies it, after any program or state the others are applying.
    const std::lock_guard<std::recursive_mutex> applying (programApplyLock);
    const auto index = deferredProgram.exchange (-1);

    if (index < 0)
        return;

    // What the host or the user edited after the call stays over the preset: while the transport
    // plays, a host's edit reaches the parameters only in the next process, which may come first.
    const auto keptEditsAfter = deferredProgramMark.load();

    // As inside the host's call: the latency's news goes from the notifier's own thread once this
    // is done and the values at the host's next call, never waiting here for room before a block,
    // so the instances the host set together apply theirs back to back and switch together.
    LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::callStage, 8);
    applyHostProgram (index, keptEditsAfter);
    LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::callStage, 9);
}

void LoudnessAudioProcessor::tellHostOwnChanges()
{
    // Outside every lock, on the caller's thread. The latency the program or state brings is in
    // force before the host's call returns; the host hears of it and of the values at its next
    // call on this thread, or (a host whose restart takes its own process lock) from the notifier's
    // own thread as soon as this call is over. Never inside this call: a host may hold the lock its
    // restart takes while it sets a program (one does, and waits for ever). Never from inside
    // process either: a host may re-activate the plug-in inside the restart. The news goes out at
    // once, not after the rebuild: a latency restart only drops the host's cached latency (Ardour
    // 7.3 takes its process lock for that, and re-activates nothing), and an export the host
    // starts meanwhile is sized by the latency it knew.
    if (getHostNotifier().isHostThread() || PluginHostNotifier::isOwnThread())
    {
        applyEngineLatency();
        getHostNotifier().holdForNextCall();
        return;
    }

    getHostNotifier().pluginChanged();
}

void LoudnessAudioProcessor::deliverAtHostCall()
{
    // The host's calls are where it hears what changed on other threads (the audio thread, the
    // framework's message thread) meanwhile.
    if (! getHostNotifier().isHostThread() || hostSettingOnThisThread == this)
        return;

    // A program the host set is in force before it reads or saves anything.
    if (deferredProgram.load() >= 0)
        loadDeferredProgram();

    // Moved values may match another preset, or none: the program shown follows them.
    if (programSearchDue.exchange (false))
        followProgramToValues();

    if (loudness.getReportedLatency() != getLatencySamples())
        applyEngineLatency();

    getHostNotifier().deliverPending();
}

void LoudnessAudioProcessor::loadProgram (int index, std::uint64_t keptEditsAfter)
{
    // The host's thread: the manager windows may be editing the same stores meanwhile.
    const std::lock_guard<std::recursive_mutex> stores (loudness.getStoreLock());
    auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (loudness);
    const auto collection = presets.getCollection();

    if (! collection.isArray() || ! juce::isPositiveAndBelow (index, collection.size()))
        return;

    const auto preset = collection[index];
    LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::callStage, 1);

    // One rebuild for the whole program, after its last value: the reset to the defaults on the
    // way must not rebuild the engine (and play) at the defaults' latency in between.
    const LoudnessPresetLoadHold held (&loudness);

    presets.applyResetOnPresetLoad (preset);
    LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::callStage, 2);

    if (LoudnessVisualSettings::copy().loadPresetVisuals)
    {
        auto& themes = static_cast<LoudnessPresets<PresetType::themes>&> (loudness);
        themes.applyPreset (themes.findPresetByName (preset.getProperty ("themeNameHint", juce::String()).toString()), true);
    }

    presets.applyPreset (preset, true);
    reapplyEditsAfter (keptEditsAfter);
    LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::callStage, 3);
    presets.findMatchingPreset();
    LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::callStage, 4);
    loudness.notifyAppearance();
    LoudnessBlockTrace::mark (&loudness, LoudnessBlockTrace::callStage, 5);

    // The values the preset changed reach the host from the message thread; so does the program,
    // for a change that did not come through the host's program parameter.
    markProgramChangeForHost();
}

void LoudnessAudioProcessor::markEdit (int hostIndex, float normalisedValue) noexcept
{
    if (! juce::isPositiveAndBelow (hostIndex, markedParameters))
        return;

    const auto i = static_cast<size_t> (hostIndex);
    editValues[i].store (normalisedValue);
    editMarks[i].store (lastEditMark.fetch_add (1) + 1);
}

void LoudnessAudioProcessor::reapplyEditsAfter (std::uint64_t mark)
{
    if (mark == noEditsKept)
        return;

    const auto& parameters = getParameters();

    for (int i = 0; i < juce::jmin (markedParameters, parameters.size()); ++i)
    {
        const auto at = static_cast<size_t> (i);

        if (editMarks[at].load() <= mark)
            continue;

        // As the framework passed it on: the parameter, then its listeners here (the table), not
        // the host, whose own edit it is.
        auto* parameter = parameters.getUnchecked (i);
        const auto value = editValues[at].load();
        parameter->setValue (value);
        parameterValueChanged (i, value);
    }
}

const juce::String LoudnessAudioProcessor::getProgramName (int index)
{
    deliverAtHostCall();
    const std::lock_guard<std::recursive_mutex> stores (loudness.getStoreLock());
    const auto presets = loudness.LoudnessPresets<PresetType::presets>::getCollection();

    if (! presets.isArray() || ! juce::isPositiveAndBelow (index, presets.size()))
        return {};

    return presets[index].getProperty ("name", juce::String()).toString();
}

void LoudnessAudioProcessor::changeProgramName (int index, const juce::String& newName)
{
    const std::lock_guard<std::recursive_mutex> stores (loudness.getStoreLock());
    const auto presets = loudness.LoudnessPresets<PresetType::presets>::getCollection();

    if (presets.isArray() && juce::isPositiveAndBelow (index, presets.size()))
        if (auto* entry = presets[index].getDynamicObject())
            entry->setProperty ("name", newName);
}

//==============================================================================
void LoudnessAudioProcessor::writeStateTree (bool withUndo)
{
    const std::lock_guard<std::recursive_mutex> lock (getTreeMutex());
    LoudnessStateSerialization (&loudness).writeParameters (getStateTree(), LoudnessStateSerialization::fromHostMode,
                                                            this, withUndo ? &undoManager : nullptr);
}

void LoudnessAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    writeState (destData, false);
}

void LoudnessAudioProcessor::getUserStateInformation (juce::MemoryBlock& destData)
{
    writeState (destData, true);
}

void LoudnessAudioProcessor::writeState (juce::MemoryBlock& destData, bool userValues)
{
    deliverAtHostCall();

    const std::lock_guard<std::recursive_mutex> lock (processorMutex);
    const PluginThreadFlag::Scope syncing (stateSync, true);

    // Hosts save from their own threads: the saved state is built on a private copy, so the
    // message thread's tree and its listeners are never touched from here.
    auto tree = [this]
    {
        const std::lock_guard<std::recursive_mutex> treeLock (getTreeMutex());
        return getValueTreeState().copyState();
    }();
    LoudnessStateSerialization (&loudness).writeParameters (tree, LoudnessStateSerialization::fromHostMode, this, nullptr);
    writeEditorSize (tree, this);

    if (auto old = tree.getChildWithName ("Snapshots"); old.isValid())
        tree.removeChild (old, nullptr);

    {
        const PluginLocked<LoudnessSnapshots>::Access snapshots (loudness.getSnapshots());
        if (auto saved = snapshots->toValueTree (loudness.getNumInputs()); saved.getNumChildren() > 0)
            tree.appendChild (saved, nullptr);
    }

    writeABSlotsState (abSlots, tree, loudness, *this);
    writePresetLoadState (tree, loudness, this);

    // A loaded file holds a few values of its own until it closes, and the close puts the
    // snapshot back over whatever they became meanwhile: the user keeps the snapshot.
    if (userValues && ! audioFile.isFileClosed())
    {
        const auto& snapshot = audioFile.getParameterSnapshot();
        const auto put = [&tree] (const char* id, const juce::var& value)
        {
            if (tree.hasProperty (id))
                tree.setProperty (id, value, nullptr);
        };

        put (LoudnessParamCatalogue::getBoolInfo (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD)->id, snapshot.histogramHold);
        put (LoudnessParamCatalogue::getBoolInfo (PLUGIN_PARAM_BOOL_SHOW_STATS)->id, snapshot.showStats);
        put (LoudnessParamCatalogue::getBoolInfo (PLUGIN_PARAM_BOOL_LIVE_MONITORING)->id, snapshot.liveMonitoring);
        put (LoudnessParamCatalogue::getIntInfo (PLUGIN_PARAM_INT_RASTER_TYPE)->id, snapshot.rasterType);
    }

    if (const auto xml = tree.createXml())
        copyXmlToBinary (*xml, destData);

    // The program is the one these values match, as an instance loading this state finds it (values
    // the plug-in moved itself, a learnt range, run no search before).
    programSearchDue = false;
    followProgramToValues();
}

void LoudnessAudioProcessor::followProgramToValues()
{
    bool programMoved = false;
    {
        const std::lock_guard<std::recursive_mutex> stores (loudness.getStoreLock());
        auto& presets = static_cast<LoudnessPresets<PresetType::presets>&> (loudness);
        const auto before = presets.getCurrentIndex();
        presets.findMatchingPreset();
        programMoved = presets.getCurrentIndex() != before;
    }

    if (programMoved)
        markProgramChangeForHost();
}

void LoudnessAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The state the host sets wins over a program it set before and not yet applied (or being
    // applied on another thread: it waits for that).
    const std::lock_guard<std::recursive_mutex> applying (programApplyLock);
    deferredProgram.store (-1);
    const HostSetCall call (*this);
    const Loudness::HostSetScope engineCall (loudness, getHostNotifier().hasOwnThread());
    // As for a program: a state's colours reach the window's palettes on the next turn of the loop.
    const PluginLookAndFeelManager::DeferScope colours;
    loadState (data, sizeInBytes);
    tellHostOwnChanges();
}

void LoudnessAudioProcessor::loadState (const void* data, int sizeInBytes)
{
    const std::lock_guard<std::recursive_mutex> lock (processorMutex);
    const PluginThreadFlag::Scope syncing (stateSync, true);

    // Hosts load from their own threads while the message thread records host changes and
    // undoes them: the load reads and completes a private tree and swaps it in at the end.
    juce::ValueTree tree;

    if (const auto xml = parseStateBlock (data, sizeInBytes))
    {
        auto loaded = juce::ValueTree::fromXml (*xml);

        if (loaded.isValid() && loaded.getType() == getStateTree().getType())
        {
            limitForeignContent (
                loaded,
                [this] (const juce::Identifier& name) { return isStateAttributeKnown (name); },
                [] (const juce::Identifier& type) { return type == juce::Identifier ("Snapshots") || type == juce::Identifier ("ABSlotsStringIDs"); });

            tree = loaded;
        }
    }

    // A block that is not ours leaves the current tree, and the steps below re-apply it.
    if (! tree.isValid())
    {
        const std::lock_guard<std::recursive_mutex> treeLock (getTreeMutex());
        tree = getStateTree().createCopy();
    }

    readABSlotsState (abSlots, tree, *this);
    readPresetLoadState (tree, loudness);
    LoudnessStateSerialization (&loudness).readParameters (tree, true);

    {
        // The host's program is the preset the loaded values match (the saved preset name decides a tie).
        const std::lock_guard<std::recursive_mutex> stores (loudness.getStoreLock());
        loudness.LoudnessPresets<PresetType::presets>::findMatchingPreset();
    }

    pushParametersToHost();
    markProgramChangeForHost();
    readEditorSize (tree);
    loudness.notifyRefresh();
    loudness.reconfigure (loudness.getNumInputs(), loudness.getNumOutputs(), true, getSampleRate());

    if (const auto saved = tree.getChildWithName ("Snapshots"); saved.isValid())
    {
        const PluginLocked<LoudnessSnapshots>::Access snapshots (loudness.getSnapshots());
        snapshots->fromValueTree (saved);
    }

    LoudnessStateSerialization (&loudness).writeParameters (tree, LoudnessStateSerialization::fromHostMode, this, nullptr);
    LoudnessStateSerialization (&loudness).cleanUnsavedParameters (tree, this);
    LoudnessGainChangeWriteFeature::reset();

    // Only the swap holds the tree lock: setting parameters above took their listener locks.
    const std::lock_guard<std::recursive_mutex> treeLock (getTreeMutex());
    getValueTreeState().replaceState (tree);
    undoManager.clearUndoHistory();
    lastTransactionMs = 0;
}

void LoudnessAudioProcessor::pushParametersToHost()
{
    // The parameters take the table's values now; the host hears every one it does not know
    // from the message thread, after the load has let go of its locks.
    for (const std::uint8_t group : { std::uint8_t (1), std::uint8_t (0) })
    {
        for (int i = 0; i < LoudnessParams::numFloats; ++i)
            if (auto* p = getFloatParameter (i); p != nullptr && loudness.getFloatGroup (i) == group)
                if (setFloatParameter (i, loudness.getFloat (i), true))
                    markForHost (p->getParameterIndex());

        for (int j = 0; j < LoudnessParams::numInts; ++j)
            if (auto* p = getIntParameter (j); p != nullptr && loudness.getIntGroup (j) == group)
                if (setIntParameter (j, loudness.getInt (j), true))
                    markForHost (p->getParameterIndex());

        for (int k = 0; k < LoudnessParams::numBools; ++k)
            if (auto* p = getBoolParameter (k); p != nullptr && loudness.getBoolGroup (k) == group)
                if (setBoolParameter (k, loudness.getBool (k), true))
                    markForHost (p->getParameterIndex());
    }
}

void LoudnessAudioProcessor::updateLookaheadRanges()
{
    // Before a host gives a rate the table holds 1 Hz, where the budget rounds up to whole
    // seconds: a budget set in milliseconds then stands for itself.
    const bool rateKnown = loudness.getSampleRate() > 1.0f;
    const double budgetMs = ! rateKnown && loudness.getInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS) == 1
                                ? juce::jmax (0.0, static_cast<double> (loudness.getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS)))
                                : juce::jmax (0, loudness.getLookaheadBudget()) / static_cast<double> (loudness.getSampleRate()) * 1000.0;
    bool changed = false;

    const auto reRange = [&] (int index, bool symmetric, double cap)
    {
        float minimum, maximum, interval;
        if (! loudness.getFloatRange (index, minimum, maximum, interval))
            return;

        double upper = juce::jmin (juce::jmax (static_cast<double> (interval), budgetMs), cap);
        const auto end = upper > std::numeric_limits<float>::max() ? std::numeric_limits<float>::infinity()
                                                                   : static_cast<float> (upper);
        const auto start = symmetric ? -end : 0.0f;

        // A load, the worker and the host convert through this range at the same time: it
        // changes as one word, never field by field.
        if (auto* p = getFloatParameter (index))
            changed = p->setLiveRange (start, end) || changed;

        loudness.setFloatRange (index, start, end, interval);
        loudness.setFloat (index, false, nullptr, loudness.getFloat (index));
    };

    constexpr double uncapped = std::numeric_limits<double>::infinity();
    reRange (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS, false, uncapped);
    reRange (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, true, uncapped);
    reRange (PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS, false, maxLimiterLookaheadMs);

    // Stored normalised automation now means something else: let the host re-read the ranges,
    // from a message-thread call of its own, since ranges change inside loads and rebuilds.
    if (changed)
    {
        getHostNotifier().titlesToCome();
        parameterInfoNotifier.trigger();
    }
}

void LoudnessAudioProcessor::tellHostOfLookaheadRanges()
{
    {
        // The plain values stayed, their normalised values moved: send those, as an echo of the
        // table so that no undo step or tree write follows.
        const PluginThreadFlag::Scope echo (tableEcho, true);
        const PluginThreadFlag::Scope telling (hostTelling, true);
        const OwnValuesScope own;

        for (const auto index : { PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS, PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, PLUGIN_PARAM_FLOAT_LIMITER_LOOKAHEAD_MS })
            if (auto* p = getFloatParameter (index))
                p->sendValueChangedMessageToListeners (static_cast<juce::AudioProcessorParameter*> (p)->getValue());
    }

    getHostNotifier().parameterInfoChanged();
}

//==============================================================================
void LoudnessAudioProcessor::copyHostValueToParams (int hostIndex, float newValue)
{
    if (hostIndex < 0)
        return;

    // Not the plug-in's own values on their way to the host, nor what a program or a state
    // brings on the thread that applies it (the window's controls follow it there): an edit, which
    // a program still to be applied must keep.
    if (hostSettingOnThisThread != this && ! tableEcho.isSet() && ! treeApply.isSet() && ! stateSync.isSet()
        && ! isTakingSilently())
        markEdit (hostIndex, newValue);

    // Deferred entries change latency: the host may not write them, only the tree's undo and redo.
    // A held-back write leaves the host showing a value that is not in force: it goes back.
    bool heldBack = false;

    if (const auto i = getFloatIndexForHost (hostIndex); i >= 0)
    {
        if (auto* p = getFloatParameter (i); p != nullptr && (treeApply.isSet() || ! loudness.isDeferredParamFloat (i)))
            loudness.setFloat (i, tableEcho.isSet(), nullptr, p->get());
        else
            heldBack = p != nullptr;
    }
    else if (const auto j = getIntIndexForHost (hostIndex); j >= 0)
    {
        if (auto* p = getIntParameter (j); p != nullptr && (treeApply.isSet() || ! loudness.isDeferredParamInt (j)))
            loudness.setInt (j, static_cast<int> (std::nearbyint (p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getValue()))), tableEcho.isSet());
        else
            heldBack = p != nullptr;
    }
    else if (const auto k = getBoolIndexForHost (hostIndex); k >= 0)
    {
        if (auto* p = getBoolParameter (k); p != nullptr && (treeApply.isSet() || ! loudness.isDeferredParamBool (k)))
            loudness.setBool (k, static_cast<juce::AudioProcessorParameter*> (p)->getValue() >= 0.5f, tableEcho.isSet());
        else
            heldBack = p != nullptr;
    }

    // A copy from the table already agrees with it.
    if (heldBack && ! tableEcho.isSet())
        deferredRealigner.trigger();
}

void LoudnessAudioProcessor::realignDeferredHostParameters()
{
    for (int i = 0; i < LoudnessParams::numFloats; ++i)
        if (auto* p = getFloatParameter (i); p != nullptr && loudness.isDeferredParamFloat (i))
            if (const float v = loudness.getFloat (i); std::isfinite (v) && p->get() != p->snapToLegalValue (v))
                setFloatParameter (i, v, true);

    for (int j = 0; j < LoudnessParams::numInts; ++j)
        if (auto* p = getIntParameter (j); p != nullptr && loudness.isDeferredParamInt (j) && p->get() != loudness.getInt (j))
            setIntParameter (j, loudness.getInt (j), true);

    for (int k = 0; k < LoudnessParams::numBools; ++k)
        if (auto* p = getBoolParameter (k); p != nullptr && loudness.isDeferredParamBool (k) && p->get() != loudness.getBool (k))
            setBoolParameter (k, loudness.getBool (k), true);
}

void LoudnessAudioProcessor::handleHostParameterValue (int hostIndex, float)
{
    const auto floatIndex = getFloatIndexForHost (hostIndex);
    const bool output = floatIndex >= 0 && isOutputParameter (floatKind, floatIndex);

    const auto& parameters = getParameters();
    const bool meter = juce::isPositiveAndBelow (hostIndex, parameters.size())
                    && isMeterCategory (parameters.getUnchecked (hostIndex)->getCategory());

    if (! tableEcho.isSet() && ! meter && ! output)
    {
        loudness.notifyRefresh();
        programSearchDue = true;
    }
}

bool LoudnessAudioProcessor::isOutputParameter (int kind, int index) const
{
    return kind == floatKind && LoudnessParams::isTransientParamFloat (index);
}

bool LoudnessAudioProcessor::isStateAttributeKnown (const juce::Identifier& name) const
{
    // Every table id (legacy keys included, which the migration reads) and the extras of the state.
    static const juce::Identifier extras[] = { "editorWidth", "editorHeight", "presetMatchHint",
                                               "loadedPresetForcesLoadPresetRanges", "channelArrangementOverride",
                                               "gainCorrection", "loadPresetVisuals", "loadPresetRanges" };

    for (const auto& extra : extras)
        if (name == extra)
            return true;

    const auto* id = name.getCharPointer().getAddress();
    return LoudnessParamCatalogue::findFloatIndex (id) >= 0 || LoudnessParamCatalogue::findIntIndex (id) >= 0
        || LoudnessParamCatalogue::findBoolIndex (id) >= 0;
}

void LoudnessAudioProcessor::floatParamChanged (int index, bool notify, float, float newValue)
{
    const bool forwarded = setFloatParameter (index, newValue, notify);

    const bool budget = (index >= PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET && index <= PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_DEN)
                     || (index >= PLUGIN_PARAM_FLOAT_ATTACK_BUDGET && index <= PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_DEN);

    if (forwarded && budget)
        updateLookaheadRanges();
}

void LoudnessAudioProcessor::intParamChanged (int index, int, int newValue, bool notify)
{
    const bool forwarded = setIntParameter (index, newValue, notify);

    if (forwarded && (index == PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS || index == PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS))
        updateLookaheadRanges();
}

void LoudnessAudioProcessor::boolParamChanged (int index, bool, bool newValue, bool notify)
{
    setBoolParameter (index, newValue, notify);
}

void LoudnessAudioProcessor::resetBegan (bool, bool, bool)
{
    if (audioFile.isFileClosed())
        return;

    // A reset inside a file task (a host's program change in the task's modal loop) waits for the task.
    if (audioFile.isTaskRunning())
    {
        audioFile.requestCloseAfterTask();
        return;
    }

    // Loading and closing hold the file mutex while the engine notifies under its listener lock:
    // the file mutex comes first everywhere, so the file closes once this notification has let
    // go of the listener lock, before the reset goes on.
    loudness.runOutsideListenerLock ([this]
    {
        const std::lock_guard<std::mutex> lock (fileMutex);
        audioFile.closeFileIfOpen (&playbackState, true);
    });
}

//==============================================================================
void LoudnessAudioProcessor::closeAudioFile()
{
    if (audioFile.isFileClosed())
        return;

    {
        const std::lock_guard<std::mutex> lock (fileMutex);
        audioFile.closeFileIfOpen (&playbackState, true);
    }

    loudness.restartMeasurements();
    loudness.notifyAppearance();
}

void LoudnessAudioProcessor::loadAudioFiles (const juce::StringArray& paths)
{
    loudness.restartMeasurements();
    std::unique_lock<std::mutex> lock (fileMutex);

    audioFile.loadFiles (playbackState, paths, true);

    if (audioFile.get() == AudioFileState::Loading)
    {
        audioFile.closeFile (&playbackState, true);
        loudness.restartMeasurements();
        loudness.notifyAppearance();
        return;
    }

    const bool loaded = audioFile.isFileLoaded();
    lock.unlock();

    if (loaded)
        loudness.notifyAppearance();
}

void LoudnessAudioProcessor::loadAndOptimize (const juce::String& path)
{
    loadAudioFiles (juce::StringArray (path));

    const std::lock_guard<std::mutex> lock (fileMutex);
    audioFile.optimize (playbackState);
}

bool LoudnessAudioProcessor::exportAudioFile (const juce::String& path)
{
    return audioFile.exportFile (playbackState, path.isEmpty() ? nullptr : path.toRawUTF8(), true);
}

bool LoudnessAudioProcessor::isPlaybackChannelSetCompatible (const std::optional<juce::AudioChannelSet>& channelSet)
{
    if (audioFile.getFileState() < static_cast<std::int32_t> (AudioFileState::Loaded))
        return false;

    return channelSetsCompatible (channelSet, audioFile.getPlaybackChannelSet (playbackState));
}

void LoudnessAudioProcessor::channelSetChanged (std::optional<juce::AudioChannelSet> channelSet)
{
    // Both steps wait for the callback lock. The audio thread notifies while it holds that lock,
    // so they run once the engine's listener lock is released.
    loudness.runOutsideListenerLock ([this, channelSet]
    {
        if (channelSet.has_value())
        {
            // A host's block reads the bus layout: it changes only between blocks.
            const juce::ScopedLock lock (getCallbackLock());
            const bool isInput = getBusCount (true) > 0;

            if (auto* bus = getBus (isInput, 0); bus != nullptr && bus->getCurrentLayout() != *channelSet)
                bus->setCurrentLayout (*channelSet);
        }

        audioFile.preparePlayback (playbackState, channelSet);
    });
}

void LoudnessAudioProcessor::configurationChanged (std::int32_t, std::int32_t, bool, double)
{
    // Moving a host parameter takes its listener lock and then, through the host-value hook,
    // the engine's listener lock: the ranges follow once the engine's lock is released, so
    // the two locks are always taken in that order.
    loudness.runOutsideListenerLock ([this] { updateLookaheadRanges(); });
}

template <typename Visit>
void LoudnessAudioProcessor::forEachOpenEditor (Visit&& visit)
{
    const std::lock_guard<std::mutex> lock (openEditorsLock);

    for (auto* editor : openEditors)
        visit (*editor);
}

// The slots are also read and written by the state writer and reader: the state mutex keeps them apart.
void LoudnessAudioProcessor::storeABSlot (int slot)
{
    const std::lock_guard<std::recursive_mutex> lock (processorMutex);
    abSlots.storeSlot (slot, loudness, *this);
}

bool LoudnessAudioProcessor::recallABSlot (int slot)
{
    const std::lock_guard<std::recursive_mutex> lock (processorMutex);

    if (! abSlots.recallSlot (slot, loudness, *this))
        return false;

    LoudnessGainChangeWriteFeature::reset();
    return true;
}

int LoudnessAudioProcessor::copyActiveABSlot()
{
    const std::lock_guard<std::recursive_mutex> lock (processorMutex);
    return abSlots.copyActiveSlot (loudness, *this);
}

void LoudnessAudioProcessor::resetEnded (bool, bool, bool)
{
    abSlots.activeSlot = 0;

    for (int slot = 0; slot < LoudnessABSlots::numSlots; ++slot)
        abSlots.storeSlot (slot, loudness, *this);

    forEachOpenEditor ([] (LoudnessAudioProcessorEditor& editor) { editor.postCommandMessage (LoudnessAudioProcessorEditor::resetViewCommand); });
}

void LoudnessAudioProcessor::refresh()
{
    forEachOpenEditor ([] (LoudnessAudioProcessorEditor& editor) { editor.triggerPendingUpdates (false); });
}

void LoudnessAudioProcessor::refreshAppearance()
{
    forEachOpenEditor ([] (LoudnessAudioProcessorEditor& editor) { editor.triggerPendingUpdates (true); });
}

//==============================================================================
juce::AudioProcessorEditor* LoudnessAudioProcessor::createEditor()
{
    // The editor joins the open editors itself, which sets the engine's editor-open flag.
    return new LoudnessAudioProcessorEditor (*this, getEditorWidth(), getEditorHeight());
}

bool LoudnessAudioProcessor::hasEditor() const
{
    return true;
}

void LoudnessAudioProcessor::addOpenEditor (LoudnessAudioProcessorEditor* editor)
{
    if (editor == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (openEditorsLock);
    openEditors.insert (editor);
    loudness.setEditorOpen (true);
}

void LoudnessAudioProcessor::removeOpenEditor (LoudnessAudioProcessorEditor* editor)
{
    const std::lock_guard<std::mutex> lock (openEditorsLock);
    openEditors.erase (editor);
    loudness.setEditorOpen (! openEditors.empty());
}

int LoudnessAudioProcessor::getNumOpenEditors() const
{
    const std::lock_guard<std::mutex> lock (openEditorsLock);
    return static_cast<int> (openEditors.size());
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
