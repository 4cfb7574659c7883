/*
 * Renders about a second of synthetic audio through the Loudness engine for each row of a settings
 * table and compares a 64-bit hash of the result with a recorded one. makeFixture builds the
 * signal, render sets up an engine, feeds it in host-sized blocks and hashes output and readouts
 * after each call, then the timelines once at the end. The hash depends on order, so the sequence
 * of settings, blocks and hashed values is part of what is recorded. The test looks up the
 * expected value by the case's name and prints a fresh table when something failed.
 */
#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_loudness/dynamics/LoudnessGateBallistics.h"
#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"
#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// The engine's output, gain readouts and timelines under a table of settings, hashed bit for
// bit against values recorded from the block routine as it stands. A change of a hash is a
// change of behaviour: refactoring the gain stage must leave every one alone.

namespace
{
/** FNV-1a over the bytes of values. */
struct Hash
{
    std::uint64_t value = 1469598103934665603ull;

    // No length or separator is mixed in, so only the sequence of bytes counts: two calls of 4
    // bytes give the same value as one call of 8. Swapping two calls gives another value in
    // general.
    void bytes (const void* data, std::size_t size) noexcept
    {
        const auto* p = static_cast<const unsigned char*> (data);

        for (std::size_t i = 0; i < size; ++i)
            value = (value ^ p[i]) * 1099511628211ull;
    }

    // Hashes the object's own bytes, so 0.0 and -0.0 differ, and so do a float and a double of
    // equal value. T comes from the argument: a getter that changes its return type changes the
    // hash even if its number stays the same.
    template <typename T>
    void add (T v) noexcept { bytes (&v, sizeof (v)); }
};

/** Deterministic noise in [-1, 1). */
struct Noise
{
    // Must not start at zero: the shifts and XORs would keep it there and every sample would be
    // -1.
    std::uint32_t state;
    float next() noexcept
    {
        // The three shifts are one step of a 32-bit xorshift generator. Integer arithmetic alone
        // moves the state, so a seed gives the same sequence on every run.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state) / 2147483648.0f - 1.0f;
    }
};

enum class Fixture { speech, sweep, transient };

/** A programme of the given fixture: channel c is decorrelated from the others. */
std::vector<std::vector<float>> makeFixture (Fixture kind, int channels, int length, double rate)
{
    // Indexed by channel, then sample. The samples start at zero, and the loop below writes each
    // one.
    std::vector<std::vector<float>> signal (static_cast<std::size_t> (channels), std::vector<float> (static_cast<std::size_t> (length)));

    for (int c = 0; c < channels; ++c)
    {
        // A seed per channel keeps the noise of two channels apart while every run repeats it.
        // Changing the seed changes the speech and transient fixtures and with them their hashes;
        // the sweep draws no noise.
        Noise noise { 0x1234567u + 977u * static_cast<std::uint32_t> (c) };
        auto& x = signal[static_cast<std::size_t> (c)];
        auto phase = 0.0;

        for (int k = 0; k < length; ++k)
        {
            const auto t = k / rate;
            auto v = 0.0;

            if (kind == Fixture::speech)
            {
                // Syllables at about 4 Hz, phrases with gaps, levels stepping between -38 and -14 dBFS.
                const auto phrase = static_cast<int> (t / 0.4);
                // Each 0.4 s phrase ends in 0.1 s of silence. In a gap noise.next() is not
                // evaluated, so the generator stands still; drawing a sample there would shift all
                // the noise that follows.
                const auto inGap = std::fmod (t, 0.4) > 0.3;
                // Phrases 0 to 3 get -38, -30, -22 and -14 dB. In the 1.25 s that render asks for,
                // phrase 3 starts at 1.2 s, so the loudest level covers only the last 0.05 s.
                const auto db = -38.0 + 8.0 * (phrase % 4);
                // Negative half-waves are clipped to zero, which leaves a pause after each
                // syllable as well as the gap after each phrase.
                const auto envelope = std::max (0.0, std::sin (2.0 * juce::MathConstants<double>::pi * 4.3 * t));
                v = inGap ? 0.0 : std::pow (10.0, db / 20.0) * envelope * noise.next();
            }
            else if (kind == Fixture::sweep)
            {
                // A logarithmic sweep from 40 Hz to 12 kHz whose level steps by 10 dB every 0.25 s.
                const auto f = 40.0 * std::pow (300.0, t / (length / rate));
                // The phase is summed sample by sample because the frequency changes all the time:
                // multiplying the current frequency by t would not sweep at the intended rate.
                // Frequency runs from 40 Hz to 40 * 300 = 12000 Hz over the whole length.
                phase += 2.0 * juce::MathConstants<double>::pi * f / rate;
                // Levels go -45, -35, -25, -15, -5 dB, which takes exactly the 1.25 s of a render.
                const auto db = -45.0 + 10.0 * (static_cast<int> (t / 0.25) % 5);
                // Channels carry the same sweep, shifted by one radian per channel number.
                v = std::pow (10.0, db / 20.0) * std::sin (phase + c);
            }
            else
            {
                // Silence, quiet noise, a burst above full scale, then silence again.
                const auto quiet = t > 0.2 && t < 0.9;
                const auto burst = t > 0.6 && t < 0.62;
                // The burst lies inside the quiet stretch, so it has to be tested first. Its peak
                // of up to 1.8 is about 5 dB above full scale, against -40 dB for the noise around
                // it.
                v = burst ? 1.8 * noise.next() : (quiet ? 0.01 * noise.next() : 0.0);
            }

            x[static_cast<std::size_t> (k)] = static_cast<float> (v);
        }
    }

    return signal;
}

// One row of the table. cases() fills it by position, and six bool members follow each other, so
// inserting or swapping a member silently gives existing rows another meaning. New members belong
// at the end, with a default.
struct Case
{
    // Key into the recorded hashes, so it has to be unique. Only the pointer is kept: give it a
    // string literal.
    const char* name;
    Fixture fixture = Fixture::speech;
    double rate = 48000.0;
    int channels = 2;
    int blockSize = 480;
    int lookaheadBudget = 960;
    // Lengths of the host's calls, used in turn and repeated. Keep the list non-empty and each
    // entry between 1 and 4096: render takes an index modulo its size, advances by the entry, and
    // prepares the engine for 4096 samples.
    std::vector<int> hostBlocks { 512 };
    int onesFor = 0;                 ///< samples taken one at a time first
    bool doublePrecision = false;
    bool inPlace = false;
    bool separateDetector = false;   ///< a detector signal of its own (6 dB louder, another fixture)
    bool bypassed = false;           ///< the host's bypass argument
    bool positioned = false;         ///< positions passed, playing offline
    bool fileMode = false;           ///< analysed and optimised first, then played with positions
    int endOfInputFrom = -1;         ///< sample from which the file path feeds past the end
    // Runs after the common settings and levelling(), so it can override any of them, and before
    // prepare().
    std::function<void (Loudness&)> configure = [] (Loudness&) {};
};

// The base that each case builds on. It sets a 28 dB wide source range against an 8 dB wide target
// range.
void levelling (Loudness& e)
{
    e.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, true, nullptr, -40.0f);
    e.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, true, nullptr, -12.0f);
    e.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, true, nullptr, -30.0f);
    e.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, true, nullptr, -22.0f);
    e.setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 0, true);
    e.setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 0, true);
    e.setFloat (PLUGIN_PARAM_FLOAT_ATTACK, true, nullptr, 1200.0f);
    e.setFloat (PLUGIN_PARAM_FLOAT_RELEASE, true, nullptr, 4800.0f);
    // These limits matter to the cases with another dynamics type: GainBoundTest expects a
    // source/target change of 30 dB to pass a positive range of 12, while an upward compression is
    // cut to it.
    e.setFloat (PLUGIN_PARAM_FLOAT_MAX_RANGE_NEGATIVE, true, nullptr, -9.0f);
    e.setFloat (PLUGIN_PARAM_FLOAT_MAX_RANGE_POSITIVE, true, nullptr, 6.0f);
}

void limiter (Loudness& e, int mode, float threshold, float ceiling)
{
    e.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, mode, true);
    e.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD, true, nullptr, threshold);
    e.setFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING, true, nullptr, ceiling);
}

// Runs after every host call, so it records when a readout changes as well as its final value.
// Cutting the same signal into other host blocks therefore gives another hash, even for identical
// output.
template <typename Sample>
void hashReadouts (Hash& h, Loudness& e, const juce::AudioBuffer<Sample>& out, int channels, int n)
{
    // Channel after channel, in the sample type of the render: a float and a double render of the
    // same case have different hashes.
    for (int c = 0; c < channels; ++c)
        h.bytes (out.getReadPointer (c), sizeof (Sample) * static_cast<std::size_t> (n));

    h.add (e.getLastGainDb());
    h.add (e.getFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION));
    h.add (e.getDisplayGainDb());
    h.add (e.getDisplayReductionDb());
    h.add (e.getOutputPeakDb());
    h.add (e.getOutputPeakHoldDb());
    h.add (e.getLimiterCeilingDb());
    h.add (e.getVibePhase());
    h.add (e.getGainDb());
    h.add (e.getGainBlockCount());
}

void hashTimelines (Hash& h, Loudness& e)
{
    // Has to live until the loops end, since both timelines are reached through it.
    const PluginLocked<LoudnessAnalysisState>::Access access (e.getAnalysisState());

    // The block count and each type's channel count are hashed only through the number of slots
    // visited. Each slot must hold MEASUREMENT_TYPE_COUNT floats, because that many are read from
    // its data.
    for (auto* timeline : { &access->analysisTimeline, &access->stageTimeline })
        for (int b = 0; b < timeline->getBlockCount(); ++b)
            for (int type = 0; type < LOUDNESS_TYPE_ALL; ++type)
                for (int c = 0; c < timeline->getChannelCount (type); ++c)
                    h.bytes (timeline->getSlotChecked (b, type, c).data(), sizeof (float) * MEASUREMENT_TYPE_COUNT);
}

// Plays one case from start to end on an engine of its own, so no state passes from one case to
// the next. Sample selects the float or the double entry points.
template <typename Sample>
std::uint64_t render (const Case& k)
{
    constexpr double seconds = 1.25;
    // 60000 samples at 48 kHz, 55125 at 44.1 kHz and 120000 at 96 kHz.
    const auto length = static_cast<int> (seconds * k.rate);
    const auto programme = makeFixture (k.fixture, k.channels, length, k.rate);
    // Always differs from the main programme: speech is paired with the sweep, the sweep and the
    // transient with speech. A detector fed from the wrong input thus shows in the hash.
    const auto detectorProgramme = makeFixture (k.fixture == Fixture::speech ? Fixture::sweep : Fixture::speech, k.channels, length, k.rate);

    Loudness e;
    e.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, true);
    e.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, true, nullptr, static_cast<float> (k.blockSize));
    e.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0, true);
    e.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, true, nullptr, static_cast<float> (k.lookaheadBudget));
    e.setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0, true);
    // Integer division: a lookahead of 960 gives 320 samples, one of 700 gives 233.
    e.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, true, nullptr, static_cast<float> (k.lookaheadBudget / 3));
    levelling (e);
    k.configure (e);
    e.prepare (4096, k.channels, k.channels, k.rate);

    if (k.fileMode)
    {
        juce::AudioBuffer<float> whole (k.channels, length);

        for (int c = 0; c < k.channels; ++c)
            whole.copyFrom (c, 0, programme[static_cast<std::size_t> (c)].data(), length);

        // Analysis comes first, as the optimisation works on an analysed file, and both precede
        // playback. EXPECT is used since ASSERT needs a function returning void; after a failure
        // the render goes on and its hash is reported too.
        EXPECT_TRUE (e.fastAnalyze (whole));
        EXPECT_TRUE (e.startOptimizing (true, true, {}));
        e.setPlaybackState (PluginPlaybackState::Playing);
    }
    else if (k.positioned)
    {
        e.setPlaybackState (PluginPlaybackState::PlayingOffline);
    }

    Hash h;
    juce::AudioBuffer<Sample> input (k.channels, 4096), detector (k.channels, 4096), output (k.channels, 4096);
    std::size_t next = 0;

    for (int start = 0; start < length;)
    {
        // While single samples are taken, next does not move, so the list starts at its first
        // entry afterwards: "linkedLimiterOddBlocks" gets 600 calls of 1, then 333, 17, 1024, 333
        // and so on.
        const auto wanted = start < k.onesFor ? 1 : k.hostBlocks[next++ % k.hostBlocks.size()];
        // Cuts the last call to what is left: at 48 kHz, 117 calls of 512 make 59904 samples, and
        // the last one has 96.
        const auto n = std::min (wanted, length - start);

        // The process calls take no length, so the buffers themselves must be exactly n long. The
        // last argument keeps the memory allocated for 4096 samples instead of allocating per
        // call.
        for (auto* b : { &input, &detector, &output })
            b->setSize (k.channels, n, false, false, true);

        // Input is written anew for each call, as an in-place call leaves the output in it.
        for (int c = 0; c < k.channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const auto s = static_cast<std::size_t> (start + i);
                input.setSample (c, i, static_cast<Sample> (programme[static_cast<std::size_t> (c)][s]));
                detector.setSample (c, i, static_cast<Sample> (2.0f * detectorProgramme[static_cast<std::size_t> (c)][s]));
            }

        // Set before the call it applies to, and only at call boundaries: with 40000 and calls of
        // 512, the first call past the end starts at 40448. Cases with -1 never touch the flag.
        if (k.endOfInputFrom >= 0)
            e.setEndOfInput (start >= k.endOfInputFrom);

        // -1 is passed when the case gives no positions.
        const auto position = k.positioned || k.fileMode ? static_cast<std::int64_t> (start) : std::int64_t (-1);
        const auto& side = k.separateDetector ? detector : input;

        // The branch has to be constexpr: an ordinary if would compile both halves for each Sample
        // and hand a double buffer to the float functions.
        if constexpr (std::is_same_v<Sample, float>)
        {
            // The in-place calls take no detector signal, so separateDetector has no effect
            // together with inPlace.
            if (k.inPlace)
                e.processInPlace (k.channels, k.channels, input, position, k.bypassed);
            else
                e.process (k.channels, k.channels, input, side, output, position, k.bypassed);
        }
        else
        {
            if (k.inPlace)
                e.processInPlaceDouble (k.channels, k.channels, input, position, k.bypassed);
            else
                e.processDouble (k.channels, k.channels, input, side, output, position, k.bypassed);
        }

        hashReadouts (h, e, k.inPlace ? input : output, k.channels, n);
        start += n;
    }

    hashTimelines (h, e);
    return h.value;
}

// Formats a value just as the recorded table writes it. Zero padding keeps 16 digits for a hash
// such as 0x0cf4806749b03b0d; setw holds for the next output only, which is v.
std::string hex (std::uint64_t v)
{
    std::ostringstream s;
    s << "0x" << std::hex << std::setw (16) << std::setfill ('0') << v << "ull";
    return s.str();
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    const auto add = [&list] (Case c) { list.push_back (std::move (c)); };
    // Returns a configure function for a dynamics type. The inner lambda copies type, because it
    // runs long after this call has returned.
    const auto dynamics = [] (int type)
    {
        return [type] (Loudness& e)
        {
            e.setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, type, true);
            e.setFloat (PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS, true, nullptr, -28.0f);
            e.setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, 4.0f);
            e.setFloat (PLUGIN_PARAM_FLOAT_RATIO_COMPRESS, true, nullptr, 3.0f);
            e.setFloat (PLUGIN_PARAM_FLOAT_RATIO_EXPAND, true, nullptr, 0.5f);
        };
    };

    // All defaults. Host calls of 512 against an engine block size of 480 make block boundaries
    // fall at a different place in successive calls: the first call holds one block and 32 samples
    // of the next.
    add ({ "sourceTarget" });
    add ({ "compressDownward", Fixture::sweep, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, false, false, false, -1, dynamics (LOUDNESS_DYNAMICS_COMPRESS_DOWNWARD) });
    add ({ "compressUpward", Fixture::speech, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, false, false, false, -1, dynamics (LOUDNESS_DYNAMICS_COMPRESS_UPWARD) });
    // 441 and 882 samples at 44.1 kHz are the same 10 and 20 ms as 480 and 960 at 48 kHz. Calls of
    // 300 are shorter than a block, so the first one ends before a block is full.
    add ({ "expandDownward", Fixture::speech, 44100.0, 2, 441, 882, { 300 }, 0, false, false, false, false, false, false, -1, dynamics (LOUDNESS_DYNAMICS_EXPAND_DOWNWARD) });
    add ({ "expandUpward", Fixture::sweep, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, false, false, false, -1, dynamics (LOUDNESS_DYNAMICS_EXPAND_UPWARD) });
    add ({ "softLimit", Fixture::transient, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, false, false, false, -1, dynamics (LOUDNESS_DYNAMICS_SOFT_LIMIT) });

    add ({ "truePeakLimiter", Fixture::transient, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, false, false, false, -1,
           [] (Loudness& e) { limiter (e, LIMITER_MODE_TRUE_PEAK, -6.0f, -3.0f); } });
    add ({ "samplePeakLimiterDouble", Fixture::transient, 96000.0, 2, 960, 1920, { 1000 }, 0, true, false, false, false, false, false, -1,
           [] (Loudness& e) { limiter (e, LIMITER_MODE_PEAK, -10.0f, -10.0f); e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM_LINKED, true); } });
    // Sizes without a common rhythm: a call of 17 can fall within one 257-sample block, while one
    // of 1024 crosses at least three boundaries.
    add ({ "linkedLimiterOddBlocks", Fixture::speech, 48000.0, 2, 257, 700, { 333, 17, 1024 }, 600, false, false, false, false, false, false, -1,
           [] (Loudness& e) { limiter (e, LIMITER_MODE_TRUE_PEAK, -20.0f, -18.0f); e.setBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, true, true); } });

    add ({ "lowLevelHold", Fixture::speech, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, false, false, false, -1,
           [] (Loudness& e) { e.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, LOUDNESS_LOW_LEVEL_HOLD, true); e.setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, true, true); } });
    add ({ "lowLevelBypass", Fixture::transient, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, false, false, false, -1,
           [] (Loudness& e) { e.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, LOUDNESS_LOW_LEVEL_BYPASS, true); } });
    add ({ "gate", Fixture::speech, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, false, false, false, -1,
           [] (Loudness& e) { e.setInt (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, LOUDNESS_LOW_LEVEL_GATE, true); e.setInt (PLUGIN_PARAM_INT_GATE_ATTACK_MODE, LOUDNESS_GATE_MS, true); } });

    add ({ "sidechain", Fixture::speech, 48000.0, 2, 480, 960, { 512 }, 0, false, false, true, false, false, false, -1,
           [] (Loudness& e) { e.setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, true, true); } });
    add ({ "compensationIntegrated", Fixture::sweep, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, false, false, false, -1,
           [] (Loudness& e) { e.setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, true, true); e.setInt (PLUGIN_PARAM_INT_COMPENSATION_MODE, COMPENSATION_MODE_INTEGRATED, true); } });

    // The names are spelled out as literals because Case keeps only the pointer; a string built
    // from the number would be gone by the time the name is read.
    for (const auto ballistics : { 1, 2, 3 })
        add ({ ballistics == 1 ? "ballistics1" : (ballistics == 2 ? "ballistics2" : "ballistics3"), Fixture::speech, 48000.0, 2, 480, 960, { 512 }, 0,
               false, false, false, false, false, false, -1,
               [ballistics] (Loudness& e) { e.setInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE, ballistics, true); e.setFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH, true, nullptr, 1.0f); } });

    for (const auto rateMode : { 1, 2, 3 })
        add ({ rateMode == 1 ? "rateMode1" : (rateMode == 2 ? "rateMode2" : "rateMode3"), Fixture::speech, 48000.0, 2, 480, 960, { 512 }, 0,
               false, false, false, false, false, false, -1,
               [rateMode] (Loudness& e) { e.setInt (PLUGIN_PARAM_INT_RATE_MODE, rateMode, true); e.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_RATE, true, nullptr, 20.0f); e.setFloat (PLUGIN_PARAM_FLOAT_RELEASE_RATE, true, nullptr, 5.0f); } });

    add ({ "hostBypass", Fixture::speech, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, true });
    add ({ "outputBypass", Fixture::speech, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, false, false, false, -1,
           [] (Loudness& e) { e.setInt (PLUGIN_PARAM_INT_OUTPUT_TYPE, 1, true); limiter (e, LIMITER_MODE_TRUE_PEAK, -20.0f, -20.0f); } });
    add ({ "outputDeltaInPlace", Fixture::sweep, 48000.0, 2, 480, 960, { 512 }, 0, false, true, false, false, false, false, -1,
           [] (Loudness& e) { e.setInt (PLUGIN_PARAM_INT_OUTPUT_TYPE, 2, true); } });
    add ({ "dryWetOutputGainDouble", Fixture::speech, 48000.0, 2, 480, 960, { 512 }, 0, true, false, false, false, false, false, -1,
           [] (Loudness& e) { e.setFloat (PLUGIN_PARAM_FLOAT_DRY_WET, true, nullptr, 60.0f); e.setFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, true, nullptr, -4.5f); e.setFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, true, nullptr, 3.0f); } });
    add ({ "vibeCheck", Fixture::speech, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, false, false, false, -1,
           [] (Loudness& e) { e.setBool (PLUGIN_PARAM_BOOL_VIBE_CHECK, true, true); } });

    add ({ "surroundDeltaRaster", Fixture::speech, 48000.0, 6, 512, 1024, { 480 }, 0, false, false, false, false, false, false, -1,
           [] (Loudness& e) { e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY, true); e.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 4, true); limiter (e, LIMITER_MODE_PEAK, -12.0f, -12.0f); } });
    // Covers both extremes of call length against a block of 64: 4000 calls of one sample, then
    // calls of 700 that span at least ten blocks.
    add ({ "offlineRenderOneSampleBlocks", Fixture::transient, 44100.0, 2, 64, 128, { 1, 3, 700 }, 4000, false, false, false, false, true, false, -1,
           [] (Loudness& e) { limiter (e, LIMITER_MODE_TRUE_PEAK, -8.0f, -6.0f); } });
    add ({ "fileOptimised", Fixture::speech, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, false, false, true, -1 });
    add ({ "endOfInput", Fixture::sweep, 48000.0, 2, 480, 960, { 512 }, 0, false, false, false, false, false, false, 40000 });
    return list;
}

// Recorded from the block routine as it stood before the gain stage became a class of its own;
// "lowLevelHold" (which learns compensation) again when the hold came to keep the curve's part
// of the target, so that the learned compensation reaches the output in full; "fileOptimised" when a
// played optimised file came to follow the transfer curve instead of the distribution tables.
const std::vector<std::pair<const char*, std::uint64_t>> recorded {
    { "sourceTarget", 0xb9987c7d92d606afull },
    { "compressDownward", 0x1d732f8cc018fd9full },
    { "compressUpward", 0x9afb288d00f0895cull },
    { "expandDownward", 0x4d8be28091ad38adull },
    { "expandUpward", 0x9280ad17d26c3a34ull },
    { "softLimit", 0x55a816e9404960f9ull },
    { "truePeakLimiter", 0x3ab49a37acc94fadull },
    { "samplePeakLimiterDouble", 0xda9df8dd32925842ull },
    { "linkedLimiterOddBlocks", 0xe60a7bcd81ede104ull },
    { "lowLevelHold", 0x96fe7d70b36375ccull },
    { "lowLevelBypass", 0x887c9a7ca766a3efull },
    { "gate", 0x439ba5494213079aull },
    { "sidechain", 0xa3302a7972e6952dull },
    { "compensationIntegrated", 0x77edf054ffd01c7dull },
    { "ballistics1", 0x0cf4806749b03b0dull },
    { "ballistics2", 0x2625cfe41d37c7f6ull },
    { "ballistics3", 0x8c60d76e455355dbull },
    { "rateMode1", 0xeaf598a8d432d3f0ull },
    { "rateMode2", 0x02716bde42527138ull },
    { "rateMode3", 0x105bc73415c1308dull },
    { "hostBypass", 0xcda2e951d988d6bdull },
    { "outputBypass", 0x7f660a1a00d16f61ull },
    { "outputDeltaInPlace", 0x3937c5298d644bc1ull },
    { "dryWetOutputGainDouble", 0x895165bb39dd64d5ull },
    { "vibeCheck", 0x54c9164bfdee11baull },
    { "surroundDeltaRaster", 0x7cbe870bcac93b2full },
    { "offlineRenderOneSampleBlocks", 0xd5525536f7f64c6bull },
    { "fileOptimised", 0x6b792aace026727cull },
    { "endOfInput", 0x9d17972c122a55d9ull },
};

// Compares text, as equal literals need not share an address. A name without a row yields 0, so a
// new case fails until its printed row is copied into the table. A row without a case goes
// unnoticed, since the test walks cases() only.
std::uint64_t recordedHash (const char* name)
{
    for (const auto& [n, v] : recorded)
        if (std::strcmp (n, name) == 0)
            return v;

    return 0;
}
} // namespace

//==============================================================================
TEST (GainStageCharacterisation, OutputReadoutsAndTimelinesKeepTheirRecordedHashes)
{
    // The self-test run mode is process-wide and renders differently; the hashes are of the plain mode.
    if (isTestMode())
        GTEST_SKIP() << "recorded in the plain run mode; an earlier test of this process entered the self-test mode";

    std::ostringstream table;

    for (const auto& k : cases())
    {
        const auto actual = k.doublePrecision ? render<double> (k) : render<float> (k);
        table << "    { \"" << k.name << "\", " << hex (actual) << " },\n";
        // Compared as text so that a failure shows both values in the table's notation. EXPECT
        // lets the remaining cases run, which the printed table needs to be complete.
        EXPECT_EQ (hex (actual), hex (recordedHash (k.name))) << k.name;
    }

    // Prints all rows, matching ones included, ready to paste into recorded. Do that only for an
    // intended change of behaviour. A failed analysis or optimisation inside render also counts as
    // a failure here.
    if (HasFailure())
        std::cout << "Hashes of this build:\n" << table.str();
}
