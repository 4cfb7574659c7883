#pragma once

#include <limits>

class LoudnessHistograms;
class LoudnessParams;
class LoudnessReferenceDistribution;

/** The values of "distributionType": how block percentiles spread over the target range. */
enum LoudnessDistributionType : int
{
    LOUDNESS_DISTRIBUTION_UNIFORM = 0,
    LOUDNESS_DISTRIBUTION_NORMAL = 1,
    LOUDNESS_DISTRIBUTION_REFERENCE = 2,
    LOUDNESS_DISTRIBUTION_SOURCE = 3
};

/**
    The target distribution of the engine: a uniform curve and a skew-normal curve on the
    unit interval (skew from "distributionSkew"), the mapping of a block's percentile or
    source level to its target level, and the target histograms that a distribution
    predicts from the source histograms.

    No lock of its own: the curve is rebuilt by whichever thread evaluates it after the
    skew changed. Curves never throw; a skew that is not finite or out of range is
    brought into range first.
*/
class LoudnessDistribution
{
public:
    /** A distribution reading a parameter table and a reference distribution (null: skew 0 and no parameters);
        both must outlive it. */
    explicit LoudnessDistribution (const LoudnessParams* params = nullptr, LoudnessReferenceDistribution* reference = nullptr);
    ~LoudnessDistribution();

    /** Rebuilds the skew-normal curve for a shape. */
    void setShape (float shape) noexcept;
    /** setShape unless the shape is the one applied. */
    void updateShape (float shape) noexcept;
    /** The shape a skew is applied as: NaN becomes 0, the rest is clamped to the parameter's range. */
    float sanitizeShape (float shape) const noexcept;

    /** The density at a position v in [-1, 1] of the unit interval. */
    float density (int type, float v) noexcept;
    /** The position in [-1, 1] of percentile p. */
    float quantile (int type, float p) noexcept;
    /** The quantile of p mapped into [lo, hi]. */
    float mapToRange (int type, float p, float lo, float hi) noexcept;

    /** The target level of a block from its source level and percentile, by "distributionType"; minus infinity without an engine. */
    float mapToTargetLevel (float sourceLevel, float percentile) noexcept;

    /** Writes the target series of one channel and kind (0..11) from its source series; history lock held. */
    void fillDistributionFromHistograms (LoudnessHistograms& histograms, int channel, int kind);
    /** fillDistributionFromHistograms for a channel (-1: all) and a kind (13: all) in the analysis order. */
    void fillDistributionsFromHistograms (LoudnessHistograms& histograms, int channel, int kind);

    /** The shape of the skew-normal curve. */
    float getShape() const noexcept { return shape; }
    /** The skew the curve was last built for (minus infinity before the first build). */
    float getAppliedSkew() const noexcept { return appliedSkew; }
    /** The skew-normal curve's mass between 0 and 1. */
    float getNormaliser() const noexcept { return normaliser; }

    /** Magnitude limit of the shape when the parameter has no range: far past where the curve stops changing. */
    static constexpr float maximumShape = 1000.0f;

    /** The parameter table read, or null. */
    const LoudnessParams* getParams() const noexcept { return params; }
    /** The reference distribution read, or null. */
    LoudnessReferenceDistribution* getReference() const noexcept { return reference; }

private:
    void updateFromEngine() noexcept;

    const LoudnessParams* params;
    LoudnessReferenceDistribution* reference;

    float lower = 0.0f;
    float upper = 1.0f;
    float location = 0.5f;
    float scale = 0.5f;
    float shape = 0.0f;
    float massBelow0 = -std::numeric_limits<float>::infinity();
    float massBelow1 = std::numeric_limits<float>::infinity();
    float normaliser = 1.0f;
    float appliedSkew = -std::numeric_limits<float>::infinity();

    LoudnessDistribution (const LoudnessDistribution&) = delete;
    LoudnessDistribution& operator= (const LoudnessDistribution&) = delete;
};

/**
    The target level of a block of kind (0..11) from explicit ranges, by "distributionType":
    lo..hi the target range, sourceMin..sourceMax the source range that "Source distribution"
    maps from. Minus infinity without a parameter table or a finite percentile.
*/
float mapToTargetLevelInRanges (LoudnessDistribution& distribution, int kind, float sourceLevel, float percentile,
                                float lo, float hi, float sourceMin, float sourceMax) noexcept;
