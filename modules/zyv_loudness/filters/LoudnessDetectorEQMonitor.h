#pragma once

#include "zyv_loudness/filters/LoudnessDetectorEQ.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** Values of "detectorEQMonitorMode"; any other value is heard as DetectorPostMix. */
enum class DetectorEQMonitorMode : int
{
    Off = 0,
    DetectorPostMix = 1,
    PreEQ = 2,
    PostEQ = 3,
    Delta = 4
};

/**
    The last stage of the block routine: writes the programme signal, what the level
    detector hears, or a blend of the two while the monitor fades in or out (5 ms) or
    crossfades between modes. It has a detector equaliser of its own, so monitoring
    never disturbs the meters' filter states.
*/
class LoudnessDetectorEQMonitor
{
public:
    LoudnessDetectorEQMonitor() = default;

    /** Prepares the equaliser and returns to silence at once; the rows grow again on use. */
    void prepare (int channels, int blockSize, double sampleRate);
    /** Zeroes the equaliser's states and returns to silence, keeping the rows. */
    void reset() noexcept;

    /** Writes the output from the programme rows and the detector rows (either may be null). */
    void processBlock (juce::AudioBuffer<float>& output, const float* const* programRows, const float* const* detectorRows,
                       int numChannels, int numSamples, int requestedMode, const LoudnessDetectorEQ::Settings& settings);
    /** Double form: the detector is filtered and blended in single precision. */
    void processBlock (juce::AudioBuffer<double>& output, const double* const* programRows, const double* const* detectorRows,
                       int numChannels, int numSamples, int requestedMode, const LoudnessDetectorEQ::Settings& settings);

    /** Applies a requested mode: fade in or out, crossfade, cancel, or nothing. */
    void setMode (int requestedMode) noexcept;
    /** Starts a fade of the monitor's share toward 0 or 1 over one ramp length. */
    void setFadeTarget (float target) noexcept;
    /** The fade and crossfade length: 5 ms, 16 to 2048 samples. */
    int getRampLength() const noexcept;
    /** One monitored sample of a mode from the trimmed and the filtered detector samples. */
    static float selectMonitorValue (int mode, float pre, float post, float mix) noexcept;

    /** The mode being heard; 0 when silent. */
    int getMode() const noexcept { return mode; }
    /** The mode being switched to. */
    int getTargetMode() const noexcept { return targetMode; }
    /** True while a crossfade runs. */
    bool isSwitching() const noexcept { return switching; }
    /** The monitor's share of the output, 0..1. */
    float getFadeGain() const noexcept { return fadeGain; }
    /** The monitor's own detector equaliser. */
    const LoudnessDetectorEQ& getDetectorEQ() const noexcept { return detectorEQ; }

private:
    void setIdle() noexcept;
    void startCrossfade (int newMode) noexcept;
    void cancelCrossfade (int keptTarget) noexcept;
    void fillFadeRamp (int n) noexcept;
    void fillCrossfadeRamp (int n) noexcept;
    void ensureCapacity (int n);
    bool isSilent() const noexcept;
    void finishBlock (int requestedMode) noexcept;

    template <typename Sample>
    void process (juce::AudioBuffer<Sample>& output, const Sample* const* programRows, const Sample* const* detectorRows,
                  int numChannels, int numSamples, int requestedMode, const LoudnessDetectorEQ::Settings& settings);

    int channelCount = 0;
    double sampleRate = 0.0;
    int blockSize = 0;
    LoudnessDetectorEQ detectorEQ;
    int mode = 0;
    int targetMode = 0;
    bool switching = false;
    int fromMode = 0;
    float fadeGain = 0.0f;
    float fadeTarget = 0.0f;
    int fadeRemaining = 0;
    float fadeStep = 0.0f;
    float crossfadePos = 1.0f;
    int crossfadeRemaining = 0;
    float crossfadeStep = 0.0f;
    std::vector<float> fadeRamp, crossfadeRamp, detectorRow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessDetectorEQMonitor)
};
