/*
 * Mixes the programme signal with a monitored detector signal sample by sample, driven by two
 * linear ramps: one for the monitor's share of the output, one between two monitor modes. Each
 * process() call hands the settings to the equaliser, lets setMode() turn the request into ramp
 * state, fills the ramp rows, mixes, and lets finishBlock() commit what the ramps have completed.
 * The mode can therefore lag the request: it keeps its old value through a crossfade or a
 * fade-out. prepare() must come first, since the ramp length follows the sample rate.
 */
#include "zyv_loudness/filters/LoudnessDetectorEQMonitor.h"

#include <algorithm>

namespace
{
/** The mode of a silent monitor. */
constexpr int offMode = static_cast<int> (DetectorEQMonitorMode::Off);
} // namespace

void LoudnessDetectorEQMonitor::prepare (int channels, int newBlockSize, double newSampleRate)
{
    channelCount = std::max (channels, 0);
    blockSize = std::max (newBlockSize, 0);
    sampleRate = newSampleRate;
    detectorEQ.prepare (channelCount, blockSize, sampleRate);
    setIdle();

    // Sized for the longest block the host announced: the audio thread's first block grows nothing.
    for (auto* row : { &fadeRamp, &crossfadeRamp, &detectorRow })
        row->assign (static_cast<std::size_t> (blockSize), 0.0f);
}

void LoudnessDetectorEQMonitor::reset() noexcept
{
    detectorEQ.resetStates();
    setIdle();
}

void LoudnessDetectorEQMonitor::setIdle() noexcept
{
    // A crossfade position of 1 with nothing remaining means finished, so no ramp is under way
    // afterwards and isSilent() holds until a mode is requested.
    mode = targetMode = fromMode = 0;
    switching = false;
    fadeGain = fadeTarget = 0.0f;
    fadeRemaining = 0;
    fadeStep = 0.0f;
    crossfadePos = 1.0f;
    crossfadeRemaining = 0;
    crossfadeStep = 0.0f;
}

int LoudnessDetectorEQMonitor::getRampLength() const noexcept
{
    // 48000 Hz gives 240 samples. A rate of 0 gives the floor of 16, which keeps the divisions by
    // this length in setFadeTarget() and startCrossfade() away from zero.
    const auto length = static_cast<int> (5.0 * sampleRate / 1000.0);
    return std::max (std::min (length, 2048), 16);
}

float LoudnessDetectorEQMonitor::selectMonitorValue (int monitorMode, float pre, float post, float mix) noexcept
{
    switch (monitorMode)
    {
        case static_cast<int> (DetectorEQMonitorMode::PostEQ): return post;
        case static_cast<int> (DetectorEQMonitorMode::Delta):  return post - pre;
        case static_cast<int> (DetectorEQMonitorMode::PreEQ):  return pre;
        default: break;
    }

    // The end points return one input untouched. Between them, a mix of 0.25 with pre 0.8 and post
    // 0.4 gives 0.6 + 0.1 = 0.7.
    if (mix <= 0.0f)
        return pre;

    if (mix >= 1.0f)
        return post;

    return (1.0f - mix) * pre + mix * post;
}

void LoudnessDetectorEQMonitor::setFadeTarget (float target) noexcept
{
    const auto length = getRampLength();
    fadeTarget = std::clamp (target, 0.0f, 1.0f);
    fadeRemaining = length;
    // The step starts from the gain reached so far, so a fade reversed halfway continues without a
    // jump: from 0.5 toward 0 over 240 samples it is about -0.0021. The full length is used
    // whatever the distance.
    fadeStep = (fadeTarget - fadeGain) / static_cast<float> (length);
}

void LoudnessDetectorEQMonitor::cancelCrossfade (int keptTarget) noexcept
{
    switching = false;
    targetMode = keptTarget;
    crossfadePos = 1.0f;
    crossfadeRemaining = 0;
}

void LoudnessDetectorEQMonitor::startCrossfade (int newMode) noexcept
{
    const auto length = getRampLength();
    // mode is not updated until finishBlock(), so a request arriving during a crossfade takes that
    // crossfade's target as its starting point.
    fromMode = switching ? targetMode : mode;
    targetMode = newMode;
    switching = true;
    crossfadePos = 0.0f;
    crossfadeRemaining = length;
    crossfadeStep = 1.0f / static_cast<float> (length);
}

void LoudnessDetectorEQMonitor::setMode (int m) noexcept
{
    if (m == mode && ! switching)
    {
        // The mode was asked for again during its own fade-out, so the fade turns round. With the
        // target already at 1 nothing restarts, which lets the request repeat every block.
        if (mode != offMode && fadeTarget < 1.0f)
            setFadeTarget (1.0f);
        else if (mode == offMode)
            cancelCrossfade (offMode);

        return;
    }

    if (mode == offMode && m != offMode)
    {
        // From Off there is no earlier mode to crossfade from: the new one is taken at once and
        // the fade alone brings it in.
        mode = targetMode = fromMode = m;
        cancelCrossfade (m);
        setFadeTarget (1.0f);
        return;
    }

    if (mode != offMode && m == offMode)
    {
        // The request repeats every block: a fade-out already on its way is left to finish,
        // or blocks shorter than the ramp would restart it for ever.
        if (! switching && targetMode == offMode && fadeTarget <= 0.0f)
            return;

        // mode keeps its value here so that the monitored signal is still selected while it fades;
        // finishBlock() sets Off once the gain has reached 0.
        cancelCrossfade (offMode);
        setFadeTarget (0.0f);
        return;
    }

    if (m == mode && switching)
    {
        cancelCrossfade (mode);
        return;
    }

    // The same goes for a crossfade already heading to the requested mode.
    if (switching && m == targetMode)
        return;

    if (mode != offMode)
        startCrossfade (m);
}

void LoudnessDetectorEQMonitor::fillFadeRamp (int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        if (fadeRemaining > 0)
        {
            --fadeRemaining;
            fadeGain += fadeStep;

            // Summed float steps can end slightly beside the target. Landing on it exactly matters
            // because isSilent() and finishBlock() compare the gain with 0.
            if (fadeRemaining == 0)
                fadeGain = fadeTarget;
        }

        fadeRamp[static_cast<std::size_t> (k)] = std::clamp (fadeGain, 0.0f, 1.0f);
    }
}

void LoudnessDetectorEQMonitor::fillCrossfadeRamp (int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        if (crossfadeRemaining > 0)
        {
            --crossfadeRemaining;
            crossfadePos += crossfadeStep;

            if (crossfadeRemaining == 0)
                crossfadePos = 1.0f;
        }

        crossfadeRamp[static_cast<std::size_t> (k)] = std::clamp (crossfadePos, 0.0f, 1.0f);
    }
}

void LoudnessDetectorEQMonitor::ensureCapacity (int n)
{
    // Grows to the longest block seen and never shrinks, so steady blocks allocate nothing.
    for (auto* row : { &fadeRamp, &crossfadeRamp, &detectorRow })
        if (static_cast<int> (row->size()) < n)
            row->resize (static_cast<std::size_t> (n), 0.0f);
}

bool LoudnessDetectorEQMonitor::isSilent() const noexcept
{
    // The gain is tested as well as the mode, so the direct copy in process() cannot cut off a
    // share of the monitor that is still audible.
    return mode == offMode && fadeTarget <= 0.0f && fadeGain <= 0.0f;
}

void LoudnessDetectorEQMonitor::finishBlock (int requestedMode) noexcept
{
    // Committed after the samples are written, so that both ends of the crossfade stay fixed while
    // its ramp is applied.
    if (switching && crossfadeRemaining == 0 && crossfadePos >= 1.0f)
    {
        switching = false;
        mode = fromMode = targetMode;
    }

    if (requestedMode == offMode && fadeGain <= 0.0f && fadeRemaining == 0)
    {
        mode = targetMode = fromMode = 0;
        cancelCrossfade (offMode);
    }
}

template <typename Sample>
void LoudnessDetectorEQMonitor::process (juce::AudioBuffer<Sample>& output, const Sample* const* programRows,
                                         const Sample* const* detectorRows, int numChannels, int numSamples,
                                         int requestedMode, const LoudnessDetectorEQ::Settings& settings)
{
    // An empty block returns before setMode(), leaving the modes and ramps where they were.
    if (numChannels < 1 || numSamples < 1)
    {
        if (! output.hasBeenCleared())
            output.clear();

        return;
    }

    detectorEQ.setSettings (settings);
    setMode (requestedMode);
    ensureCapacity (numSamples);

    const auto numOut = std::min (numChannels, output.getNumChannels());
    const auto n = std::min (numSamples, output.getNumSamples());

    // A silent monitor copies the programme in its own sample type, without the equaliser or the
    // single-precision blend.
    if (isSilent())
    {
        for (int j = 0; j < numOut; ++j)
        {
            const auto* program = programRows != nullptr ? programRows[j] : nullptr;

            if (program != nullptr)
                output.copyFrom (j, 0, program, n);
            else if (! output.hasBeenCleared())
                juce::FloatVectorOperations::clear (output.getWritePointer (j), n);
        }

        return;
    }

    // The ramps advance by numSamples even when the output is shorter, so their timing follows the
    // processed signal.
    fillFadeRamp (numSamples);

    if (switching)
        fillCrossfadeRamp (numSamples);

    const auto heard = [] (int m) { return m == offMode ? static_cast<int> (DetectorEQMonitorMode::DetectorPostMix) : m; };
    const auto oldMode = heard (switching ? fromMode : mode);
    const auto newMode = heard (switching ? targetMode : mode);
    // Taken from the equaliser, which holds the mix clamped, and not from the raw argument.
    const auto mix = detectorEQ.getSettings().mix;

    for (int j = 0; j < numChannels; ++j)
    {
        auto* work = detectorRow.data();
        const auto* detector = detectorRows != nullptr ? detectorRows[j] : nullptr;

        for (int k = 0; k < numSamples; ++k)
            work[k] = detector != nullptr ? static_cast<float> (detector[k]) : 0.0f;

        // Every channel runs through the equaliser so that its states stay continuous.
        const auto rows = detectorEQ.processChannel (j, work, numSamples);

        if (j >= numOut)
            continue;

        const auto* pre = rows.first != nullptr ? rows.first : work;
        const auto* post = rows.second != nullptr ? rows.second : work;
        const auto* program = programRows != nullptr ? programRows[j] : nullptr;
        auto* out = output.getWritePointer (j);

        for (int k = 0; k < n; ++k)
        {
            const auto dry = program != nullptr ? static_cast<float> (program[k]) : 0.0f;
            auto v = selectMonitorValue (oldMode, pre[k], post[k], mix);

            if (switching)
                v += (selectMonitorValue (newMode, pre[k], post[k], mix) - v) * crossfadeRamp[static_cast<std::size_t> (k)];

            const auto fade = fadeRamp[static_cast<std::size_t> (k)];
            out[k] = static_cast<Sample> ((1.0f - fade) * dry + fade * v);
        }
    }

    finishBlock (requestedMode);
}

void LoudnessDetectorEQMonitor::processBlock (juce::AudioBuffer<float>& output, const float* const* programRows,
                                              const float* const* detectorRows, int numChannels, int numSamples,
                                              int requestedMode, const LoudnessDetectorEQ::Settings& settings)
{
    process (output, programRows, detectorRows, numChannels, numSamples, requestedMode, settings);
}

void LoudnessDetectorEQMonitor::processBlock (juce::AudioBuffer<double>& output, const double* const* programRows,
                                              const double* const* detectorRows, int numChannels, int numSamples,
                                              int requestedMode, const LoudnessDetectorEQ::Settings& settings)
{
    process (output, programRows, detectorRows, numChannels, numSamples, requestedMode, settings);
}
