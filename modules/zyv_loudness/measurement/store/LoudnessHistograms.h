#pragma once

#include "zyv_loudness/measurement/store/LoudnessPercentileHistogram.h"
#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

class LoudnessParams;

/**
    Percentile histograms of levels per channel, loudness type (0..11) and
    series, over one level range with a fixed bin width.

    Linked types keep their histogram in channel 0: readers map them there,
    writers are passed channel 0 for them. Out-of-range types, series, bins and
    levels are ignored by the writers and answered with the empty result by the
    readers. No lock inside; the owner's lock guards every call.
*/
class LoudnessHistograms
{
public:
    /** Loudness types with a histogram (0..11). */
    static constexpr int numTypes = 12;
    /** Type value meaning every type. */
    static constexpr int allTypes = 13;
    /** Histograms per channel. */
    static constexpr int histogramsPerChannel = numTypes * MEASUREMENT_TYPE_COUNT;

    /** Enable flags: bytes 0..11 the types, 12..15 the series. */
    using Flags = std::array<std::uint8_t, numTypes + MEASUREMENT_TYPE_COUNT>;

    /** Every type and every series enabled. */
    static Flags allEnabled() noexcept;

    LoudnessHistograms();
    virtual ~LoudnessHistograms();

    //==============================================================================
    /** Sizes the set for a level range and bin width and empties every histogram. */
    void prepare (int numChannels, const LoudnessParams* newOwner, const Flags& flags, float minimumLevel, float maximumLevel, float width);
    /** Exchanges the whole contents with another set: constant work, nothing allocated or freed. */
    void swapWith (LoudnessHistograms& other) noexcept;

    /** Counts a level (ignored when disabled, inactive or out of range). */
    void add (int channel, int type, int series, float value) noexcept;
    /** Uncounts a level whose bin is not empty. */
    void remove (int channel, int type, int series, float value) noexcept;
    /** True when remove followed by add of the same level would leave every count as it is (false only when its bin is empty). */
    bool isRecountNeutral (int channel, int type, int series, float value) const noexcept;
    /** Empties histograms (channel -1 or a linked type: all channels; type 13: all types; selector 0, 2, 3 one series, 1 all). */
    void clear (int channel, int type, int selector, const LoudnessHistograms& sizeFrom) noexcept;
    /** clear with the set itself as the size source. */
    void clearSelf (int channel, int type, int selector) noexcept { clear (channel, type, selector, *this); }
    /** Sets one bin's count (at least 0), keeping the trees and totals consistent. */
    void setBinCount (int channel, int type, int series, int bin, int count) noexcept;
    /** Overwrites the total of an enabled histogram; the trees are untouched. */
    void setTotal (int channel, int type, int series, std::int64_t total) noexcept;
    /** Starts or stops counting of a series (series 1 switches all four). */
    void setSeriesActive (std::uint8_t value, int series) noexcept;

    //==============================================================================
    /** The histogram, or a shared empty one when not enabled. */
    const LoudnessPercentileHistogram& getHistogram (int channel, int type, int series) const noexcept;
    /** Entries counted (0 when not enabled). */
    std::int64_t getTotal (int channel, int type, int series) const noexcept;
    /** One bin's count; 0 when disabled or out of range. */
    std::int32_t getBinCount (int channel, int type, int series, int bin) const noexcept;
    /** True when the type (0..11) and the series (0..3) are both enabled. */
    bool isEnabled (int type, int series) const noexcept;

    /** The bin of a level (clamped into the range first when asked), without a range check; the unrounded position through position. */
    int valueToBin (bool clamp, float value, float* position = nullptr) const noexcept;
    /** The level of a bin's lower edge. */
    float binToValue (int bin) const noexcept { return static_cast<float> (bin) * binWidth + minimum; }
    /** Sum of the lower-edge levels of count entries whose bin indices sum to weightedCount. */
    double sumOfLevels (std::int64_t count, std::int64_t weightedCount) const noexcept;
    /** The 0-based bin at which the cumulative count first reaches target. */
    int findPercentileBin (const LoudnessPercentileHistogram& histogram, std::int64_t target) const noexcept;
    /** Entries in bins from .. to-1, clamped into the bin range. */
    float countBetween (int channel, int type, int series, int from, int to) const noexcept;

    /** Mean level under a relative gate 10 dB below the plain mean; minus infinity for nothing. */
    float getGatedMean (int channel, int type, int series) const noexcept;
    /** 95th minus 10th percentile level; 0 for nothing. */
    float getSpread (int channel, int type, int series) const noexcept;
    /** Widens [low, high] by the levels at two fractions of the entries; unchanged for nothing. */
    void getPercentileRange (int channel, int type, int series, float& low, float& high, float lowFraction, float highFraction) const noexcept;
    /** The level at a fraction of the normal series' entries; minus infinity for nothing. */
    float getPercentile (int channel, int type, float fraction) const noexcept;
    /** The percentile rank (0..100) of a level in the normal series; found false (rank 0) when it cannot be placed. */
    std::pair<bool, float> getPercentileOfLevel (int channel, int type, float level) const noexcept;

    //==============================================================================
    /** Channels held. */
    int getNumChannels() const noexcept { return static_cast<int> (histograms.size()); }
    /** Bins per histogram. */
    int getBinCount() const noexcept { return binCount; }
    /** Level step of one bin. */
    float getBinWidth() const noexcept { return binWidth; }
    /** Level of bin 0. */
    float getMinimum() const noexcept { return minimum; }
    /** Levels at or above this are not counted. */
    float getUpperLimit() const noexcept { return upperLimit; }
    /** Start step of the Fenwick descent. */
    int getTreeStep() const noexcept { return treeStep; }
    /** The engine the set was prepared for; null before the first prepare. */
    const LoudnessParams* getOwner() const noexcept { return owner; }

private:
    using ChannelBlock = std::array<LoudnessPercentileHistogram, histogramsPerChannel>;

    LoudnessPercentileHistogram* find (int channel, int type, int series) noexcept;
    const LoudnessPercentileHistogram* findForQuery (int channel, int type, int series) const noexcept;
    int findBinWhere (const LoudnessPercentileHistogram& histogram, float threshold, bool strictlyAbove) const noexcept;
    int levelToBin (float value) const noexcept;
    void clearType (int channel, int type, int selector, int sizeFromBins) noexcept;

    const LoudnessParams* owner = nullptr;
    std::vector<ChannelBlock> histograms;
    float binWidth = 1.0f;
    float scale = 1.0f;
    float minimum = 0.0f;
    float upperLimit = 0.0f;
    std::int32_t firstBin = 0;
    std::int32_t lastBin = 0;
    std::int32_t binCount = 0;
    std::int32_t treeStep = 1;
    std::array<std::uint8_t, MEASUREMENT_TYPE_COUNT> seriesActive {};
    std::array<std::uint8_t, numTypes> typeEnabled {};
    std::array<std::uint8_t, MEASUREMENT_TYPE_COUNT> seriesEnabled {};

    LoudnessHistograms (const LoudnessHistograms&) = delete;
    LoudnessHistograms& operator= (const LoudnessHistograms&) = delete;
};
