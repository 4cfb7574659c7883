#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/engine/LoudnessBlockTrace.h"

#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/params/LoudnessParamClasses.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <type_traits>
#include <utility>

// The block routine's frame: the per-call set-up, the input stage into the rows, the
// engine-block loop and the output stage through the detector-EQ monitor. Lock order:
// engine, analysis, history, released in reverse at the end of the call.

namespace
{
/** While the engine rebuilds, the call only copies input to output and touches nothing else. */
template <typename Sample>
bool copyChannelsIfReconfiguring (bool reconfiguring, int numInputs, int numOutputs,
                                  const juce::AudioBuffer<Sample>& input, juce::AudioBuffer<Sample>& output)
{
    if (! reconfiguring)
        return false;

    const auto numSamples = std::min (input.getNumSamples(), output.getNumSamples());
    const auto numCopied = std::max (0, std::min ({ numInputs, numOutputs, output.getNumChannels() }));

    for (int c = 0; c < numCopied; ++c)
    {
        if (c >= input.getNumChannels())
            output.clear (c, 0, numSamples);
        else if (input.getReadPointer (c) != output.getReadPointer (c))
            output.copyFrom (c, 0, input, c, 0, numSamples);

        // Bad samples leave as silence here too, as they would through the rows.
        auto* samples = output.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = Sample (0);
    }

    // Every channel the copy does not cover is silenced, including those beyond numOutputs.
    if (! output.hasBeenCleared())
        for (int c = numCopied; c < output.getNumChannels(); ++c)
            output.clear (c, 0, output.getNumSamples());

    return true;
}

template <typename Sample>
const Sample* channelOrNull (const juce::AudioBuffer<Sample>& buffer, int channel) noexcept
{
    return channel < buffer.getNumChannels() ? buffer.getReadPointer (channel) : nullptr;
}
} // namespace

template <>
LoudnessBlockRows<float> Loudness::getBlockRows<float> (LoudnessBlockProcessor& block) noexcept
{
    return { block.inputRows, block.sidechainRows, block.outputRows, monitorRows };
}

template <>
LoudnessBlockRows<double> Loudness::getBlockRows<double> (LoudnessBlockProcessor& block) noexcept
{
    return { block.inputRowsDouble, block.sidechainRowsDouble, block.outputRowsDouble, monitorRowsDouble };
}

//==============================================================================
void Loudness::process (int numInputs, int numOutputs,
                        const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& detector,
                        juce::AudioBuffer<float>& output, std::int64_t position, bool bypassed)
{
    processBuffers (numInputs, numOutputs, input, detector, output, position, bypassed);
}

void Loudness::processDouble (int numInputs, int numOutputs,
                              const juce::AudioBuffer<double>& input, const juce::AudioBuffer<double>& detector,
                              juce::AudioBuffer<double>& output, std::int64_t position, bool bypassed)
{
    processBuffersDouble (numInputs, numOutputs, input, detector, output, position, bypassed);
}

void Loudness::processInPlace (int numInputs, int numOutputs, juce::AudioBuffer<float>& buffer,
                               std::int64_t position, bool bypassed)
{
    processBuffers (numInputs, numOutputs, buffer, buffer, buffer, position, bypassed);
}

void Loudness::processInPlaceDouble (int numInputs, int numOutputs, juce::AudioBuffer<double>& buffer,
                                     std::int64_t position, bool bypassed)
{
    processBuffersDouble (numInputs, numOutputs, buffer, buffer, buffer, position, bypassed);
}

void Loudness::processBuffers (int numInputs, int numOutputs,
                               const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& detector,
                               juce::AudioBuffer<float>& output, std::int64_t position, bool bypassed)
{
    runBlockRoutine (numInputs, numOutputs, input, detector, output, position, bypassed);
}

void Loudness::processBuffersDouble (int numInputs, int numOutputs,
                                     const juce::AudioBuffer<double>& input, const juce::AudioBuffer<double>& detector,
                                     juce::AudioBuffer<double>& output, std::int64_t position, bool bypassed)
{
    runBlockRoutine (numInputs, numOutputs, input, detector, output, position, bypassed);
}

bool Loudness::isOfflineBlock() const noexcept
{
    switch (static_cast<BlockMode> (blockMode.load()))
    {
        case BlockMode::offline:  return true;
        case BlockMode::realtime: return false;
        case BlockMode::unknown:  break;
    }

    return getPlaybackState() == PluginPlaybackState::PlayingOffline;
}

bool Loudness::isReconfiguring() const noexcept
{
    return rebuildsRunning.load() > 0 || structuralWork.owesRebuild();
}

void Loudness::finishRebuildsBeforeBlock (PluginLocked<LoudnessBlockProcessor>::Access& access)
{
    // A rebuild posted to the worker runs here; one running on another thread holds the engine
    // mutex, but lets it go for a moment after it counts itself: the count is read under the
    // mutex, and again until no rebuild is left.
    while (isReconfiguring())
    {
        access.unlock();
        structuralWork.runPending();
        std::this_thread::yield();
        access.lock();
    }
}

void Loudness::startRender (int keepSamples, bool bypassed, bool doublePrecision)
{
    if (doublePrecision)
        startRenderWith<double> (keepSamples, bypassed);
    else
        startRenderWith<float> (keepSamples, bypassed);
}

template <typename Sample>
void Loudness::startRenderWith (int keepSamples, bool bypassed)
{
    // The input the host fed for this render before it said so: main and detector channels.
    juce::AudioBuffer<Sample> kept;

    {
        dryDelay.adopt();
        const auto latency = std::max (0, getLatencySamples());
        const auto keep = static_cast<int> (std::clamp<std::int64_t> (keepSamples, 0, std::min<std::int64_t> (dryDelay.getNumValid(), latency)));
        const auto half = dryDelay.getNumChannels() / 2;

        if (keep > 0 && half > 0)
        {
            kept.setSize (2 * half, keep);

            for (int c = 0; c < 2 * half; ++c)
                dryDelay.read (c, kept.getWritePointer (c), keep, keep);
        }
    }

    reconfigureCurrent (true, true);

    if (kept.getNumSamples() == 0)
        return;

    // Heard again in the host's largest blocks; what comes out was the pre-roll's, which the host drops.
    const auto half = kept.getNumChannels() / 2;
    const auto chunk = std::max (1, std::min (kept.getNumSamples(), maxHostBlockSize.load() > 0 ? maxHostBlockSize.load() : 512));
    const auto numOutputs = getNumOutputs();
    juce::AudioBuffer<Sample> scratch (std::max (numOutputs, 1), chunk);

    for (int done = 0; done < kept.getNumSamples(); done += chunk)
    {
        const auto n = std::min (chunk, kept.getNumSamples() - done);
        const juce::AudioBuffer<Sample> input (kept.getArrayOfWritePointers(), half, done, n);
        const juce::AudioBuffer<Sample> detector (kept.getArrayOfWritePointers() + half, half, done, n);
        juce::AudioBuffer<Sample> output (scratch.getArrayOfWritePointers(), scratch.getNumChannels(), 0, n);
        runBlockRoutine (half, numOutputs, input, detector, output, -1, bypassed);
    }
}

void Loudness::requestFreshStart() noexcept
{
    freshStartsAsked.fetch_add (1);

    if (structuralWork.mustDefer())
    {
        structuralWork.post (LoudnessStructuralWork::freshStart);
        return;
    }

    try
    {
        if (! isOfflineBlock())
        {
            runFreshStart();
            return;
        }

        // An export's start may wait: it rebuilds the whole engine afresh, so that it never
        // depends on what played before it.
        // Answered first, so that the worker does not make a lesser one after it.
        freshStartsDone.store (freshStartsAsked.load());

        {
            const PluginLocked<LoudnessHistory>::Access access (history);
            access->levelSet.clearSelf (-1, getMeasurementType(), MEASUREMENT_TYPE_OUTPUT);
        }

        reconfigureCurrent (true, true);
    }
    catch (const std::exception&)
    {
        // The rebuild reports its own failures; the player must not wait for ever.
        freshStartsDone.store (freshStartsAsked.load());
    }
}

void Loudness::runFreshStart()
{
    // Under the engine mutex, the ask is read and answered at once: a fresh start made meanwhile
    // on another thread (an export's first block) is not made again in the middle of its render.
    PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
    const auto asked = freshStartsAsked.load();

    if (freshStartsDone.load() == asked)
        return;

    {
        // The played output's measurements start again with it.
        const PluginLocked<LoudnessHistory>::Access historyAccess (history);
        historyAccess->levelSet.clearSelf (-1, getMeasurementType(), MEASUREMENT_TYPE_OUTPUT);
    }

    // Meters, gains, detector filters and delay lines anew, in the present configuration: no
    // rebuild, so nothing waits for a running optimisation and the host hears of nothing.
    auto& block = *access;

    try
    {
        makingResidentPages ([&]
        {
            prepareMeasurement (block.numOutputs.load(), 0, static_cast<double> (getSampleRate()));
            block.installMeterBanks (*this, {});
            block.inputAvailable = 0;
            block.sourceOffset = 0;
            prepareRows (block, 0);
        });
    }
    catch (const std::bad_alloc&)
    {
        failPreparationLocked (block);
    }

    LoudnessLimiterMeterFeature::reset();
    outputPeakDb = -std::numeric_limits<float>::infinity();
    outputPeakHoldDb = -std::numeric_limits<float>::infinity();
    gainStage.reset();

    // An export's start may have answered a later ask meanwhile (it does so before it takes the
    // engine mutex): the answer never goes back, or the export would start afresh once more.
    for (auto done = freshStartsDone.load(); static_cast<std::int32_t> (asked - done) > 0
                                             && ! freshStartsDone.compare_exchange_weak (done, asked);)
    {
    }
}

template <typename Sample>
void Loudness::playDryWhileRebuilding (int numInputs, int numOutputs, const juce::AudioBuffer<Sample>& input,
                                       const juce::AudioBuffer<Sample>& detector, juce::AudioBuffer<Sample>& output, bool bypassed)
{
    const auto n = std::min (input.getNumSamples(), output.getNumSamples());
    standInPlayed.store (true);

    // Rings grown or rebuilt meanwhile are taken here, with the input that came since their copy.
    dryDelay.adopt();

    // The input kept for the rebuilt engine is the span before the stand-in's first block and all
    // that follows, however long the rebuild waits for its thread.
    dryDelay.pin();

    // Written first: input and output may be the same channels.
    const auto half = dryDelay.getNumChannels() / 2;

    for (int c = 0; c < half; ++c)
    {
        dryDelay.write (c, c < numInputs ? channelOrNull (input, c) : nullptr, n);
        dryDelay.write (half + c, c < numInputs ? channelOrNull (detector, c) : nullptr, n);
    }

    dryDelay.advance (n);

    // The stand-in keeps to the latency the host was told (without a processor to tell it, the one
    // of the settings the rebuild is for).
    const auto told = hostLatency.load();
    const auto delay = std::max (0, getDelayCompensation() ? (told >= 0 ? told : getReportedLatency()) : dryDelaySamples.load());

    // Never the raw input: the gains the engine left and the ceiling in force shape it, as the
    // gain stage would, until the engine takes over again.
    const auto [settings, ceilingDb] = readStandInSettings (bypassed);

    for (int c = 0; c < output.getNumChannels(); ++c)
    {
        if (c < std::min (half, numOutputs))
        {
            dryDelay.read (c, output.getWritePointer (c), delay + n, n);
            const auto kept = standInGains.get (c);
            LoudnessGainStage::Channel<Sample> shaped;
            shaped.index = c;
            shaped.in = shaped.out = output.getWritePointer (c);
            shaped.length = n;
            shaped.processed = kept.processed;
            shaped.audible = kept.audible;
            LoudnessGainStage::playStandIn (settings, kept.gainDb, ceilingDb, shaped);
        }
        else
        {
            output.clear (c, 0, output.getNumSamples());
        }
    }
}

std::pair<LoudnessGainStage::Settings, float> Loudness::readStandInSettings (bool bypassed) const noexcept
{
    LoudnessGainStage::Settings s;
    s.outputType = static_cast<OutputType> (getInt (PLUGIN_PARAM_INT_OUTPUT_TYPE));
    s.bypassed = bypassed || s.outputType == OUTPUT_TYPE_BYPASS || getBypass();
    s.wet = getFloat (PLUGIN_PARAM_FLOAT_DRY_WET) * 0.01f;
    s.outputGainDb = getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2);

    constexpr auto none = -std::numeric_limits<float>::infinity();
    const auto limiterMode = static_cast<LimiterMode> (getInt (PLUGIN_PARAM_INT_LIMITER_MODE));
    const auto coming = s.bypassed || limiterMode == LIMITER_MODE_NONE
                            ? none
                            : getFloat (getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK) ? PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD
                                                                                    : PLUGIN_PARAM_FLOAT_LIMITER_CEILING);
    const auto inForce = standInGains.getCeilingDb();
    const auto ceilingDb = coming == none ? inForce : (inForce == none ? coming : std::min (coming, inForce));
    return { s, ceilingDb };
}

template <typename Sample>
void Loudness::keepDryInput (const LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, int numInputs,
                             const juce::AudioBuffer<Sample>& input, const juce::AudioBuffer<Sample>& detector, bool bypassed)
{
    dryDelay.adopt();
    dryDelay.unpin();

    const auto half = dryDelay.getNumChannels() / 2;
    const auto latency = block.latencySamples.load();

    // The primed delay of a rebuild takes the input that came before this block: the output
    // goes on at the delay it had, and as the stand-in plays it: at the gains and ceiling in force.
    if (primeFromDry.exchange (false))
    {
        const auto [settings, ceilingDb] = readStandInSettings (bypassed);

        for (int r = 0; r < rows.output.getNumRows(); ++r)
        {
            if (rows.output.getNumAvailable (r) != latency)
                continue;

            LoudnessGainStage::Channel<Sample> shaped;
            shaped.index = r;
            shaped.in = shaped.out = rows.output.getReadPointer (r, latency);
            shaped.length = latency;
            dryDelay.read (r < half ? r : -1, shaped.out, latency, latency);
            const auto kept = standInGains.get (r);
            shaped.processed = kept.processed;
            shaped.audible = kept.audible;
            LoudnessGainStage::playStandIn (settings, kept.gainDb, ceilingDb, shaped);
        }

        for (int r = 0; r < rows.monitor.getNumRows(); ++r)
            if (rows.monitor.getNumAvailable (r) == latency)
                dryDelay.read (r < half ? half + r : -1, rows.monitor.getReadPointer (r, latency), latency, latency);
    }

    const auto n = input.getNumSamples();

    for (int c = 0; c < half; ++c)
    {
        dryDelay.write (c, c < numInputs ? channelOrNull (input, c) : nullptr, n);
        dryDelay.write (half + c, c < numInputs ? channelOrNull (detector, c) : nullptr, n);
    }

    dryDelay.advance (n);
    dryDelaySamples.store (latency);
}

void Loudness::linkLimiterCeiling()
{
    if (getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK))
        setFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, false, nullptr, getFloat (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD));
}

//==============================================================================
template <typename Sample>
void Loudness::runBlockRoutine (int numInputs, int numOutputs, const juce::AudioBuffer<Sample>& input,
                                const juce::AudioBuffer<Sample>& detector, juce::AudioBuffer<Sample>& output,
                                std::int64_t position, bool bypassed)
{
    // A host block longer than announced grows the rows once; every later rebuild and fresh
    // start sizes them for it, so that they never grow on the audio thread again.
    if (const auto length = input.getNumSamples(); length > maxHostBlockSize.load())
        maxHostBlockSize.store (length);

    blocksInDouble.store (std::is_same_v<Sample, double>, std::memory_order_relaxed);

    // Offline the host waits for a rebuild: none leaves a hole in a render.
    const bool offline = isOfflineBlock();

    struct Traced
    {
        LoudnessBlockTrace::Record record;
        const juce::AudioBuffer<Sample>& out;
        ~Traced()
        {
            if (! LoudnessBlockTrace::enabled())
                return;

            if (out.getNumChannels() > 0 && out.getNumSamples() > 0)
                record.out0 = static_cast<float> (out.getReadPointer (0)[0]);
            LoudnessBlockTrace::add (record);
        }
    } traced { {}, output };

    if (LoudnessBlockTrace::enabled())
    {
        traced.record.who = this;
        traced.record.position = position;
        traced.record.written = dryDelay.getWritten();
        traced.record.kind = LoudnessBlockTrace::engineBlock;
        traced.record.samples = input.getNumSamples();
        traced.record.delay = hostLatency.load();
        if (input.getNumChannels() > 0 && input.getNumSamples() > 1)
        {
            traced.record.in0 = static_cast<float> (input.getReadPointer (0)[0]);
            traced.record.in1 = static_cast<float> (input.getReadPointer (0)[1]);
        }
    }

    // Without rows the engine reports no latency, and the input passes as it is.
    if (! offline && copyChannelsIfReconfiguring (preparationFailed.load(), numInputs, numOutputs, input, output))
    {
        traced.record.kind = LoudnessBlockTrace::copied;
        dryDelay.adopt(); // lets go of the rings a failed rebuild released
        return;
    }

    if (! offline && isReconfiguring())
    {
        traced.record.kind = LoudnessBlockTrace::standIn;
        playDryWhileRebuilding (numInputs, numOutputs, input, detector, output, bypassed);
        return;
    }

    linkLimiterCeiling();

    LoudnessBlockCall call;
    call.outputType = static_cast<OutputType> (getInt (PLUGIN_PARAM_INT_OUTPUT_TYPE));
    call.bypassed = bypassed || call.outputType == OUTPUT_TYPE_BYPASS || getBypass();
    call.callLength = input.getNumSamples();

    // In real time the block never waits for the engine mutex: its other holders are state loads,
    // programs, resets and rebuilds, whose work the stand-in plays over as it plays over a rebuild.
    PluginLocked<LoudnessBlockProcessor>::Access engineAccess (blockState, std::try_to_lock);

    if (! engineAccess.ownsLock())
    {
        if (! offline)
        {
            traced.record.kind = LoudnessBlockTrace::standIn;
            traced.record.extra = 1;
            playDryWhileRebuilding (numInputs, numOutputs, input, detector, output, bypassed);
            return;
        }

        engineAccess.lock();
    }

    struct BlockInEngine
    {
        std::atomic<bool>& flag;
        explicit BlockInEngine (std::atomic<bool>& f) : flag (f) { flag.store (true); }
        ~BlockInEngine() { flag.store (false); }
    } const inEngine { blockInEngine };

    if (offline)
    {
        finishRebuildsBeforeBlock (engineAccess);

        if (copyChannelsIfReconfiguring (preparationFailed.load(), numInputs, numOutputs, input, output))
            return;
    }

    auto& block = *engineAccess;

    // The stand-in played input the rows never took: unless a rebuild since primes them from the
    // rings, they lag by as long (a whole latency of silence after a fresh start). A reconfigure
    // that changed nothing, or stand-in blocks after its check, leave them so: start them again.
    if (standInPlayed.exchange (false) && ! primeFromDry.load())
        restartRowsLocked (block);

    const auto rows = getBlockRows<Sample> (block);
    if (primeFromDry.load())
        traced.record.kind = LoudnessBlockTrace::primed;
    traced.record.delay = block.latencySamples.load();
    keepDryInput (block, rows, numInputs, input, detector, call.bypassed);

    // Under the engine mutex: prepareMeasurement and the analysis thread step the same holder.
    const auto detectorSettings = updateFilterSmoothing (block.gainBlockCount.load());

    fillBlockCall (call, block, rows, numInputs, numOutputs, output.getNumChannels());
    enableMeterTypes (block, call);
    updateMeterSettings (block, detectorSettings);
    runInputStage (block, rows, call, input, detector, position);

    const PluginLocked<LoudnessAnalysisState>::Access analysisAccess (analysisState);
    const PluginLocked<LoudnessHistory>::Access historyAccess (history);

    runEngineBlocks (block, rows, call);
    runOutputStage (rows, call, output, detectorSettings);
}

template <typename Sample>
void Loudness::fillBlockCall (LoudnessBlockCall& call, const LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows,
                              int numInputs, int numOutputs, int outputChannels) const noexcept
{
    // Lengths and counts come from the rows themselves, so a rebuild between the caller's
    // reading and the engine lock can never leave the call working on rows of another shape.
    call.blockLength = rows.sidechain.getBlockSize();
    call.numInputs = std::clamp (numInputs, 0, std::min (rows.input.getNumRows(), static_cast<int> (block.channelStates.size())));
    call.numOutputs = std::clamp (numOutputs, 0, std::min (rows.output.getNumRows(), outputChannels));
    call.type = getMeasurementType();
    call.limiterMode = static_cast<LimiterMode> (getInt (PLUGIN_PARAM_INT_LIMITER_MODE));
    call.sidechain = getSidechain();
    call.playingOffline = getPlaybackState() == PluginPlaybackState::PlayingOffline;
    call.deltaRaster = isDeltaRaster (getInt (PLUGIN_PARAM_INT_RASTER_TYPE));

    const auto budgetBlocks = block.budgetSamples == 0 || call.blockLength <= 0
                                  ? 0 : (block.budgetSamples - 1) / call.blockLength + 1;
    call.ringSize = 2 * budgetBlocks + 2;
}

void Loudness::enableMeterTypes (LoudnessBlockProcessor& block, const LoudnessBlockCall& call)
{
    const auto enableType = getPhase() == LOUDNESS_OPTIMIZATION_ANALYZING ? static_cast<int> (LOUDNESS_TYPE_ALL) : call.type;

    for (auto* bank : { block.sourceBank.get(), block.sidechainBank.get(), block.outputBank.get() })
        if (bank != nullptr)
            bank->enableLoudnessTypeWithPeaks (static_cast<LoudnessWindowType> (enableType), call.limiterMode);

    if (getCompensationLearn() && block.outputBank != nullptr)
    {
        const auto compensationType = getInt (PLUGIN_PARAM_INT_COMPENSATION_MODE) == COMPENSATION_MODE_INTEGRATED
                                          ? getIntegratedMeasurementType() : call.type;
        block.outputBank->enableLoudnessType (static_cast<LoudnessWindowType> (compensationType));
    }

    // A peak-ratio meter reads its peak and its level from the output bank, linked as the current type.
    if (const auto [peakKind, levelKind] = getPeakRatioKinds (getInt (PLUGIN_PARAM_INT_METER_TYPE_V2));
        peakKind >= 0 && block.outputBank != nullptr)
    {
        const auto linked = isChannelLinked (call.type);
        block.outputBank->enableLoudnessType (static_cast<LoudnessWindowType> (makeLoudnessType (peakKind, linked)));
        block.outputBank->enableLoudnessType (static_cast<LoudnessWindowType> (makeLoudnessType (levelKind, linked)));
    }

    if (getLearnSource() || getLearnTarget())
    {
        const auto linked = makeLoudnessType (getBaseLoudnessType (call.type), true);

        for (auto* bank : { block.sourceBank.get(), block.sidechainBank.get(), block.outputBank.get() })
            if (bank != nullptr)
                bank->enableLoudnessType (static_cast<LoudnessWindowType> (linked));
    }

    ensureMeterStates (block);

    if (block.sidechainBank != nullptr)
        sidechainTypes.store (block.sidechainBank->getEnabledTypes());
}

void Loudness::updateMeterSettings (LoudnessBlockProcessor& block, const LoudnessDetectorEQ::Settings& detectorSettings)
{
    if (parametersChanged.exchange (false))
    {
        configureMeterBanks (block, detectorSettings);
        return;
    }

    // The detector-EQ glide moves every block, not only when a parameter changes;
    // the equaliser redesigns only when the settings differ.
    for (auto* bank : { block.sidechainBank.get(), block.sourceBank.get(), block.outputBank.get() })
        if (bank != nullptr)
            bank->getDetectorEQ().setSettings (detectorSettings);
}

template <typename Sample>
void Loudness::runInputStage (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call,
                              const juce::AudioBuffer<Sample>& input, const juce::AudioBuffer<Sample>& detector, std::int64_t position)
{
    // The rows take the whole host block; the engine blocks take it from there.
    const auto inputGain = decibelsToGain (false, getFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2));

    for (int c = 0; c < call.numInputs; ++c)
    {
        rows.input.append (c, channelOrNull (input, c), position, call.callLength, inputGain);
        rows.sidechain.append (c, channelOrNull (detector, c), position, call.callLength, inputGain);

        if (c < rows.monitor.getNumRows())
            rows.monitor.append (c, channelOrNull (detector, c), position, call.callLength, inputGain);

        block.inputAvailable = rows.input.getNumRows() > 0 ? rows.input.getNumAvailable (0) : 0;
    }
}

template <typename Sample>
void Loudness::runEngineBlocks (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, LoudnessBlockCall& call)
{
    while (call.numInputs > 0 && rows.sidechain.getNumRows() > 0 && call.blockLength > 0)
    {
        const auto passLength = call.blockLength;

        if (rows.sidechain.getNumAvailable (0) < passLength)
            break;

        meterBlock (block, rows, call, passLength);

        // Only metered samples count toward the look-ahead: the rows also hold the rest of the
        // host block, and counting those would shorten the look-ahead for long host blocks.
        const auto delay = block.delaySamples.load();
        const auto metered = rows.input.getNumAvailable (0) - rows.sidechain.getNumAvailable (0);

        if (metered >= (delay == 0 ? call.blockLength : delay))
        {
            const auto blockIndex = analyseLookahead (block, rows, call);

            if (endOfInput.load())
            {
                runEndOfInputPass (block, rows, call);
                handOffBlock (block, rows, call, blockIndex, false);
            }
            else
            {
                runGainStage (block, rows, call);
                handOffBlock (block, rows, call, blockIndex, true);
            }
        }
        else
        {
            for (int c = 0; c < call.numInputs; ++c)
                block.channelStates[static_cast<std::size_t> (c)].jumpPending = true;
        }

        block.writeRingIndex = (block.writeRingIndex + 1) % call.ringSize;
        addProcessedSamples (static_cast<std::uint64_t> (call.blockLength));
        sampleCounter += call.blockLength;
    }
}

template <typename Sample>
void Loudness::runOutputStage (LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call,
                               juce::AudioBuffer<Sample>& output, const LoudnessDetectorEQ::Settings& detectorSettings)
{
    // A call without samples takes nothing from the rows, so the output stays aligned.
    if (call.callLength <= 0)
        return;

    const auto n = call.numProcessed();
    const auto take = call.callLength;
    constexpr auto none = -std::numeric_limits<float>::infinity();

    if (rows.output.getNumRows() == 0 || rows.output.getNumAvailable (0) < take)
    {
        if (! output.hasBeenCleared())
            output.clear();

        outputPeakDb = outputPeakHoldDb = none;
        return;
    }

    auto& outputPointers = [this]() -> auto& {
        if constexpr (std::is_same_v<Sample, float>) return outputChannelPointers; else return outputChannelPointersDouble;
    }();
    auto& monitorPointers = [this]() -> auto& {
        if constexpr (std::is_same_v<Sample, float>) return monitorChannelPointers; else return monitorChannelPointersDouble;
    }();

    outputPointers.resize (static_cast<std::size_t> (n));
    monitorPointers.resize (static_cast<std::size_t> (n));

    for (int c = 0; c < n; ++c)
        outputPointers[static_cast<std::size_t> (c)] = rows.output.getReadPointer (c, take);

    const bool monitorReady = rows.monitor.getNumRows() > 0 && rows.monitor.getNumAvailable (0) >= take;

    for (int c = 0; c < n; ++c)
        monitorPointers[static_cast<std::size_t> (c)] = monitorReady && c < rows.monitor.getNumRows()
                                                            ? rows.monitor.getReadPointer (c, take)
                                                            : outputPointers[static_cast<std::size_t> (c)];

    detectorEQMonitor.processBlock (output, outputPointers.data(), monitorPointers.data(), n, take,
                                    getInt (PLUGIN_PARAM_INT_DETECTOR_EQ_MONITOR_MODE), detectorSettings);

    // Channels past the processed ones would otherwise keep whatever the host left in them.
    if (! output.hasBeenCleared())
        for (int c = n; c < output.getNumChannels(); ++c)
            output.clear (c, 0, output.getNumSamples());

    auto peak = none;
    auto peakHold = none;
    const auto& peaks = history.getUnlocked().outputPeakMax;

    for (int c = 0; c < n; ++c)
    {
        if (outputPointers[static_cast<std::size_t> (c)] == nullptr)
            continue;

        rows.output.consume (c, take);

        if (c < peaks.getNumChannels())
        {
            peak = std::max (peak, peaks.getLatest (c));
            peakHold = std::max (peakHold, peaks.getMax (c));
        }
    }

    if (monitorReady)
        for (int r = 0; r < rows.monitor.getNumRows(); ++r)
            if (rows.monitor.getNumAvailable (r) >= take)
                rows.monitor.consume (r, take);

    outputPeakDb = peak;
    outputPeakHoldDb = peakHold;
}

template void Loudness::runBlockRoutine<float> (int, int, const juce::AudioBuffer<float>&, const juce::AudioBuffer<float>&,
                                                juce::AudioBuffer<float>&, std::int64_t, bool);
template void Loudness::runBlockRoutine<double> (int, int, const juce::AudioBuffer<double>&, const juce::AudioBuffer<double>&,
                                                 juce::AudioBuffer<double>&, std::int64_t, bool);
