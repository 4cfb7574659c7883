#pragma once

#include "zyv_loudness/measurement/store/LoudnessMeasurementRings.h"
#include "zyv_loudness/visualiser/LoudnessDisplayRange.h"

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

/** What identifies one cached plot: a channel row of a layer of a panel. */
struct LoudnessPlotKey
{
    int channel = 0;
    int measurementType = 0;
    std::uint8_t delta = 0;
    int loudnessType = 0;
    std::uint8_t kind = 0;      ///< 0 for history plots
    std::uint8_t companion = 0;

    bool operator== (const LoudnessPlotKey& other) const noexcept;
    /** Seed = channel, then each further field folded in with the golden-ratio mix. */
    std::uint64_t hash() const noexcept;

    struct Hasher
    {
        std::size_t operator() (const LoudnessPlotKey& key) const noexcept { return static_cast<std::size_t> (key.hash()); }
    };
};

/**
    The reduced columns of one plot, kept between frames: history values are
    folded into columns of spc values each (the maximum for peak types, else
    the mean), anchored to the ring's push count so that a column never
    changes once it is closed. Each frame folds in only the values pushed since
    the last one. Also serves, without a key, as the per-frame record of the
    histograms and strips (bins, vertices, binMax).
*/
struct LoudnessPlotRecord
{
    static constexpr std::uint64_t nothing = std::numeric_limits<std::uint64_t>::max();
    static constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

    std::uint64_t processed = nothing; ///< values folded in so far, counted like the ring's pushes
    int columns = 0;
    int length = 0;
    std::uint64_t generation = std::numeric_limits<std::uint64_t>::max();
    int loudnessType = 12;
    double valuesPerColumn = 1.0;
    float runningMax = minusInfinity;
    float runningSum = 0.0f;
    float runningCount = 0.0f;
    std::int64_t openColumn = 0;        ///< absolute index of the column being filled
    boost::circular_buffer<float> columnRing;
    float binMax = 0.0f;
    std::vector<float> vertices;
    std::vector<float> bins;
    int measurementType = 4;
    std::uint64_t lastFrame = 0;

    /**
        Brings the columns up to date with a ring (oldest first, pushed values in
        total), for m columns of a history of n values. Returns true when anything
        changed (a rebuild, or a value folded in).
    */
    bool update (const LoudnessRingValues& ring, std::uint64_t pushed, int n, int m, bool peak, int type);
    /** Values of the open column, 0 .. spc. */
    double getOpenFill() const noexcept;

private:
    void rebuild (const LoudnessRingValues& ring, std::uint64_t pushed, int n, int m, bool peak);
    void fold (float v, bool peak) noexcept;
    void closeColumn (bool peak);
};

/** Plot records by key; each frame's pass removes the records it did not use. */
class LoudnessPlotCache
{
public:
    LoudnessPlotCache();

    /** The record of a key, made when new, marked as used in this frame. */
    LoudnessPlotRecord& use (const LoudnessPlotKey& key);
    /** Starts a frame. */
    void beginFrame() noexcept { ++frame; }
    /** Removes every record this frame did not use. */
    void purge();
    /** Forgets every record: the next frame folds each plot anew, its running extrema from nothing. */
    void clear() noexcept { records.clear(); }
    std::size_t size() const noexcept { return records.size(); }
    std::uint64_t getFrame() const noexcept { return frame; }

private:
    std::unordered_map<LoudnessPlotKey, LoudnessPlotRecord, LoudnessPlotKey::Hasher> records;
    std::uint64_t frame = 0;
};

/** Geometry of a history plot of length L along time: columns m, column and value widths, the overscan. */
struct LoudnessHistoryGeometry
{
    int columns = 0;            ///< m
    double valuesPerColumn = 0; ///< spc = n / m
    float drawnStart = 0.0f;    ///< start of the overscanned rectangle relative to the plot
    float drawnLength = 0.0f;   ///< L' = L + 2 cw

    /** m = min(ceil(L' / cw), n) with cw = L / min(ceil(L / bucket), n); nothing for L <= 0 or n < 1. */
    static LoudnessHistoryGeometry compute (float length, float bucketSize, int n) noexcept;
};

/**
    The sub-column shift of a history curve, as a fraction of the drawn length:
    the open column's values plus the time since the newest value, the latter at
    most one value, so a stopped transport holds the curve still.
*/
float computeHistoryShift (const LoudnessHistoryGeometry& g, int n, double openFill, double msSinceNewest, double msPerValue) noexcept;

/**
    Screen bins of a histogram over a value range: bucket counts (B buckets of
    1 / scale each from offset) averaged over each bin's span, partial buckets
    weighted by their overlap. Returns the largest bin; bins left unchanged when
    there is nothing to read.
*/
float computeHistogramBins (const float* counts, int bucketCount, float scale, float offset, LoudnessValueRange range,
                            int binCount, float* bins) noexcept;

/** One histogram bar as four floats (first 0, last 1), by normalised length and the row's alignment. */
void makeHistogramVertex (float length, bool neighbourFilled, int alignment, float* vertex) noexcept;
