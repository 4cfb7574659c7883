/*
 * Judges the five measurements of a finished file against a profile and turns the outcome into
 * display text. A Profile comes from typed limits, from the export settings or from embedded JSON;
 * evaluate then judges one metric and summarize the whole profile, both through evaluateComplete
 * once the scan is known to be complete. Two conventions carry the logic: NaN means that a value
 * is unavailable, and an infinite bound means that this side is open. The metric number is an
 * index into both metricTable and Result::values, so their orders have to agree with the Metric
 * enum.
 */
#include "zyv_loudness/filecheck/LoudnessFileCheck.h"

#include "zyv_common/core/PluginNumberText.h"
#include "zyv_loudness/resources/EmbeddedResources.h"
#include "zyv_loudness/filecheck/LoudnessFileCheckText.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <cmath>

namespace
{
// Open bounds are ordinary values, so the range test needs no special case: even the minus
// infinity measured for silence passes a minimum of minus infinity.
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
constexpr double plusInfinity = std::numeric_limits<double>::infinity();

struct MetricInfo
{
    const char* key;
    const char* name;
    const char* unit;
    const char* description;
};

// Rows stand in the order of the Metric enum. infoOf indexes by metric number and parseMetricKey
// returns the row number, so a swapped row would attach a limit to the wrong measurement.
constexpr MetricInfo metricTable[LoudnessFileCheck::metricCount] {
    { "integrated", "Integrated", "LUFS",
      "BS.1770 gated loudness with channel-layout weighting (LFE excluded); needs at least 400 ms of measurable audio." },
    { "rms", "Whole-file RMS", "dBFS", "Averages all channels, including LFE and silence." },
    { "lra", "LRA", "LU",
      "EBU Tech 3342 loudness range; needs at least 3 seconds, and below 60 seconds it is provisional and its limit is not evaluated." },
    { "samplePeak", "Sample peak", "dBFS", "Highest absolute sample across channels." },
    { "truePeak", "True peak", "dBTP", "Highest reconstructed peak across channels." }
};

// Null stands for a number outside the table; the four metric text functions turn it into an empty
// string.
const MetricInfo* infoOf (int metric) noexcept
{
    return metric >= 0 && metric < LoudnessFileCheck::metricCount ? &metricTable[metric] : nullptr;
}

// Rules 2 to 6 of a metric's evaluation; the scan state is the caller's.
LoudnessFileCheck::Status evaluateComplete (const LoudnessFileCheck::Result& result,
                                            const LoudnessFileCheck::Profile& profile, int metric)
{
    using Status = LoudnessFileCheck::Status;

    // A limit set for stereo says nothing about a six-channel file, so a mismatch gives no verdict
    // instead of a failure. A requirement of 0 accepts any count.
    if (profile.channels != 0 && profile.channels != result.channels)
        return Status::NotEvaluated;

    // Exactly 60 seconds is evaluated.
    if (metric == LoudnessFileCheck::Lra && 60.0 * result.sampleRate > static_cast<double> (result.frames))
        return Status::NotEvaluated;

    const auto limit = profile.findLimit (metric);

    if (! limit.has_value() || metric < 0 || metric >= LoudnessFileCheck::metricCount)
        return Status::NotEvaluated;

    // The range test above has to come before this index: findLimit matches whatever number a
    // profile holds, while values has only metricCount entries.
    const double value = result.values[static_cast<std::size_t> (metric)];

    // Comparisons with NaN are false, so without this test an unavailable value would be reported
    // as outside the range.
    if (std::isnan (value))
        return Status::NotEvaluated;

    // The full value is compared, not its two-decimal text: with a maximum of -13, a value of
    // -13.0 passes and -12.999 fails, although both can be displayed as -13.00.
    return limit->minimum <= value && value <= limit->maximum ? Status::WithinRange : Status::OutsideRange;
}

// A typed bound: blank gives the open bound, else a finite number of the whole text.
bool readBound (const juce::String& typed, double openBound, double& value)
{
    const auto text = typed.trim();

    if (text.isEmpty())
    {
        value = openBound;
        return true;
    }

    // getDoubleValue stops at the first character it cannot use, so "12abc" would pass as 12 if
    // the whole text were not checked first.
    if (! isDecimalNumber (text))
        return false;

    value = text.getDoubleValue();
    // An infinite result has to be refused: customProfile takes infinity for a blank field and
    // would drop the limit silently.
    return std::isfinite (value);
}

// A bound that is absent or null in the JSON leaves that side open; converting it directly would
// give a limit of 0.
double readLimitNumber (const juce::var& v, double whenMissing)
{
    return v.isVoid() || v.isUndefined() ? whenMissing : static_cast<double> (v);
}
} // namespace

//==============================================================================
std::optional<LoudnessFileCheck::Limit> LoudnessFileCheck::Profile::findLimit (int metric) const
{
    // The first match wins. A second limit for the same metric has no effect, because summarize
    // also looks up its limits by metric through this function.
    for (const auto& limit : limits)
        if (limit.metric == metric)
            return limit;

    return std::nullopt;
}

// Gives a verdict for one metric. A 59-second file at 48000 Hz has 2832000 frames, fewer than the
// 2880000 that Lra needs, so Lra stays NotEvaluated whatever its value.
LoudnessFileCheck::Status LoudnessFileCheck::Result::evaluate (const Profile& profile, int metric) const
{
    if (state != ScanState::Complete)
        return Status::NotEvaluated;

    return evaluateComplete (*this, profile, metric);
}

// OutsideRange outranks NotEvaluated, which outranks WithinRange. A profile without limits gives
// NotEvaluated, so callers that treat measuring alone as success have to test for empty limits
// themselves.
LoudnessFileCheck::Status LoudnessFileCheck::Result::summarize (const Profile& profile) const
{
    if (profile.limits.empty() || state != ScanState::Complete)
        return Status::NotEvaluated;

    bool notEvaluated = false;

    for (const auto& limit : profile.limits)
    {
        const auto status = evaluateComplete (*this, profile, limit.metric);

        // One failure settles the outcome, even when an earlier limit could not be evaluated. The
        // weaker NotEvaluated is only remembered, since a later limit may still fail.
        if (status == Status::OutsideRange)
            return status;

        if (status == Status::NotEvaluated)
            notEvaluated = true;
    }

    return notEvaluated ? Status::NotEvaluated : Status::WithinRange;
}

double LoudnessFileCheck::Result::getDuration() const noexcept
{
    return sampleRate > 0.0 ? static_cast<double> (frames) / sampleRate : 0.0;
}

//==============================================================================
juce::String LoudnessFileCheck::statusName (Status status)
{
    switch (status)
    {
        case Status::WithinRange:  return "Within range";
        case Status::OutsideRange: return "Outside range";
        case Status::NotEvaluated: return "Not evaluated";
        default:                   return {};
    }
}

juce::String LoudnessFileCheck::metricKey (int metric)          { const auto* i = infoOf (metric); return i != nullptr ? i->key : ""; }
juce::String LoudnessFileCheck::metricName (int metric)         { const auto* i = infoOf (metric); return i != nullptr ? i->name : ""; }
juce::String LoudnessFileCheck::metricUnit (int metric)         { const auto* i = infoOf (metric); return i != nullptr ? i->unit : ""; }
juce::String LoudnessFileCheck::metricDescription (int metric)  { const auto* i = infoOf (metric); return i != nullptr ? i->description : ""; }

// The match is exact and case-sensitive: "truePeak" gives 4, "truepeak" gives nothing.
std::optional<int> LoudnessFileCheck::parseMetricKey (const juce::String& key)
{
    for (int m = 0; m < metricCount; ++m)
        if (key == metricTable[m].key)
            return m;

    return std::nullopt;
}

juce::String LoudnessFileCheck::resultNote (const Result& result, const Profile& profile)
{
    if (result.state != ScanState::Complete)
        return result.note;

    // Tested before summarize, which would also answer NotEvaluated here but could not tell the
    // reader why.
    if (profile.channels != 0 && profile.channels != result.channels)
        return "Not evaluated: profile requires " + juce::String (profile.channels) + " channel(s).";

    return statusName (result.summarize (profile));
}

juce::String LoudnessFileCheck::valueText (double value)
{
    // NaN is neither infinite nor printable as a level, so it gets its own word. Silence, by
    // contrast, is a real reading of minus infinity.
    if (std::isnan (value))
        return "Unavailable";

    if (std::isinf (value))
        return "-inf";

    return fileCheckText::fixed (value, 2);
}

// Open sides are left out: Integrated from -15 to -13 gives ">= -15.00, <= -13.00 LUFS", and a
// lone maximum gives only the second part.
juce::String LoudnessFileCheck::limitText (const Profile& profile, int metric)
{
    const auto limit = profile.findLimit (metric);

    if (! limit.has_value())
        return "No limit selected";

    juce::String text;

    if (std::isfinite (limit->minimum))
        text << ">= " << valueText (limit->minimum);

    if (std::isfinite (limit->maximum))
    {
        if (text.isNotEmpty())
            text << ", ";

        text << "<= " << valueText (limit->maximum);
    }

    return text + " " + metricUnit (metric);
}

//==============================================================================
bool LoudnessFileCheck::customProfile (const CustomLimits& custom, Profile& profile)
{
    profile.id = "custom";
    profile.name = "Custom limits";
    profile.note = "User-selected limits. Blank fields are not evaluated; minimum and maximum are inclusive.";
    // Cleared before any text is read, so a refused input leaves no limits behind from an earlier
    // use of the same object.
    profile.limits.clear();
    profile.channels = 0;

    double minimum = 0.0, maximum = 0.0, truePeak = 0.0, samplePeak = 0.0, lra = 0.0;

    // All five texts are read before the first limit is added, so one bad field rejects the whole
    // set.
    if (! readBound (custom.minimum, minusInfinity, minimum)
        || ! readBound (custom.maximum, plusInfinity, maximum)
        || ! readBound (custom.truePeakMaximum, plusInfinity, truePeak)
        || ! readBound (custom.samplePeakMaximum, plusInfinity, samplePeak)
        || ! readBound (custom.lraMaximum, plusInfinity, lra))
        return false;

    // Blank bounds pass the order test because they are infinities on their own side. Equal bounds
    // are allowed and accept exactly one value.
    if ((custom.loudnessMetric != Integrated && custom.loudnessMetric != Rms) || minimum > maximum || lra < 0.0)
        return false;

    // With both fields blank no limit is added at all; if every field is blank, the profile only
    // measures and the result is still true.
    if (std::isfinite (minimum) || std::isfinite (maximum))
        profile.limits.push_back ({ custom.loudnessMetric, minimum, maximum });

    if (std::isfinite (truePeak))
        profile.limits.push_back ({ TruePeak, minusInfinity, truePeak });

    if (std::isfinite (samplePeak))
        profile.limits.push_back ({ SamplePeak, minusInfinity, samplePeak });

    if (std::isfinite (lra))
        profile.limits.push_back ({ Lra, minusInfinity, lra });

    return true;
}

LoudnessFileCheck::Profile LoudnessFileCheck::exportProfile (int limiterMode, double ceilingDb, std::optional<double> integratedTarget)
{
    Profile profile;
    profile.id = "export-target";
    profile.name = "Export target";
    profile.channels = 0;

    juce::StringArray clauses;

    if (integratedTarget.has_value())
    {
        const double t = *integratedTarget;
        // The target is the centre of a window 1 LU to each side: -14 accepts -15 to -13
        // inclusive.
        profile.limits.push_back ({ Integrated, t - 1.0, t + 1.0 });
        clauses.add ("Integrated within " + fileCheckText::fixed (1.0, 2) + " LU of the " + valueText (t)
                     + " LUFS target center (Integrated compensation)");
    }

    // The ceiling limits only the kind of peak that the limiter mode controls; any other mode adds
    // no peak limit.
    if (limiterMode == LIMITER_MODE_TRUE_PEAK)
    {
        profile.limits.push_back ({ TruePeak, minusInfinity, ceilingDb });
        clauses.add ("true peak at most " + valueText (ceilingDb) + " dBTP (limiter ceiling)");
    }
    else if (limiterMode == LIMITER_MODE_PEAK)
    {
        profile.limits.push_back ({ SamplePeak, minusInfinity, ceilingDb });
        clauses.add ("sample peak at most " + valueText (ceilingDb) + " dBFS (limiter ceiling)");
    }

    // Each limit above is added together with its clause, so no clauses means that the profile has
    // no limits either.
    profile.note = clauses.isEmpty()
        ? juce::String ("With the limiter off and export compensation other than Integrated, the export settings guarantee no level to check. "
                        "Choose a reference target to evaluate the files.")
        : "Checks what the Optimizer export settings guarantee: " + clauses.joinIntoString (" and ")
              + ". Choose a reference target to check delivery requirements.";

    return profile;
}

std::vector<LoudnessFileCheck::Profile> LoudnessFileCheck::getProfiles()
{
    int size = 0;
    const char* data = EmbeddedResources::getResource ("targetRanges_json", size);

    // Without the resource the list is empty, and a caller that searches it by id finds no
    // profile.
    if (data == nullptr || size <= 0)
        return {};

    return parseProfiles (juce::String::fromUTF8 (data, size));
}

std::vector<LoudnessFileCheck::Profile> LoudnessFileCheck::parseProfiles (const juce::String& jsonText)
{
    std::vector<Profile> profiles;
    const auto root = juce::JSON::parse (jsonText);
    // The pointer stays valid after the temporary var is gone because root shares the same array;
    // root therefore has to outlive the loop. Text that is not JSON, or lacks the list, gives a
    // null pointer here.
    const auto* list = root.getProperty ("fileCheck", {}).getArray();

    if (list == nullptr)
        return profiles;

    for (const auto& entry : *list)
    {
        Profile profile;
        profile.id = entry.getProperty ("id", {}).toString();
        profile.name = entry.getProperty ("name", {}).toString();
        profile.note = entry.getProperty ("note", {}).toString();
        profile.channels = static_cast<int> (entry.getProperty ("channels", 0));

        if (const auto* limits = entry.getProperty ("limits", {}).getArray())
        {
            for (const auto& limit : *limits)
            {
                const auto metric = parseMetricKey (limit.getProperty ("metric", {}).toString());

                // An unknown metric key drops only this limit; the profile and its other limits
                // are kept.
                if (! metric.has_value())
                    continue;

                profile.limits.push_back ({ *metric,
                                            readLimitNumber (limit.getProperty ("minimum", {}), minusInfinity),
                                            readLimitNumber (limit.getProperty ("maximum", {}), plusInfinity) });
            }
        }

        profiles.push_back (std::move (profile));
    }

    return profiles;
}
