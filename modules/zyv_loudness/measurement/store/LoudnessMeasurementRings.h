#pragma once

#include "zyv_common/dsp/PluginMovingSum.h"
#include "zyv_common/dsp/PluginRunningMax.h"
#include "zyv_common/dsp/PluginRunningMin.h"

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <limits>
#include <vector>

class LoudnessHistograms;

/**
    Fixed-length rings of recent values, one per channel, with the displayed
    extrema and a moving sum, running maximum and running minimum over the
    same values. Pushing never allocates.
*/
class LoudnessMeasurementRings
{
public:
    /** One channel's values, oldest first, with its push counter and extrema. */
    struct Ring
    {
        boost::circular_buffer<float> values;
        std::int64_t pushed = 0;
        float maximum = minusInfinity();
        float minimum = plusInfinity();
    };

    LoudnessMeasurementRings() = default;

    /** Gives the set channels rings of a capacity (see the resize rule); throws std::length_error for a negative capacity. */
    void resize (int numChannels, int capacity);

    /** Appends a value, overwriting the oldest when full, and feeds the extrema and aggregators. */
    void push (int channel, float value) noexcept;
    /** Removes and returns a channel's oldest value; minus infinity when empty. */
    float pop (int channel) noexcept;
    /** Empties every ring, its counters and extrema, and the aggregators. */
    void reset();
    /** Forgets a channel's displayed extrema; the values stay. */
    void resetExtrema (int channel) noexcept;
    /** Forgets every channel's displayed extrema; the values stay. */
    void resetAllExtrema() noexcept;

    /** Counts a value in a histogram set and pushes it, first dropping (and uncounting) values beyond the window unless hold. */
    void pushRolling (LoudnessHistograms& set, int channel, int type, int series, float value, int window, bool hold) noexcept;
    /** Drops (and uncounts) a channel's oldest values while it holds window values or more. */
    void trim (int channel, LoudnessHistograms& set, int type, int series, int window) noexcept;
    /** Drops a channel's oldest values while it holds window values or more, without a histogram. */
    void trim (int channel, int window) noexcept;
    /** Grows a channel's ring to count values with minus infinity before its oldest, and sets the extrema window to count;
        with fit, a ring holding no more than count values also gives back the room beyond count. */
    void padChannel (int channel, int count, bool fit = false);

    /** Channels held. */
    int getNumChannels() const noexcept { return static_cast<int> (rings.size()); }
    /** A channel's ring, or null for a channel out of range. */
    const Ring* getRing (int channel) const noexcept;
    /** Ring capacity (that of channel 0; 0 without channels). */
    int getCapacity() const noexcept { return rings.empty() ? 0 : static_cast<int> (rings.front().values.capacity()); }
    /** Values a channel holds (0 out of range). */
    int getCount (int channel) const noexcept;

    /** The moving sum over the pushed values. */
    const PluginMovingSum& getMovingSum() const noexcept { return movingSum; }
    /** The running maximum over the pushed values. */
    const PluginRunningMax& getRunningMax() const noexcept { return runningMax; }
    /** The running minimum over the pushed values. */
    const PluginRunningMin& getRunningMin() const noexcept { return runningMin; }

    /** Minus infinity. */
    static constexpr float minusInfinity() noexcept { return -plusInfinity(); }
    /** Plus infinity. */
    static constexpr float plusInfinity() noexcept { return std::numeric_limits<float>::infinity(); }

private:
    Ring* find (int channel) noexcept;
    void resetAggregators (int capacity);

    std::vector<Ring> rings;
    PluginMovingSum movingSum;
    PluginRunningMax runningMax;
    PluginRunningMin runningMin;
};
