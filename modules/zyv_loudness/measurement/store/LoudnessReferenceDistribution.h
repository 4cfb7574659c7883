#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class LoudnessParams;
class LoudnessTimeline;

/**
    The loudness distribution of a reference file, per kind (0..11): the file's finite block
    levels sorted ascending, and those between two source percentiles normalised to the unit
    interval. Kind 13 stands for the current kind in every query.

    No lock of its own: the engine's analysis lock guards the engine's copy.
*/
class LoudnessReferenceDistribution
{
public:
    /** Kinds held. */
    static constexpr int numKinds = 12;

    /** Progress from 0 to 1; answering false cancels. */
    using ProgressCallback = std::function<bool (double)>;

    /** An empty distribution. */
    LoudnessReferenceDistribution();
    ~LoudnessReferenceDistribution();

    /** Empties every vector and flag; the levels become -70 and 0, path and name empty. */
    void clear();
    /** Takes over another's vectors (leaving them empty there), flags, levels, path and name. */
    void moveFrom (LoudnessReferenceDistribution& other);
    /** Takes a copy of another distribution. */
    void copyFrom (const LoudnessReferenceDistribution& other);

    /** Empties this and collects every requested kind from an analysed timeline, with the kinds and percentiles of parameters. */
    bool collectFromTimeline (const LoudnessParams& parameters, const LoudnessTimeline& timeline);
    /** Names the file the distribution was read from. */
    void setSource (const juce::File& file);
    /** Rebuilds the normalised distributions of every kind (all) or one kind from the kept levels. */
    bool rebuild (bool all, int kind, float lowerPercentile, float upperPercentile);

    /** The levels between two percentiles of sorted values, normalised to [0, 1] and sorted; false when there is no usable range. */
    static bool buildRangeDistribution (const std::vector<float>& sortedValues, float& low, float& high,
                                        std::vector<float>& out, float lowerPercentile, float upperPercentile);
    /** The linearly interpolated value at x (0..1) of sorted values; 0.5 for none. */
    static float percentile (const std::vector<float>& sortedValues, float x) noexcept;

    /** current for kind 13, else kind. */
    static int resolveKind (int kind, int current) noexcept { return kind == 13 ? current : kind; }
    /** The resolved kind is 0..11, flagged valid and has a normalised distribution. */
    bool hasDistribution (int kind, int current) const noexcept;
    /** With all, whether every kind has one; else hasDistribution of the kind for itself. */
    bool hasDistributions (bool all, int kind) const noexcept;
    /** The kind's percentile levels; false (nothing written) without a distribution, or when they are not a finite ascending pair. */
    bool getLevels (int kind, int current, float& low, float& high) const noexcept;

    /** lo + (hi - lo) x the distribution's value at p, or the linear map of p clamped to [0, 1] without one. */
    float mapToRange (int kind, int current, float p, float lo, float hi) const noexcept;
    /** The fraction of the distribution below x (clamped to [0, 1]), or x clamped without one. */
    float cumulativeFraction (int kind, int current, float x) const noexcept;

    /** A kind's finite block levels, ascending (empty for a bad kind). */
    const std::vector<float>& getValues (int kind) const noexcept;
    /** A kind's normalised distribution, ascending (empty for a bad kind). */
    const std::vector<float>& getDistribution (int kind) const noexcept;
    /** The full path of the loaded file. */
    const juce::String& getPath() const noexcept { return path; }
    /** The file name of the loaded file. */
    const juce::String& getName() const noexcept { return name; }

private:
    static bool isKind (int kind) noexcept { return kind >= 0 && kind < numKinds; }

    std::array<std::vector<float>, numKinds> values;
    std::array<std::vector<float>, numKinds> distributions;
    std::array<std::uint8_t, numKinds> valid {};
    std::array<float, numKinds> lowLevels {};
    std::array<float, numKinds> highLevels {};
    juce::String path;
    juce::String name;
    std::vector<float> scratch;

    LoudnessReferenceDistribution (const LoudnessReferenceDistribution&) = delete;
    LoudnessReferenceDistribution& operator= (const LoudnessReferenceDistribution&) = delete;
};
