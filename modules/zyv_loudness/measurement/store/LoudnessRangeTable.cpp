/*
 * Holds a minimum and a maximum per channel and type. The public calls just pick the side and pass
 * on to set or get, which share the type and channel rules. Size the table with resize before
 * writing, because set walks the existing records and creates none.
 */
#include "zyv_loudness/measurement/store/LoudnessRangeTable.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr int numTypes = 12;
constexpr int allTypes = 13;
} // namespace

void LoudnessRangeTable::resize (int numChannels)
{
    records.resize (static_cast<std::size_t> (std::max (numChannels, 0)));
}

void LoudnessRangeTable::set (int type, int channel, float value, bool maximum) noexcept
{
    // Type 13 becomes the span 0 to 11, and type 5 the span 5 to 5. Type 12 would end at 13, so
    // the check below rejects it along with negative types.
    const auto firstType = type == allTypes ? 0 : type;
    const auto endType = type == allTypes ? numTypes : type + 1;

    if (firstType < 0 || endType > numTypes)
        return;

    // Without this, a channel that matches no record writes nothing.
    const auto everyRecord = channel == -1 || LoudnessParams::isChannelLinked (type);

    for (int c = 0; c < getNumChannels(); ++c)
    {
        if (! everyRecord && c != channel)
            continue;

        for (int t = firstType; t < endType; ++t)
        {
            auto& pair = records[static_cast<std::size_t> (c)].pairs[static_cast<std::size_t> (t)];
            (maximum ? pair.second : pair.first) = value;
        }
    }
}

float LoudnessRangeTable::get (int type, int channel, bool maximum) const noexcept
{
    const auto fallback = maximum ? defaultMaximum : defaultMinimum;

    // Type 13 is valid for writing only; reading it gives the default.
    if (type < 0 || type >= numTypes || records.empty())
        return fallback;

    const auto value = [type, maximum] (const LoudnessStatisticsRow& row)
    {
        const auto& pair = row.pairs[static_cast<std::size_t> (type)];
        return maximum ? pair.second : pair.first;
    };

    if (channel == -1)
    {
        // Starting at the opposite infinity lets the first record replace it: minima of -60 and
        // -45 give -60. The empty table has already returned above.
        auto result = maximum ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();

        for (const auto& row : records)
            result = maximum ? std::max (result, value (row)) : std::min (result, value (row));

        return result;
    }

    // Linked types get no special case here: the channel's own record is read, which set keeps
    // equal across channels for them.
    if (channel < 0 || channel >= getNumChannels())
        return fallback;

    return value (records[static_cast<std::size_t> (channel)]);
}

void LoudnessRangeTable::setMinAll (int type, float value) noexcept { set (type, -1, value, false); }
void LoudnessRangeTable::setMaxAll (int type, float value) noexcept { set (type, -1, value, true); }
void LoudnessRangeTable::setMin (int type, int channel, float value) noexcept { set (type, channel, value, false); }
void LoudnessRangeTable::setMax (int type, int channel, float value) noexcept { set (type, channel, value, true); }
float LoudnessRangeTable::getMin (int type, int channel) const noexcept { return get (type, channel, false); }
float LoudnessRangeTable::getMax (int type, int channel) const noexcept { return get (type, channel, true); }
