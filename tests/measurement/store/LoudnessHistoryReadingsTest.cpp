// Every reading the display takes from the history (ring values, push counts, extrema, the
// values ago, the rolling histograms, the guard, the companion and the plot columns), hashed
// over a random programme of deliveries, history-length changes, holds and clears. The hash
// was taken from the rings as they stored their padding value by value and kept aggregators
// nobody reads; however the rings keep their values, every reading must stay bit for bit.
#include "zyv_loudness/measurement/store/LoudnessHistory.h"
#include "zyv_loudness/visualiser/LoudnessPlotCache.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>
#include <random>

namespace
{
// Takes the raw bytes of each value in the order of the calls, so swapping two readings changes
// the result just as a changed value does. Even 0.0 and -0.0 differ here, though they compare
// equal.
struct Hash
{
    std::uint64_t value = 1469598103934665603ull;

    void bytes (const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*> (data);

        // The FNV-1a step: xor first, then multiply, with unsigned overflow wrapping modulo 2^64.
        for (std::size_t i = 0; i < size; ++i)
            value = (value ^ p[i]) * 1099511628211ull;
    }

    void add (float v) { bytes (&v, sizeof (v)); }
    void add (double v) { bytes (&v, sizeof (v)); }
    void add (std::int64_t v) { bytes (&v, sizeof (v)); }
    // Widened so that an int and a 64-bit integer of the same value hash alike, and a reading may
    // change between these types.
    void add (int v) { add (static_cast<std::int64_t> (v)); }
    void add (std::uint64_t v) { bytes (&v, sizeof (v)); }
};

void hashRing (Hash& h, const LoudnessMeasurementRings::Ring* ring)
{
    if (ring == nullptr)
    {
        // A missing ring leaves a mark of its own, so a ring that appears or vanishes changes the
        // hash.
        h.add (-1);
        return;
    }

    h.add (static_cast<std::uint64_t> (ring->values.size()));
    h.add (ring->pushed);
    h.add (ring->maximum);
    h.add (ring->minimum);

    for (std::size_t i = 0; i < ring->values.size(); ++i)
        h.add (ring->values[i]);
}

void hashSet (Hash& h, const LoudnessHistograms& set, int channels)
{
    for (int c = 0; c < channels; ++c)
        for (int t = 0; t < LoudnessHistory::numTypes; ++t)
            for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
            {
                // Set afresh for each query, because a set without an answer may leave them
                // untouched and the hash must not pick up the previous result.
                auto low = 0.0f, high = 0.0f;
                set.getPercentileRange (c, t, s, low, high, 0.1f, 0.9f);
                h.add (set.getTotal (c, t, s));
                h.add (low);
                h.add (high);
                h.add (set.getGatedMean (c, t, s));
            }
}

struct Programme
{
    // One more than the first resize asks for, so deliveries and readings also name a channel
    // beyond the current count.
    static constexpr int channels = 3;

    Programme()
    {
        // Blocks of 64 and a history of 6400 make a first window of 100 blocks. The parameters are
        // in place before the history is given them and sized.
        params.setSampleRate (48000.0f);
        params.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);
        params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 64.0f);
        params.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 0, false);
        params.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH, false, nullptr, 6400.0f);
        params.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 0, false);
        history.setEngine (&params, nullptr, false);
        history.resize (2, true, true);
    }

    // About 5% of the levels are -inf, 2% NaN and 3% above the range; the rest spread evenly from
    // -80 to 15, so some fall below the range's lower end too.
    float level()
    {
        const auto u = uniform();

        if (u < 0.05)
            return -std::numeric_limits<float>::infinity();
        if (u < 0.07)
            return std::numeric_limits<float>::quiet_NaN();
        if (u < 0.1)
            return 30.0f; // beyond the level set's range

        return static_cast<float> (-80.0 + 95.0 * uniform());
    }

    double uniform() { return std::uniform_real_distribution<double> (0.0, 1.0) (random); }
    // Gives 0 to n - 1. The remainder folds a draw that rounds up to n back to 0, which would
    // otherwise index past the end of an array.
    int below (int n) { return static_cast<int> (uniform() * n) % n; }

    // One draw picks the action by cumulative thresholds: 90% deliver a block, 3% resize, 1.5%
    // each toggle the hold or alter the companion, and 1% each go to the guard setup, a clear, an
    // extrema reset and a lone guard value. All choices share one generator, so a draw added or
    // dropped anywhere shifts every later step and with it the expected hash.
    void step()
    {
        const auto u = uniform();

        if (u < 0.9)
        {
            // One block as the engine queues it: every type, channel and series, and the gains.
            for (int t = 0; t < LoudnessHistory::numTypes; ++t)
                for (int c = 0; c < channels; ++c)
                    for (int s : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT, MEASUREMENT_TYPE_NORMAL })
                        history.measurements.applyLevelEntry ({ 0.0, c, t, level(), s, level() });

            for (int c = 0; c < channels; ++c)
                history.measurements.applyGain (c, params.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), level(), level());
        }
        else if (u < 0.93)
        {
            // Windows of 1, 10, 50, 100 and 200 blocks, and now and then a new block size or channel count.
            static constexpr float lengths[] = { 64.0f, 640.0f, 3200.0f, 6400.0f, 12800.0f };
            // The new length is set before the resize below, as is any new block size, so one
            // resize meets both changes together.
            params.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH, false, nullptr, lengths[below (5)]);

            if (uniform() < 0.2)
                params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, uniform() < 0.5 ? 64.0f : 128.0f);

            const auto numChannels = uniform() < 0.1 ? 1 + below (channels) : 2;
            history.resize (numChannels, uniform() < 0.3, uniform() < 0.3);
        }
        else if (u < 0.945)
        {
            params.setBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD, ! params.getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD), false);
        }
        else if (u < 0.96)
        {
            params.setBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION, uniform() < 0.7, false);
            params.setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, uniform() < 0.7, false);

            if (uniform() < 0.3)
                params.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, below (LoudnessHistory::numTypes), false);

            // Runs after the switches and the type may have changed, so the companion can come, go
            // or change type between two readings.
            history.updateCompanion (uniform() < 0.2);
        }
        else if (u < 0.97)
        {
            std::array<std::uint8_t, LoudnessHistory::numTypes> flags {};

            for (auto& f : flags)
                f = uniform() < 0.5 ? 1 : 0;

            history.configureGuard (uniform() < 0.7, flags);
        }
        else if (u < 0.98)
        {
            // The channel runs from -1 to 2, since below (4) gives 0 to 3.
            history.clearLevelHistograms (below (channels + 1) - 1, uniform() < 0.3 ? LoudnessHistograms::allTypes : below (12),
                                          below (MEASUREMENT_TYPE_COUNT), uniform() < 0.5);
        }
        else if (u < 0.99)
        {
            history.resetRingExtrema();
        }
        else
        {
            // Adds a value to the guard outside block delivery, for a channel and type that may
            // not be in use at that moment.
            history.pushGuardValue (below (channels), below (LoudnessHistory::numTypes), level());
        }
    }

    void hashReadings (Hash& h)
    {
        h.add (history.getWindow());
        h.add (history.getGuardBlocks());
        h.add (history.getDisplayStep());

        for (int c = 0; c < channels; ++c)
        {
            for (int t = 0; t < LoudnessHistory::numTypes; ++t)
            {
                for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
                {
                    hashRing (h, history.getRing (c, t, s, false));

                    // With the shorter windows 7 or 100 blocks ago lies past the window, so the
                    // answer for values out of reach is covered too.
                    for (std::int64_t n : { 1, 2, 7, 100 })
                        h.add (history.getValueAgo (c, t, s, n));
                }

                hashRing (h, history.getGuardRing (c, t));
                auto low = 0.0f, high = 0.0f;
                history.getGuardPercentileRange (c, t, low, high, 0.2f, 0.8f);
                h.add (low);
                h.add (high);
            }

            for (int s : { MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
                hashRing (h, history.getRing (c, 0, s, true));

            // The companion may be absent, and then adds nothing here or below.
            if (history.companion != nullptr)
                for (const auto& rings : history.companion->rings)
                    hashRing (h, rings.getRing (c));
        }

        hashSet (h, history.levelSet, channels);
        hashSet (h, history.gainSet, channels);

        if (history.companion != nullptr)
        {
            h.add (history.companion->type);
            hashSet (h, history.companion->histograms, channels);
        }

        // The curves as the visualiser folds them into columns, kept up to date step by step.
        for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
        {
            const auto* ring = history.getRing (0, 0, s, false);
            // Each series keeps its record between calls, so an update continues from earlier
            // columns and must catch up on the blocks pushed since.
            auto& plot = plots[static_cast<std::size_t> (s)];

            if (ring == nullptr)
                continue;

            plot.update (ring->values, static_cast<std::uint64_t> (ring->pushed), history.getWindow(), 7, s == 3, 0);

            for (auto v : plot.columnRing)
                h.add (v);

            h.add (plot.getOpenFill());
        }
    }

    // Declared before the history that is given its address, so it is destroyed after it.
    LoudnessParams params;
    LoudnessHistory history;
    std::mt19937 random { 48 };
    std::array<LoudnessPlotRecord, MEASUREMENT_TYPE_COUNT> plots;
};
} // namespace

TEST (HistoryReadings, StayTheSameThroughDeliveriesResizesHoldsAndClears)
{
    Programme programme;
    Hash h;

    for (int i = 0; i < 6000; ++i)
    {
        programme.step();

        // Reading after every eighth step gives 750 readings and lets several actions pile up
        // between them. The first follows step 0 and the last step 5992.
        if (i % 8 == 0)
            programme.hashReadings (h);
    }

    // One number stands for all readings, so a mismatch does not tell which one moved; comparing
    // the running hash of two builds step by step finds the first difference. Reordering the adds
    // or the draws changes it even if the history behaves the same.
    EXPECT_EQ (h.value, 18007873407628754831ull);
}
