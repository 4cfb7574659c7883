#pragma once

#include "zyv_loudness/dynamics/LoudnessGateBallistics.h"
#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"
#include "zyv_loudness/dynamics/LoudnessChannelGainState.h"
#include "zyv_loudness/measurement/store/LoudnessLimiterScan.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

class LoudnessLimiterMeterFeature;
class LoudnessMeterBank;
class LoudnessTimeline;
class PluginRunningMax;

/**
    The channel gain stage: one engine block of output per channel from the analysis cells,
    in named steps: the target gain from the level and the curve, the look-ahead limiter's
    plan, gain dither, the ballistics, and the output mix. The engine owns it, reads its
    settings once per block and hands it each channel's rows; it keeps the display values
    the editor reads.
*/
class LoudnessGainStage
{
public:
    /** What the stage reads from the parameters, once per engine block. */
    struct Settings
    {
        int loudnessType = 0;                   ///< "loudnessTypeV2"
        LimiterMode limiterMode = LIMITER_MODE_NONE;
        OutputType outputType = OUTPUT_TYPE_NORMAL;
        BallisticsType ballisticsType = BALLISTICS_NATURAL_DITHERED;
        RateMode rateMode = RATE_MODE_OFF;
        LoudnessLowLevelType lowLevelType = LOUDNESS_LOW_LEVEL_MAKEUP;
        bool bypassed = false;
        bool sidechain = false;
        bool linked = false;                    ///< the loudness type is channel-linked
        bool vibe = false;                      ///< "vibeCheck" swings the gain, unless bypassed
        float wet = 1.0f;                       ///< "dryWet" as a fraction
        float outputGainDb = 0.0f;
        LoudnessCurveGainRange gainRange { -std::numeric_limits<float>::infinity(), loudnessMaxCurveGainDb };
        float compensationDb = 0.0f;            ///< the compensation gain added on top of the curve
        float sourceMinDb = 0.0f;               ///< the bottom of the source range, for the low-level types
        float attackSamples = 0.0f;
        float releaseSamples = 0.0f;
        double attackHoldSamples = 0.0;
        double releaseHoldSamples = 0.0;
        float attackRateDbPerSecond = 0.0f;     ///< "attackRate"
        float releaseRateDbPerSecond = 0.0f;    ///< "releaseRate"
        double sampleRate = 48000.0;
        double nowSamples = 0.0;                ///< samples processed before this block
        float ditherStepDb = 0.0f;              ///< the dither grid; 0 for none
        float limiterThresholdDb = 0.0f;
        float limiterCeilingDb = 0.0f;
        float limiterLookaheadSamples = 0.0f;
        int scanBlockSize = 0;                  ///< the block length the limiter scan divides its windows by
        LoudnessGateTimes gate;                 ///< the low-level gate's times
    };

    /** The block-wide things the stage works on; the engine owns them. */
    struct Block
    {
        LoudnessTimeline& stage;                 ///< the analysis cells: level and curve output per channel
        LoudnessTimeline& ring;                  ///< the block ring the limiter scans
        int ringIndex = 0;                       ///< the ring block being processed
        std::uint64_t blockCount = 0;            ///< gain blocks since the last rebuild, for the dither
        std::vector<LoudnessChannelGainState>& states;
        LoudnessLimiterMeterFeature& meter;
        PluginRunningMax& peaks;                 ///< output peak per channel
        LoudnessMeterBank* outputBank = nullptr; ///< measures the output, when there is one
    };

    /** One channel's block: its rows and its place in the arrangement. */
    template <typename Sample>
    struct Channel
    {
        int index = 0;
        const Sample* in = nullptr;
        Sample* out = nullptr;
        int length = 0;
        bool processed = true;                   ///< the arrangement processes the channel
        bool audible = true;                     ///< the arrangement lets it be heard
    };

    /** The curve's own gain, the target with what the stage adds, and the vibe swing's reference, dB. */
    struct TargetGain
    {
        float curveDb = 0.0f;
        float targetDb = 0.0f;
        float swingReferenceDb = 0.0f;
    };

    /** The limiter's plan for one channel's block. */
    struct LimiterPlan
    {
        float offsetDb = 0.0f;                                            ///< immediate reduction, 0 or negative
        float rateDbPerSample = std::numeric_limits<float>::infinity();  ///< slope limit; infinity for none
    };

    /** The gain ramp one channel's block follows. */
    struct Ramp
    {
        float targetDb = 0.0f;
        float rateDbPerSample = 0.0f;           ///< infinity for a jump to the target
        bool steady = false;                    ///< already at the target: a constant gain, and the holds start over
    };

    /** Makes what the limiter scan needs, outside the audio thread. */
    void prepare();
    /** The gain the last block left back to 0; the limiter meter is the engine's to reset. */
    void reset() noexcept;

    /** Starts a block: the limiter meter's maximum over the channels starts at 0. */
    void beginBlock (Block& block) noexcept;
    /** One channel's block, from its rows into its output rows. */
    template <typename Sample>
    void process (const Settings& settings, Block& block, const Channel<Sample>& channel) noexcept;
    /** Ends a block: publishes the limiter meter and answers the gain to write to "gainReduction". */
    float endBlock (Block& block) noexcept;

    //==============================================================================
    /** The target gain from a measured level and the curve's output for it. */
    static TargetGain targetGainFromCurve (const Settings& settings, float levelDb, float curveOutputDb, bool vibeDown) noexcept;
    /** Scans the ring over the look-ahead: raises target by ceiling - threshold and plans the offset and slope. */
    LimiterPlan planLimiter (const Settings& settings, const Block& block, int channel, float startGainDb, float& targetDb) noexcept;
    /** Snaps a target to the dither grid around start, shifted once per block for each analysis channel. */
    static float ditherTarget (const Settings& settings, LoudnessChannelGainState& ditherState, int analysisIndex,
                               std::uint64_t blockCount, float targetDb, float startDb) noexcept;
    /** Attack and release times in samples after the low-level types. */
    static std::pair<float, float> ballisticsTimes (const Settings& settings, LoudnessChannelGainState& state, float levelDb) noexcept;
    /** The ramp from start toward target by the ballistics, the rate mode and the limiter's slope. */
    static Ramp ballisticsRamp (const Settings& settings, LoudnessChannelGainState& state, float startDb, float targetDb,
                                std::pair<float, float> times, float limiterRateDbPerSample, int length) noexcept;
    /** Dry/wet with the output gain, or the delta; nothing for bypass. */
    template <typename Sample>
    static void mixOutput (const Settings& settings, const Sample* in, Sample* out, int length) noexcept;
    /** The end-of-input pass of one channel: the input times the output gain when processed, as it is
        otherwise, silence when inaudible; a gain or sample that is not finite leaves silence. */
    template <typename Sample>
    static void passEndOfInput (const Channel<Sample>& channel, float outputGainDb) noexcept;
    /** The stand-in's block of one channel while the engine is busy, in place on the kept input as
        it left the delay: the gain in force, the ceiling as a clamp (none for minus infinity), and
        the output mix; a channel left unprocessed passes as it is, an inaudible one is silent. */
    template <typename Sample>
    static void playStandIn (const Settings& settings, float gainDb, float ceilingDb, const Channel<Sample>& channel) noexcept;
    /** Samples that are not finite (an overflow under a large gain) become silence. */
    template <typename Sample>
    static void silenceNonFinite (Sample* out, int length) noexcept;

    //==============================================================================
    /** The limiter ceiling in force, minus infinity while the limiter is off. */
    float getLimiterCeilingDb() const noexcept { return limiterCeilingDb; }
    /** The smoothed gain still to come, for the meters. */
    float getPendingGainDb() const noexcept { return pendingGainDb.load (std::memory_order_relaxed); }
    /** The vibe-check swing's next target in dB. */
    float getVibePhaseDb() const noexcept { return vibePhaseDb.load (std::memory_order_relaxed); }
    /** The gain the last block left for its last channel, dB. */
    float getLastGainDb() const noexcept { return lastGainDb; }
    /** The last channel's gain slope, dB per sample. */
    float getGainRateDbPerSample() const noexcept { return gainRateDbPerSample; }

private:
    template <typename Sample>
    float applyGain (const Channel<Sample>& channel, float startDb, const Ramp& ramp) noexcept;
    template <typename Sample>
    void finishChannel (const Settings& settings, Block& block, const Channel<Sample>& channel, float endGainDb,
                        const TargetGain& target) noexcept;
    float meterReduction (LoudnessLimiterMeterFeature& meter, int channel, const LimiterPlan& plan, float targetDb, float endGainDb) noexcept;
    void swingVibe (LoudnessChannelGainState& state, float endGainDb, float targetDb, float swingReferenceDb) noexcept;

    LoudnessLimiterScan limiterScan;
    bool anyProcessed = false;
    float lastGain = 0.0f;
    static constexpr float pendingGainSmoothing = 0.2f;
    // Display values: written once per block by the audio thread, read by the editor without a lock.
    std::atomic<float> pendingGainDb { 0.0f };
    std::atomic<float> vibePhaseDb { 6.0f };
    std::atomic<float> gainRateDbPerSample { 0.0f };
    std::atomic<float> lastGainDb { 0.0f };
    std::atomic<float> limiterCeilingDb { -std::numeric_limits<float>::infinity() };
};
