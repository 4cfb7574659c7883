/*
 * Runs audio channels through FIR kernels by FFT convolution and swaps kernels without a break in
 * the output. update() has to run first: it loads the stored kernels in two waves of pool tasks,
 * sizes the transform from the longest one and builds a starting kernel for the channels. After
 * that, a processing call for channel 0 takes a smoothing step, which may put a new kernel
 * spectrum into the idle convolution state of a channel and mark a crossfade; the processing call
 * of that channel then carries it out. The work buffers are shared between channels, so channels
 * must be processed one after another, not in parallel.
 */
#include "zyv_loudness/filters/LoudnessContourFIR.h"

#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/filters/LoudnessContourType.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <thread>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

bool nearlyEqual (float a, float b) noexcept
{
    // The equality test comes first because two equal infinities subtract to NaN, which would fail
    // the tolerance test; settings can start with a reference level of minus infinity.
    return a == b || std::abs (a - b) < 0.001f;
}

// Runs a wave of tasks on the pool and waits for all of them; the first failure in
// starting order leaves only after every task has finished.
void runWave (boost::asio::thread_pool* pool, std::vector<std::function<void()>>& tasks)
{
    std::vector<std::future<void>> futures;
    futures.reserve (tasks.size());

    for (auto& task : tasks)
    {
        // The task is moved out of the vector, so the caller must clear the vector before filling
        // it again. Shared ownership keeps the packaged task alive until the pool has run it, and
        // an exception thrown inside it is stored in its future.
        auto packaged = std::make_shared<std::packaged_task<void()>> (std::move (task));
        futures.push_back (packaged->get_future());

        if (pool != nullptr)
        {
            // The library's own default argument trips the null-pointer warning at the call.
           #pragma GCC diagnostic push
           #pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
            boost::asio::post (*pool, [packaged] { (*packaged)(); });
           #pragma GCC diagnostic pop
        }
        else
            (*packaged)();
    }

    // Waiting comes before any get() because the tasks hold references to the caller's locals. If
    // get() threw while others still ran, the caller would unwind and destroy data they are
    // writing.
    for (auto& f : futures)
        f.wait();

    for (auto& f : futures)
        f.get();
}
} // namespace

//==============================================================================
bool LoudnessContourFIR::ChannelSettings::equals (const ChannelSettings& other) const noexcept
{
    return type == other.type
        && nearlyEqual (referenceSpl, other.referenceSpl)
        && nearlyEqual (weight, other.weight)
        && nearlyEqual (outputGainDb, other.outputGainDb)
        && nearlyEqual (trueGainDb, other.trueGainDb)
        && makeupGain == other.makeupGain
        && bypass == other.bypass;
}

LoudnessContourFIR::LoudnessContourFIR (LoudnessParams* engineParams)
    : LoudnessContour (engineParams)
{
}

LoudnessContourFIR::~LoudnessContourFIR()
{
    release();
}

void LoudnessContourFIR::setKernelSource (LoudnessContourKernelSource source)
{
    // Takes effect at the next loadFilters(), which reads it. The pool tasks call the source from
    // several threads at once, so it must tolerate concurrent calls.
    kernelSource = std::move (source);
}

int LoudnessContourFIR::levelCount (int contourType) noexcept
{
    return getContourLevelCount (contourType);
}

//==============================================================================
float LoudnessContourFIR::getMeanGain() const
{
    if (channelCount <= 0)
        return 0.0f;

    float sum = 0.0f;

    // A gain of minus infinity or NaN is skipped, as a single one would turn the whole sum into
    // the same value.
    for (const auto& channel : channels)
        if (! channel.isLfe && std::isfinite (channel.applied.outputGainDb))
            sum += channel.applied.outputGainDb;

    return sum / static_cast<float> (channelCount);
}

bool LoudnessContourFIR::takeResponseChanged (int channel)
{
    // The size of the vector is tested as well as the channel count, since the vector is empty
    // before update() and after release() whatever the count is.
    if (channel < 0 || channel >= channelCount || channel >= static_cast<int> (channels.size()))
        return false;

    // Reading clears the flag, so one change is reported to one caller only; a second reader would
    // see false.
    auto& state = channels[static_cast<size_t> (channel)];
    const auto changed = state.responseChanged;
    state.responseChanged = false;
    return changed;
}

void LoudnessContourFIR::recomputeResponses()
{
    // The kernel length is 0 before loading and after release(), when there is no spectrum to
    // read.
    if (channelCount == 0 || kernelLength == 0)
        return;

    for (int k = 0; k < static_cast<int> (channels.size()); ++k)
    {
        writeResponse (k);
        channels[static_cast<size_t> (k)].responseChanged = true;
    }
}

void LoudnessContourFIR::writeResponse (int channel)
{
    const auto index = static_cast<size_t> (channel);

    if (binCount < 1 || index >= responses.size() || static_cast<int> (responses[index].size()) < fft.getNumBins())
        return;

    // The linear gain of each bin: the analysis magnitudes double the inner bins for
    // one-sided amplitude, which a filter's response must not.
    auto* response = responses[index].data();
    const auto bins = fft.getNumBins();
    fft.getMagnitudes (channels[index].spectrum.get(), response, false);

    // The first and last bins, DC and Nyquist, have no mirrored partner and so were not doubled;
    // the loop leaves them alone.
    for (int k = 1; k < bins - 1; ++k)
        response[k] *= 0.5f;
}

void LoudnessContourFIR::release()
{
    for (auto& buffer : buffers)
        buffer.free();

    flatState = {};

    for (auto& state : states)
        state = {};

    channels.clear();
    channels.shrink_to_fit();
    fft.release();
    minimumPhase.release();
    // Zero lengths mark the filter as unloaded: computeResponse() and recomputeResponses() return
    // early on them until update() runs again.
    fftSize = 0;
    kernelLength = 0;
}

//==============================================================================
void LoudnessContourFIR::update()
{
    if (channelCount == 0)
        return;

    // Any value other than the minimum phase one selects linear phase. Without an engine the
    // present mode stays.
    if (engine != nullptr)
        phaseMode = engine->getInt (PLUGIN_PARAM_INT_PHASE_MODE) == minimumPhaseMode ? minimumPhaseMode : linearPhaseMode;

    // Has to precede the sizes below, which derive from the kernel length and transform length it
    // sets.
    loadFilters();

    // With L = 5 and a transform of 16, the tail is 4, the linear phase latency 2, the chunk 12
    // and the bin count 9. A chunk of 12 convolved with 5 taps gives 12 + 5 - 1 = 16 samples,
    // which just fits the transform, so nothing wraps round.
    const int L = kernelLength;
    tailLength = L - 1;
    latency = (phaseMode == linearPhaseMode && L > 0) ? (L - 1) / 2 : 0;
    chunkLength = fftSize - L + 1;
    binCount = fftSize / 2 + 1;

    const auto P = static_cast<size_t> (fft.getBufferSize());
    // The two state output buffers hold at least a full block, so a crossfade needs splitting only
    // when a block is longer than both the announced size and the transform buffer.
    crossfadeCapacity = static_cast<int> (blockSize != 0 ? std::max (P, static_cast<size_t> (blockSize)) : P);

    for (int i = 0; i < numBuffers; ++i)
        buffers[static_cast<size_t> (i)].allocate (i >= stateOutputBuffer ? static_cast<size_t> (crossfadeCapacity) : P);

    // Fresh states replace the old ones: state 0 is current, no crossfade is pending and the tails
    // count as in sync.
    channels = std::vector<ChannelState> (static_cast<size_t> (channelCount));

    const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (std::max (1, blockSize)), 1 };

    for (int k = 0; k < channelCount; ++k)
    {
        auto& channel = channels[static_cast<size_t> (k)];

        for (auto& convolution : channel.convolution)
        {
            convolution.tail.assign (static_cast<size_t> (tailLength), 0.0);
            convolution.tailPosition = 0;
            convolution.kernelSpectrum.allocate (P);
        }

        channel.spectrum.allocate (P);
        // The crossfade weight is delayed by the filter latency so that it lines up with the
        // output of a linear phase kernel. After the reset the line holds zeros, which stand for
        // state 0, the current state of a new channel.
        channel.weightDelay.setMaximumDelayInSamples (latency);
        channel.weightDelay.prepare (spec);
        channel.weightDelay.setDelay (static_cast<float> (latency));
        channel.weightDelay.reset();

        const auto type = getChannelType (k);
        channel.isLfe = type == juce::AudioChannelSet::LFE || type == juce::AudioChannelSet::LFE2;

        ChannelSettings initial;
        initial.referenceSpl = minusInfinity;
        channel.settings = initial;
        channel.applied = initial;
        channel.target = {};
        channel.smoothed = {};
    }

    // Only fills in the settings; the loop further down builds the kernels from them, so no
    // crossfade is wanted here.
    updateSmoothing (true);

    // The applied settings must be in place before computeResponse() reads them. Setting the
    // smoothed values to the target lets the first processed block start from there instead of
    // part of the way.
    for (auto& channel : channels)
    {
        channel.smoothed = channel.target;
        channel.applied = channel.settings;
    }

    const auto n = static_cast<size_t> (fftSize);

    // Channel 0 goes first because later channels with equal settings copy its spectra instead of
    // repeating the transform. Both convolution states receive the kernel. The response vectors
    // are not written here; recomputeResponses() does that.
    for (int k = 0; k < channelCount; ++k)
    {
        auto& channel = channels[static_cast<size_t> (k)];
        const auto& first = channels.front();

        if (k > 0 && channel.applied.equals (first.applied))
        {
            for (int s = 0; s < 2; ++s)
                std::copy_n (first.convolution[static_cast<size_t> (s)].kernelSpectrum.get(), n,
                             channel.convolution[static_cast<size_t> (s)].kernelSpectrum.get());

            std::copy_n (first.spectrum.get(), n, channel.spectrum.get());
            continue;
        }

        computeResponse (k);

        for (auto& convolution : channel.convolution)
            std::copy_n (buffers[kernelSpectrumBuffer].get(), n, convolution.kernelSpectrum.get());
    }
}

//==============================================================================
void LoudnessContourFIR::loadFilters()
{
    const auto kernelRate = getContourKernelRate (sampleRate);
    // Collects the largest kernel size over the concurrent tasks.
    std::atomic<int> longest { 0 };
    kernelLength = 0;

    // Declared before the pool, so destroyed after it. The pool joins its threads on destruction,
    // and until then tasks may still write here.
    std::array<ContourCache, 9> caches;

    std::unique_ptr<boost::asio::thread_pool> pool;
    try
    {
        // hardware_concurrency() may return 0 when the count is unknown, which becomes 1 thread;
        // 16 becomes 8.
        const auto threads = std::clamp (std::thread::hardware_concurrency(), 1u, 8u);
        pool = std::make_unique<boost::asio::thread_pool> (static_cast<std::size_t> (threads));
    }
    catch (const std::exception&)
    {
        pool.reset(); // no threads to be had: the waves run on this thread
    }

    std::vector<std::function<void()>> tasks;

    for (int t = 0; t < static_cast<int> (caches.size()); ++t)
    {
        auto& cache = caches[static_cast<size_t> (t)];
        // The vectors get their final size before any task starts. Each task then writes only its
        // own element, which needs no lock, and no element moves while tasks run. A type with 11
        // levels yields 22 tasks, one per level and set.
        const auto levels = static_cast<size_t> (levelCount (t));
        cache.kernelsA.resize (levels);
        cache.kernelsB.resize (levels);
        cache.gainsA.assign (levels, 0.0f);
        cache.gainsB.assign (levels, 0.0f);

        for (int j = 0; j < static_cast<int> (levels); ++j)
            for (bool setA : { true, false })
                tasks.push_back ([this, &cache, setA, t, j, kernelRate, &longest]
                                 { loadFiltersKernelTask (cache, setA, t, j, kernelRate, longest); });
    }

    // The first wave must be complete before L is read, because the second wave centres the
    // kernels in buffers that depend on L.
    runWave (pool.get(), tasks);

    // With no kernel found, L becomes 1, a single tap. An even length grows by one, 4 to 5 for
    // example, so that there is a middle sample at (L - 1) / 2.
    int L = longest.load();
    if (L == 0)
        L = 1;
    if (L % 2 == 0)
        ++L;

    kernelLength = L;

    // The flat kernel is a single 1.0 in the middle with 0 dB of gain: a pure delay with the same
    // centre as the contour kernels.
    ContourCache flatCache;
    std::vector<double> flat (static_cast<size_t> (L), 0.0);
    flat[static_cast<size_t> (L / 2)] = 1.0;
    flatCache.kernelsA = { flat };
    flatCache.kernelsB = { flat };
    flatCache.gainsA = { 0.0f };
    flatCache.gainsB = { 0.0f };

    // Takes the smallest power of two that is at least 2 * L: 16 for L = 5, 2 for L = 1. A chunk
    // is therefore always longer than the tail.
    fftSize = 1;
    while (fftSize < 2 * L)
        fftSize *= 2;

    fft.setup (fftSize, PluginFFT::windowNone, 0.0);
    minimumPhase.prepare (L);

    // The first wave moved its functions out, so the old entries must not be run again.
    tasks.clear();

    // The index is captured by value, since a task may run after the loop has moved on.
    for (int t = 0; t < static_cast<int> (caches.size()); ++t)
        tasks.push_back ([this, t, &caches]
                         { loadFiltersStateTask (caches[static_cast<size_t> (t)], states[static_cast<size_t> (t)], levelCount (t)); });

    tasks.push_back ([this, &flatCache] { loadFiltersStateTask (flatCache, flatState, 1); });

    runWave (pool.get(), tasks);
}

void LoudnessContourFIR::loadFiltersKernelTask (ContourCache& cache, bool setA, int contourType, int level,
                                                double kernelRate, std::atomic<int>& longest) const
{
    auto& kernels = setA ? cache.kernelsA : cache.kernelsB;
    auto& gains = setA ? cache.gainsA : cache.gainsB;
    const auto j = static_cast<size_t> (level);

    // The conditional yields a copy whose life the reference extends, so each task calls its own
    // copy of the source.
    const auto& source = kernelSource ? kernelSource : LoudnessContourKernelSource (findShippedContourKernel);
    const auto* record = source (contourType, level, kernelRate);

    // A missing record leaves an empty kernel and does not count towards the longest length.
    // loadFiltersStateTask() later puts the flat kernel in its place.
    if (record == nullptr || record->data == nullptr || record->sizeInBytes <= 0)
    {
        gains[j] = 0.0f;
        kernels[j].clear();
        return;
    }

    float gainDb = 0.0f;
    auto kernel = mirrorStoredKernel (*record, gainDb);

    if (! (sampleRate == kernelRate || std::abs (sampleRate - kernelRate) < 0.001))
        kernel = resampleContourKernel (kernel, kernelRate, sampleRate);

    gains[j] = gainDb;
    kernels[j] = std::move (kernel);

    const auto n = static_cast<int> (kernels[j].size());
    auto seen = longest.load();

    // Raises the shared maximum without a lock. A failed exchange reloads the present value into
    // seen, so the loop ends once the stored length is at least n: if another task has stored 301
    // meanwhile, a task with 257 stops.
    while (seen < n && ! longest.compare_exchange_weak (seen, n))
    {
    }
}

void LoudnessContourFIR::loadFiltersStateTask (const ContourCache& cache, ContourState& state, int levels) const
{
    const auto count = static_cast<size_t> (std::max (0, levels));
    const auto P = static_cast<size_t> (fft.getBufferSize());
    const auto L = kernelLength;

    state.kernelsA.resize (count);
    state.kernelsB.resize (count);
    state.gainsA.assign (count, 0.0);
    state.gainsB.assign (count, 0.0);

    const auto place = [P, L] (const std::vector<double>& kernel, PluginFFTBuffer<double>& buffer)
    {
        // Only the kernel's own samples are written below; the rest of the buffer keeps what
        // allocate() leaves there, and the padding relies on that being zero.
        buffer.allocate (P);

        // A level the store does not have acts as the flat kernel rather than as silence.
        if (kernel.empty())
        {
            buffer[static_cast<size_t> ((L - 1) / 2)] = 1.0;
            return;
        }

        const auto n = static_cast<int> (kernel.size());
        // Centres shorter kernels: with n = 5 and L = 9 the start is 2, so the middle tap lands on
        // sample 4, the same place as in the flat kernel.
        const auto start = n < L ? (L - n) / 2 : 0;
        std::copy_n (kernel.begin(), std::min (n, L), buffer.get() + start);
    };

    for (size_t i = 0; i < count; ++i)
    {
        place (cache.kernelsA[i], state.kernelsA[i]);
        place (cache.kernelsB[i], state.kernelsB[i]);
        state.gainsA[i] = static_cast<double> (cache.gainsA[i]);
        state.gainsB[i] = static_cast<double> (cache.gainsB[i]);
    }
}

//==============================================================================
void LoudnessContourFIR::readChannelSettings (int channel)
{
    if (engine == nullptr)
        return;

    using P = LoudnessContourParameters;
    auto& target = channels[static_cast<size_t> (channel)].target;

    auto trueGain = engine->getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3);
    // The upper limit is applied last, so it wins if the two limits ever cross.
    trueGain = std::max (trueGain, engine->getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MIN));
    trueGain = std::min (trueGain, engine->getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MAX));

    // Values nearer to zero than 0.01 dB become exactly 0; 0.005 does, 0.02 stays.
    if (std::abs (trueGain) < 0.01f)
        trueGain = 0.0f;

    target[P::referenceSpl] = engine->getFloat (PLUGIN_PARAM_FLOAT_REFERENCE_SPL);
    // Scales the parameter so that 50 becomes 0.5. The sign is kept, because computeResponse()
    // picks the kernel set by it.
    target[P::weight] = engine->getFloat (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT) / 100.0f;
    target[P::outputGainDb] = engine->getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2);
    target[P::trueGainDb] = trueGain;
    target[P::spare] = 0.0f;
}

LoudnessSmoothingTimes LoudnessContourFIR::getSmoothingTimes() const noexcept
{
    // Without an engine only the block size is filled in and the other fields keep their defaults.
    LoudnessSmoothingTimes times;
    times.blockSize = blockSize;

    if (engine != nullptr)
    {
        times.attack = engine->getAttack();
        times.release = engine->getRelease();
        times.ballisticsType = engine->getInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE);
    }

    return times;
}

void LoudnessContourFIR::smoothChannel (int channel, bool shareNoise)
{
    auto& state = channels[static_cast<size_t> (channel)];
    const auto times = getSmoothingTimes();

    // The engine's sample clock moves once per engine block: one dither draw per block.
    const auto token = engine != nullptr ? static_cast<std::int64_t> (engine->getProcessedSamples()) : 0;
    const auto ditherStrength = engine != nullptr ? engine->getFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH) : 0.0f;

    smoothContourParameters (state.smoothed, state.target, state.ramp, times, token,
                             shareNoise ? 0 : channel, ditherStrength,
                             shareNoise ? &channels.front().ramp.noise : &state.ramp.noise);
}

void LoudnessContourFIR::updateSmoothing (bool prepareOnly)
{
    if (channels.empty())
        return;

    using P = LoudnessContourParameters;

    readChannelSettings (0);

    // Parameters are read once, and the other channels share channel 0's target.
    for (size_t k = 1; k < channels.size(); ++k)
        channels[k].target = channels.front().target;

    for (int k = 0; k < static_cast<int> (channels.size()); ++k)
    {
        smoothChannel (k, true);

        auto& channel = channels[static_cast<size_t> (k)];
        auto& s = channel.settings;
        s.type = LoudnessContourType::LOUDNESS_CONTOUR_NONE;
        s.referenceSpl = channel.smoothed[P::referenceSpl];
        s.weight = channel.smoothed[P::weight];
        s.outputGainDb = channel.smoothed[P::outputGainDb];
        s.trueGainDb = channel.smoothed[P::trueGainDb];
        s.makeupGain = engine != nullptr && engine->getBool (PLUGIN_PARAM_BOOL_ENABLE_MAKEUP_GAIN);
        s.bypass = false;
    }

    // Gives every channel the exact settings of channel 0, which is what lets the kernel copy
    // further down replace a rebuild.
    for (size_t k = 1; k < channels.size(); ++k)
        channels[k].settings = channels.front().settings;

    if (prepareOnly)
        return;

    const auto n = static_cast<size_t> (fftSize);

    for (int k = 0; k < static_cast<int> (channels.size()); ++k)
    {
        auto& channel = channels[static_cast<size_t> (k)];

        // The comparison is with the settings the kernel was built from, not with those of the
        // previous block, so small steps add up: three steps of 0.0004 make 0.0012 and trigger a
        // rebuild.
        if (channel.applied.equals (channel.settings))
        {
            resetParameterRamp (channel.ramp);
            continue;
        }

        const auto other = static_cast<size_t> (1 - channel.current);
        auto& idle = channel.convolution[other];

        // A steady block advances only the active state, leaving the idle tail out of date.
        // Copying the active tail gives the new kernel the pending overlap of earlier input. After
        // a crossfade both states have seen the same input and keep their own tails.
        if (! channel.tailsInSync)
        {
            const auto& active = channel.convolution[static_cast<size_t> (channel.current)];
            std::copy (active.tail.begin(), active.tail.end(), idle.tail.begin());
            idle.tailPosition = active.tailPosition;
        }

        // Must be set before computeResponse(), which builds from the applied settings.
        channel.applied = channel.settings;
        const auto& first = channels.front();

        if (k > 0 && channel.applied.equals (first.applied))
        {
            // Channel 0's newest kernel is in its idle state while its crossfade is pending.
            const auto firstState = static_cast<size_t> (first.crossfadePending ? 1 - first.current : first.current);
            std::copy_n (first.convolution[firstState].kernelSpectrum.get(), n, idle.kernelSpectrum.get());
            std::copy_n (first.spectrum.get(), n, channel.spectrum.get());
        }
        else
        {
            computeResponse (k);
            std::copy_n (buffers[kernelSpectrumBuffer].get(), n, idle.kernelSpectrum.get());
        }

        writeResponse (k);
        channel.responseChanged = true;
        // Taken up by the channel's own processBlock() call, which runs both states and then makes
        // the idle one current.
        channel.crossfadePending = true;
    }
}

//==============================================================================
void LoudnessContourFIR::computeResponse (int channel)
{
    if (channelCount == 0 || kernelLength == 0)
        return;

    // The result is left in the shared kernel spectrum buffer, so the caller must copy it out
    // before the next call overwrites it.
    auto& state = channels[static_cast<size_t> (channel)];
    const auto& settings = state.applied;
    const auto L = static_cast<size_t> (kernelLength);
    auto* kernel = buffers[kernelBuffer].get();
    auto* flatScaled = buffers[flatBuffer].get();
    const auto* flat = flatState.kernelsA.front().get();

    // Clears the full transform length, not just L samples, because the convolution needs zeros
    // after the kernel.
    std::fill (kernel, kernel + fftSize, 0.0);

    if (settings.bypass)
    {
        const auto gain = static_cast<double> (decibelsToGain (false, settings.outputGainDb));
        for (size_t i = 0; i < L; ++i)
            kernel[i] = flat[i] * gain;
    }
    else
    {
        const auto t = settings.type;
        // An unknown type borrows entry 0 only to have a valid reference; the test further down
        // then gives it the flat kernel.
        const bool knownType = t >= 0 && t < static_cast<int> (states.size());
        const auto& contour = states[static_cast<size_t> (knownType ? t : 0)];

        const auto mix = getContourLevelMix (static_cast<int> (contour.kernelsA.size()), settings.referenceSpl);
        const auto lower = static_cast<size_t> (mix.lower);
        const auto upper = static_cast<size_t> (mix.upper);
        const auto f = mix.fraction;

        const auto outputGain = static_cast<double> (settings.outputGainDb);
        // The flat kernel is loaded with 0 dB, so makeup gain leaves the flat share unchanged.
        const auto flatMakeup = settings.makeupGain ? flatState.gainsA.front() : 0.0;
        const auto flatGain = decibelsToGainDouble (false, outputGain + flatMakeup);

        for (size_t i = 0; i < L; ++i)
            flatScaled[i] = flat[i] * flatGain;

        const auto w = static_cast<double> (settings.weight);

        // The check for an empty set also protects the level lookups below, which would otherwise
        // index into nothing.
        if (! knownType || w == 0.0 || std::abs (w) < 0.001 || contour.kernelsA.empty())
        {
            std::copy_n (flatScaled, L, kernel);
        }
        else
        {
            // The sign of the weight selects the kernel set and its size sets the share: -0.3
            // takes 0.3 of set B and 0.7 of the flat kernel.
            const bool setA = w > 0.0;
            const auto& kernels = setA ? contour.kernelsA : contour.kernelsB;
            const auto& gains = setA ? contour.gainsA : contour.gainsB;
            const auto weight = std::abs (w);

            const auto makeup = [&] (size_t level) { return settings.makeupGain ? gains[level] : 0.0; };
            // Levels are blended as linear gains, each with its own makeup: a fraction of 0.25
            // takes 0.75 of the lower kernel and 0.25 of the upper.
            const auto lowerGain = (1.0 - f) * decibelsToGainDouble (false, outputGain + makeup (lower));
            const auto upperGain = f * decibelsToGainDouble (false, outputGain + makeup (upper));
            const auto* lowerKernel = kernels[lower].get();
            const auto* upperKernel = kernels[upper].get();

            // Mixing sample by sample works because the kernels share one centre; kernels placed
            // differently would partly cancel.
            for (size_t i = 0; i < L; ++i)
            {
                const auto mixed = lowerKernel[i] * lowerGain + upperKernel[i] * upperGain;
                kernel[i] = mixed * weight + flatScaled[i] * (1.0 - weight);
            }
        }
    }

    // Converted after mixing, so the finished kernel is what becomes minimum phase. update()
    // reports a latency of 0 in this mode.
    if (phaseMode == minimumPhaseMode)
        minimumPhase.convert (kernel, kernelLength, sampleRate, 1000.0);

    // Two orderings are kept: convolve() multiplies with the transform's own order, while
    // writeResponse() reads the reordered copy.
    fft.performForward (kernel, buffers[kernelSpectrumBuffer].get());
    fft.reorder (buffers[kernelSpectrumBuffer].get(), state.spectrum.get());
}

//==============================================================================
template <typename In, typename Out>
void LoudnessContourFIR::convolve (ChannelState& channel, int stateIndex, const In* input, Out* output,
                                   int numSamples, double inputDivisor) noexcept
{
    auto& state = channel.convolution[static_cast<size_t> (stateIndex)];
    auto* chunk = buffers[chunkBuffer].get();
    auto* chunkSpectrum = buffers[chunkSpectrumBuffer].get();
    auto* product = buffers[productBuffer].get();
    auto* tail = state.tail.data();
    const auto T = tailLength;
    // Makes up for the forward and inverse transforms together, which the code scales by the
    // transform length here.
    const auto scale = 1.0 / static_cast<double> (fftSize);

    // With a chunk length of 12, a block of 30 samples goes through as 12, 12 and 6.
    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const auto m = std::min (chunkLength, numSamples - start);

        // The previous pass left its inverse transform here, and a short chunk needs zeros behind
        // it.
        std::fill (chunk, chunk + fftSize, 0.0);
        for (int i = 0; i < m; ++i)
            chunk[i] = static_cast<double> (input[start + i]) / inputDivisor;

        fft.performForward (chunk, chunkSpectrum);
        fft.multiplySpectra (state.kernelSpectrum.get(), chunkSpectrum, product, 1.0);
        fft.performInverse (product, chunk);

        for (int i = 0; i < fftSize; ++i)
            chunk[i] *= scale;

        // A one-tap kernel has no tail, and the ring below would index an empty vector.
        if (T == 0)
        {
            if (output != nullptr)
                for (int i = 0; i < m; ++i)
                    output[start + i] = static_cast<Out> (chunk[i]);

            continue;
        }

        // Each slot is cleared as it is read, so once the ring wraps within a long chunk it adds
        // zeros. The ring is advanced even when there is no output, which keeps the state in step
        // with the input.
        auto position = state.tailPosition;

        for (int i = 0; i < m; ++i)
        {
            const auto value = chunk[i] + tail[position];
            tail[position] = 0.0;

            if (output != nullptr)
                output[start + i] = static_cast<Out> (value);

            if (++position == T)
                position = 0;
        }

        state.tailPosition = position;

        // Adds the part of the result beyond the chunk to the samples still to come. With T = 4, a
        // chunk of 3 starting at slot 0 leaves slot 3 due next, and the new tail goes to slots 3,
        // 0, 1, 2. After T steps the position is back where it was, so it needs no second save.
        for (int i = 0; i < T; ++i)
        {
            tail[position] += chunk[m + i];
            if (++position == T)
                position = 0;
        }
    }
}

template <typename In, typename Out>
void LoudnessContourFIR::processBlock (int channelIndex, const In* input, Out* output, int numSamples, double inputDivisor) noexcept
{
    // Runs the smoothing step for every channel, so another channel processed earlier in the block
    // would still use the old settings. This function is noexcept: an exception from smoothing or
    // from a kernel build would end the program.
    if (channelIndex == 0)
        updateSmoothing (false);

    auto& channel = channels[static_cast<size_t> (channelIndex)];
    const auto c = channel.current;

    if (! channel.crossfadePending)
    {
        convolve (channel, c, input, output, numSamples, inputDivisor);
        channel.tailsInSync = false;

        // The weight is the share of state 1, so it is 1 when that state is current. Feeding the
        // line in steady blocks keeps it moving with the audio; otherwise the next crossfade would
        // begin with weights left over from an earlier one.
        const auto steady = c == 1 ? 1.0f : 0.0f;
        for (int j = 0; j < numSamples; ++j)
        {
            channel.weightDelay.pushSample (0, steady);
            channel.weightDelay.popSample (0);
        }

        return;
    }

    // Both states run on the same input; the delayed weight moves the output from the
    // old state to the new one over the block. Long blocks go through in pieces that
    // fit the state buffers; the ramp still spans the whole block.
    auto* stateOutputs0 = buffers[stateOutputBuffer].get();
    auto* stateOutputs1 = buffers[stateOutputBuffer + 1].get();
    const auto n = static_cast<double> (numSamples);

    // Both states read a piece of input before any of its output is written, so input and output
    // may be the same buffer.
    for (int start = 0; start < numSamples; start += crossfadeCapacity)
    {
        const auto length = std::min (crossfadeCapacity, numSamples - start);

        convolve (channel, 0, input + start, stateOutputs0, length, inputDivisor);
        convolve (channel, 1, input + start, stateOutputs1, length, inputDivisor);

        for (int i = 0; i < length; ++i)
        {
            const auto j = start + i;
            // The ramp counts over the whole block, not the piece: 4 samples give 0.25, 0.5, 0.75
            // and 1. When state 1 is the old one the weight is mirrored, 0.75 down to 0.
            const auto g = std::clamp (static_cast<double> (j + 1) / n, 0.0, 1.0);
            channel.weightDelay.pushSample (0, static_cast<float> (c == 0 ? g : 1.0 - g));
            const auto e = static_cast<double> (channel.weightDelay.popSample (0));

            if (output != nullptr)
                output[j] = static_cast<Out> ((1.0 - e) * stateOutputs0[i] + e * stateOutputs1[i]);
        }
    }

    // The states change roles only after the last piece, as the loop still depends on which one
    // was old. Both have now processed this block, so their tails need no copy if the settings
    // change in the next one.
    channel.current = 1 - c;
    channel.crossfadePending = false;
    channel.tailsInSync = true;
}

void LoudnessContourFIR::processChannel (int channel, const float* input, float* output, int numSamples, double inputDivisor)
{
    // An empty block must not reach processBlock(), where it would take a smoothing step and could
    // use up a pending crossfade without producing a sample. Such calls, and channels that
    // update() has not built, go to the base class.
    if (channel < 0 || channel >= static_cast<int> (channels.size()) || numSamples <= 0)
        return LoudnessContour::processChannel (channel, input, output, numSamples, inputDivisor);

    processBlock (channel, input, output, numSamples, inputDivisor);
}

void LoudnessContourFIR::processChannel (int channel, const float* input, double* output, int numSamples, double inputDivisor)
{
    if (channel < 0 || channel >= static_cast<int> (channels.size()) || numSamples <= 0)
        return LoudnessContour::processChannel (channel, input, output, numSamples, inputDivisor);

    processBlock (channel, input, output, numSamples, inputDivisor);
}

void LoudnessContourFIR::processChannel (int channel, const double* input, float* output, int numSamples, double inputDivisor)
{
    if (channel < 0 || channel >= static_cast<int> (channels.size()) || numSamples <= 0)
        return LoudnessContour::processChannel (channel, input, output, numSamples, inputDivisor);

    processBlock (channel, input, output, numSamples, inputDivisor);
}

// Samples stay in double all the way here; only the crossfade weight passes through a float delay
// line.
void LoudnessContourFIR::processChannel (int channel, const double* input, double* output, int numSamples, double inputDivisor)
{
    if (channel < 0 || channel >= static_cast<int> (channels.size()) || numSamples <= 0)
        return LoudnessContour::processChannel (channel, input, output, numSamples, inputDivisor);

    processBlock (channel, input, output, numSamples, inputDivisor);
}
