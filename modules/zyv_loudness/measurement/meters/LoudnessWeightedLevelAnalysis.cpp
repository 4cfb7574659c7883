/*
 * Converts weighted-level analysis records to and from JSON and supplies the level arithmetic that
 * goes with them. Writing takes a record as it is, while reading checks the format, the presence
 * of the keys, the contour name and finally the values through isValid(), and hands over the
 * record only when all of that holds. The contour travels as a name in JSON and as an index in
 * memory, and both directions use the same name table.
 */
#include "zyv_loudness/measurement/meters/LoudnessWeightedLevelAnalysis.h"

#include <algorithm>
#include <cmath>

namespace
{
// A name's position is its contour number, so reordering the list would change what a record's
// contour means. The bound of 5 in both lookups and the 0 to 4 range in isValid() go with its
// length.
constexpr const char* weightingNames[] = { "k-weighting", "ecma-418", "itu-468", "a-weighting", "c-weighting" };

// integratedLufs is not listed because the writer leaves it out when it is not finite.
constexpr const char* requiredKeys[] = { "contour", "windowSeconds", "hopSeconds", "lowerPercentile", "upperPercentile",
                                         "absoluteGateDb", "distributionLevelDb", "lowerPercentileLevelDb",
                                         "upperPercentileLevelDb", "momentaryMeasurementCount" };

bool fail (juce::String& error, const char* text)
{
    error = text;
    return false;
}
} // namespace

const char* const weightedLevelAnalysisAlgorithm = "zyv-weighted-level-analysis";

// A default record fails, since its windowSeconds is 0 and its levels are minus infinity.
// integratedLufs is not tested here; the reader checks it separately when it is present.
bool LoudnessWeightedLevelAnalysis::isValid() const noexcept
{
    // Written so that a NaN anywhere fails its comparison.
    return contour >= 0 && contour <= 4
        && windowSeconds > 0.0 && hopSeconds > 0.0
        && lowerPercentile >= 0.0 && lowerPercentile <= upperPercentile && upperPercentile <= 1.0
        && std::isfinite (absoluteGateDb) && std::isfinite (distributionLevelDb)
        && std::isfinite (lowerPercentileLevelDb) && std::isfinite (upperPercentileLevelDb)
        && lowerPercentileLevelDb <= distributionLevelDb && distributionLevelDb <= upperPercentileLevelDb
        && momentaryMeasurementCount > 0;
}

juce::var writeWeightedLevelAnalysis (const LoudnessWeightedLevelAnalysis& analysis)
{
    auto* object = new juce::DynamicObject();
    // The var shares ownership of the reference-counted object from here on, so the raw pointer
    // stays valid while json lives.
    juce::var json (object);

    object->setProperty ("algorithm", weightedLevelAnalysisAlgorithm);
    object->setProperty ("version", 1);
    // A contour outside 0 to 4 is written as an empty name, which readWeightedLevelAnalysis
    // refuses.
    object->setProperty ("contour", getWeightingName (analysis.contour));
    object->setProperty ("windowSeconds", analysis.windowSeconds);
    object->setProperty ("hopSeconds", analysis.hopSeconds);
    object->setProperty ("lowerPercentile", analysis.lowerPercentile);
    object->setProperty ("upperPercentile", analysis.upperPercentile);
    object->setProperty ("absoluteGateDb", analysis.absoluteGateDb);
    object->setProperty ("distributionLevelDb", analysis.distributionLevelDb);
    object->setProperty ("lowerPercentileLevelDb", analysis.lowerPercentileLevelDb);
    object->setProperty ("upperPercentileLevelDb", analysis.upperPercentileLevelDb);

    // JSON has no number for infinity, so an unknown loudness is expressed by the missing key.
    if (std::isfinite (analysis.integratedLufs))
        object->setProperty ("integratedLufs", analysis.integratedLufs);

    object->setProperty ("momentaryMeasurementCount", analysis.momentaryMeasurementCount);
    return json;
}

bool readWeightedLevelAnalysis (LoudnessWeightedLevelAnalysis& out, const juce::var& json, juce::String& error)
{
    const auto* object = json.getDynamicObject();

    if (object == nullptr
        || json["algorithm"].toString() != weightedLevelAnalysisAlgorithm
        || static_cast<int> (json["version"]) != 1)
        return fail (error, "Unsupported loudness distribution analysis");

    // Presence is tested before conversion because a missing value would convert to 0, and a gate
    // or lower percentile of 0 would pass isValid().
    for (const auto* key : requiredKeys)
        if (! object->hasProperty (key))
            return fail (error, "Incomplete loudness distribution analysis");

    // Fields go into a local record so that out changes only after the last check.
    LoudnessWeightedLevelAnalysis record;
    int contour = 0;

    if (! parseWeightingName (json["contour"].toString(), contour))
        return fail (error, "Unsupported loudness contour");

    record.contour = contour;
    record.windowSeconds = json["windowSeconds"];
    record.hopSeconds = json["hopSeconds"];
    record.lowerPercentile = json["lowerPercentile"];
    record.upperPercentile = json["upperPercentile"];
    record.absoluteGateDb = json["absoluteGateDb"];
    record.distributionLevelDb = json["distributionLevelDb"];
    record.lowerPercentileLevelDb = json["lowerPercentileLevelDb"];
    record.upperPercentileLevelDb = json["upperPercentileLevelDb"];
    record.momentaryMeasurementCount = static_cast<int> (json["momentaryMeasurementCount"]);

    const bool hasIntegrated = object->hasProperty ("integratedLufs");
    record.integratedLufs = hasIntegrated ? static_cast<double> (json["integratedLufs"])
                                          : -std::numeric_limits<double>::infinity();

    // A present integratedLufs must be finite, while an absent one has become minus infinity and
    // is accepted.
    if (! record.isValid() || (hasIntegrated && ! std::isfinite (record.integratedLufs)))
        return fail (error, "Invalid loudness distribution analysis");

    out = record;
    error.clear();
    return true;
}

juce::String getWeightingName (int weighting)
{
    return weighting >= 0 && weighting < 5 ? juce::String (weightingNames[weighting]) : juce::String();
}

bool parseWeightingName (const juce::String& name, int& index)
{
    for (int i = 0; i < 5; ++i)
    {
        if (name == weightingNames[i])
        {
            index = i;
            return true;
        }
    }

    return false;
}

double interpolatePercentile (const std::vector<double>& sorted, double fraction)
{
    if (sorted.empty())
        return -std::numeric_limits<double>::infinity();

    // A NaN fraction reads as 0 rather than indexing outside the list.
    const double clamped = fraction > 0.0 ? std::min (fraction, 1.0) : 0.0;
    // Positions run from 0 to size - 1: for -30, -20, -10 and a fraction of 0.25 the position is
    // 0.5, which gives -30 + 10 * 0.5 = -25.
    const double position = clamped * static_cast<double> (sorted.size() - 1);
    const auto i = static_cast<std::size_t> (std::floor (position));
    // At a whole position both indices are the same, so a fraction of 1 reads the last element and
    // nothing beyond it.
    const auto j = static_cast<std::size_t> (std::ceil (position));
    return sorted[i] + (sorted[j] - sorted[i]) * (position - static_cast<double> (i));
}

double loudnessFromEnergy (double energy)
{
    // An energy of 1 gives -0.691, and an energy of 0 gives minus infinity.
    return 10.0 * std::log10 (energy) - 0.691;
}

double levelDifference (double x, double y)
{
    // Levels of -30 and -20 give 10, while a minus infinity on either side gives 0 instead of an
    // infinite or NaN difference.
    return std::isfinite (x) && std::isfinite (y) ? y - x : 0.0;
}
