#pragma once

#include "zyv_loudness/measurement/store/LoudnessOptimizationState.h"

#include <vector>

/**
    Per-channel (minimum, maximum) pairs for each loudness type 0..11, as the
    optimisation state keeps them for the engine's range logic. Type 13
    addresses every type.
*/
class LoudnessRangeTable
{
public:
    /** Minimum of a new record. */
    static constexpr float defaultMinimum = -70.0f;
    /** Maximum of a new record. */
    static constexpr float defaultMaximum = 0.0f;

    /** Exactly numChannels records: new ones take the defaults, surplus ones are dropped. */
    void resize (int numChannels);
    /** Records held. */
    int getNumChannels() const noexcept { return static_cast<int> (records.size()); }

    /** Sets the minimum of every record. */
    void setMinAll (int type, float value) noexcept;
    /** Sets the maximum of every record. */
    void setMaxAll (int type, float value) noexcept;
    /** Sets the minimum of one record (channel -1 or a linked type: every record). */
    void setMin (int type, int channel, float value) noexcept;
    /** Sets the maximum of one record (channel -1 or a linked type: every record). */
    void setMax (int type, int channel, float value) noexcept;
    /** One record's minimum, or for channel -1 the smallest; -70 without a record. */
    float getMin (int type, int channel) const noexcept;
    /** One record's maximum, or for channel -1 the largest; 0 without a record. */
    float getMax (int type, int channel) const noexcept;

    /** The records, one per channel. */
    std::vector<LoudnessStatisticsRow> records;

private:
    void set (int type, int channel, float value, bool maximum) noexcept;
    float get (int type, int channel, bool maximum) const noexcept;
};
