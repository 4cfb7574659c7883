// Profiles, evaluation rules and texts of the finished-file check.

#include "FileCheckTestSupport.h"

using namespace filechecktest;

namespace
{
// As a bound this leaves that side of a limit open. As a measured value, its negative stands for
// silence, which still counts as a measurement.
constexpr double inf = std::numeric_limits<double>::infinity();
// Marks a metric that has no value at all. Unlike -inf it can be neither inside nor outside a
// range, so it leads to NotEvaluated.
constexpr double missing = std::numeric_limits<double>::quiet_NaN();

// Builds a finished scan without reading audio. The values are indexed by the metric constants:
// with { missing, -20.0, ... }, Integrated is absent and Rms reads -20.
Check::Result completeResult (std::array<double, 5> values, double seconds = 10.0, int channels = 2)
{
    Check::Result r;
    r.state = Check::ScanState::Complete;
    r.sampleRate = 48000.0;
    // The duration reaches the rules only as frames over sample rate. 60.0 s gives 2,880,000
    // frames and 59.9 s about 2,875,200, which puts the two results on either side of the loudness
    // range threshold tested below.
    r.frames = static_cast<std::int64_t> (seconds * 48000.0);
    r.channels = channels;
    r.values = values;
    return r;
}

// A channel count of 0 accepts a file with any number of channels. A positive count must equal the
// count of the result, or nothing is evaluated.
Check::Profile profileOf (std::vector<Check::Limit> limits, int channels = 0)
{
    Check::Profile p;
    p.id = "test";
    p.name = "Test";
    p.limits = std::move (limits);
    p.channels = channels;
    return p;
}
} // namespace

TEST (FileCheckModel, BuiltInProfilesHoldTheDefaultTarget)
{
    const auto profiles = Check::getProfiles();
    // Stops the test here if the list is too short, since the next lines index into it.
    ASSERT_GE (profiles.size(), 2u);
    EXPECT_EQ (profiles[0].id, "measure-only");
    EXPECT_TRUE (profiles[0].limits.empty());

    for (const auto& p : profiles)
    {
        EXPECT_TRUE (p.name.isNotEmpty() && p.note.isNotEmpty()) << p.id;

        // An inverted range could never be met by any value, so a built-in profile must not hold
        // one. Open sides pass too, as -inf <= x <= inf.
        for (const auto& limit : p.limits)
            EXPECT_LE (limit.minimum, limit.maximum) << p.id;
    }

    const auto acx = std::find_if (profiles.begin(), profiles.end(), [] (const auto& p) { return p.id == "acx-chapter"; });
    // Has to be fatal: the lines below dereference the iterator, which must not be done with
    // end().
    ASSERT_NE (acx, profiles.end());
    EXPECT_TRUE (std::isfinite (acx->findLimit (Check::Rms)->minimum));
    EXPECT_EQ (acx->channels, 0);
}

TEST (FileCheckModel, ProfileParsingSkipsWhatItCannotRead)
{
    // Four kinds of unusable input give an empty list instead of an error: no text, broken JSON, a
    // root that is not an object, and a "fileCheck" that is an object where an array is expected.
    EXPECT_TRUE (Check::parseProfiles ("").empty());
    EXPECT_TRUE (Check::parseProfiles ("{").empty());
    EXPECT_TRUE (Check::parseProfiles ("[1, 2]").empty());
    EXPECT_TRUE (Check::parseProfiles (R"({"fileCheck": {"id": "x"}})").empty());

    // Of the four limits of "a", two survive. "loudness" is no metric key and "RMS" fails because
    // keys are case-sensitive. "truePeak" stays although it has no bounds, and a null or absent
    // bound becomes an infinite one.
    const auto profiles = Check::parseProfiles (R"({"fileCheck": [
        {"id": "a", "channels": 2, "limits": [
            {"metric": "rms", "minimum": -30, "maximum": null},
            {"metric": "loudness", "minimum": 0},
            {"metric": "truePeak"},
            {"metric": "RMS", "maximum": 1}]},
        {}, 7]})");

    // Unreadable entries keep their place in the list: {} and 7 each still yield a profile, so one
    // bad entry does not shift the others.
    ASSERT_EQ (profiles.size(), 3u);
    EXPECT_EQ (profiles[0].id, "a");
    EXPECT_EQ (profiles[0].channels, 2);
    ASSERT_EQ (profiles[0].limits.size(), 2u);
    EXPECT_EQ (profiles[0].limits[0].minimum, -30.0);
    EXPECT_EQ (profiles[0].limits[0].maximum, inf);
    EXPECT_EQ (profiles[0].limits[1].metric, Check::TruePeak);
    EXPECT_EQ (profiles[0].limits[1].minimum, -inf);
    EXPECT_TRUE (profiles[1].id.isEmpty() && profiles[1].limits.empty());
}

TEST (FileCheckModel, EvaluationRules)
{
    const auto rmsOutside = profileOf ({ { Check::Integrated, -24.0, -22.0 }, { Check::Rms, -30.0, -25.0 } });
    const auto rmsInside = profileOf ({ { Check::Integrated, -24.0, -22.0 }, { Check::Rms, -30.0, -15.0 } });
    // Integrated is missing and Rms is -20, so Rms alone decides between the two profiles: -20
    // lies above -30..-25 but inside -30..-15.
    const auto noIntegrated = completeResult ({ missing, -20.0, 5.0, -3.0, -2.5 });

    // An outside metric wins over not-evaluable ones listed before it.
    EXPECT_EQ (noIntegrated.summarize (rmsOutside), Check::Status::OutsideRange);
    // One metric within its range is not enough. The missing Integrated keeps the whole file from
    // being reported as within range.
    EXPECT_EQ (noIntegrated.summarize (rmsInside), Check::Status::NotEvaluated);
    EXPECT_EQ (noIntegrated.evaluate (rmsInside, Check::Integrated), Check::Status::NotEvaluated);

    // Bounds are inclusive.
    const auto exact = profileOf ({ { Check::Rms, -20.0, -20.0 } });
    EXPECT_EQ (noIntegrated.summarize (exact), Check::Status::WithinRange);

    // Silence lies below every finite minimum.
    const auto silent = completeResult ({ missing, -inf, missing, -inf, -inf });
    // The same silent result is outside with a minimum of -30, because -inf < -30, yet inside when
    // the minimum is itself -inf, because the comparison is inclusive.
    EXPECT_EQ (silent.summarize (profileOf ({ { Check::Rms, -30.0, inf } })), Check::Status::OutsideRange);
    EXPECT_EQ (silent.summarize (profileOf ({ { Check::SamplePeak, -inf, -3.0 } })), Check::Status::WithinRange);

    // The loudness range is evaluated from exactly 60 seconds on.
    const auto lra = profileOf ({ { Check::Lra, -inf, 10.0 } });
    // The measured loudness range of 5 would meet the maximum of 10 both times, so only the
    // duration can make the difference.
    EXPECT_EQ (completeResult ({ -23, -20, 5, -3, -2 }, 59.9).summarize (lra), Check::Status::NotEvaluated);
    EXPECT_EQ (completeResult ({ -23, -20, 5, -3, -2 }, 60.0).summarize (lra), Check::Status::WithinRange);

    // A channel count that does not match is never evaluated.
    const auto stereoOnly = profileOf ({ { Check::Rms, -30.0, -10.0 } }, 2);
    // Rms is -20 and would lie within -30..-10. The 6 channels against the required 2 are the only
    // reason for the missing evaluation.
    const auto surround = completeResult ({ -23, -20, 5, -3, -2 }, 10.0, 6);
    EXPECT_EQ (surround.summarize (stereoOnly), Check::Status::NotEvaluated);
    EXPECT_EQ (Check::resultNote (surround, stereoOnly), "Not evaluated: profile requires 2 channel(s).");

    // Without limits, or without a complete scan, nothing is evaluated.
    EXPECT_EQ (noIntegrated.summarize (profileOf ({})), Check::Status::NotEvaluated);
    // The copy keeps its Rms of -20, which fits the exact limit. That shows the scan state is
    // looked at before any value.
    auto failed = noIntegrated;
    failed.state = Check::ScanState::Failed;
    failed.note = "Could not read the audio file.";
    EXPECT_EQ (failed.summarize (exact), Check::Status::NotEvaluated);
    EXPECT_EQ (failed.evaluate (exact, Check::Rms), Check::Status::NotEvaluated);
    // A failed scan shows its own note, while a complete one shows the text of its status.
    EXPECT_EQ (Check::resultNote (failed, exact), "Could not read the audio file.");
    EXPECT_EQ (Check::resultNote (noIntegrated, exact), "Within range");

    // The first limit of a metric decides.
    const auto twice = profileOf ({ { Check::Rms, -30.0, -25.0 }, { Check::Rms, -30.0, 0.0 } });
    // Rms is -20: outside the first range, inside the second. The later duplicate must not rescue
    // it.
    EXPECT_EQ (noIntegrated.evaluate (twice, Check::Rms), Check::Status::OutsideRange);
}

TEST (FileCheckModel, Texts)
{
    // Two decimals are taken from the binary value, not from the decimal literal. 0.345 and 0.355
    // are both stored slightly too low, so they give 0.34 and 0.35 instead of rounding up. A small
    // negative value keeps its sign as "-0.00".
    const std::pair<double, const char*> values[] {
        { missing, "Unavailable" }, { -inf, "-inf" }, { -23.0, "-23.00" }, { 0.345, "0.34" }, { 0.355, "0.35" },
        { -0.001, "-0.00" }, { 1234.5678, "1234.57" }, { 0.0, "0.00" }
    };

    for (const auto& [value, text] : values)
        EXPECT_EQ (Check::valueText (value), text) << value;

    // The four limits cover each combination of bounds: both, maximum only, minimum only and none.
    // SamplePeak is left out on purpose, to show the text for a metric without a limit.
    const auto p = profileOf ({ { Check::Integrated, -24.0, -22.0 }, { Check::TruePeak, -inf, -1.0 },
                                { Check::Rms, -20.0, inf }, { Check::Lra, -inf, inf } });
    EXPECT_EQ (Check::limitText (p, Check::Integrated), ">= -24.00, <= -22.00 LUFS");
    EXPECT_EQ (Check::limitText (p, Check::TruePeak), "<= -1.00 dBTP");
    EXPECT_EQ (Check::limitText (p, Check::Rms), ">= -20.00 dBFS");
    // A limit with two open sides has no bound to print, so only the separating space and the unit
    // remain. This differs from having no limit at all.
    EXPECT_EQ (Check::limitText (p, Check::Lra), " LU");
    EXPECT_EQ (Check::limitText (p, Check::SamplePeak), "No limit selected");

    EXPECT_EQ (Check::statusName (Check::Status::NotEvaluated), "Not evaluated");
    // Values beyond the enumeration or the metric range give an empty text rather than a failure.
    EXPECT_EQ (Check::statusName (static_cast<Check::Status> (7)), "");
    EXPECT_EQ (Check::metricName (Check::Rms), "Whole-file RMS");
    EXPECT_EQ (Check::metricUnit (Check::TruePeak), "dBTP");
    EXPECT_EQ (Check::metricKey (Check::SamplePeak), "samplePeak");
    EXPECT_EQ (Check::metricName (5), "");
    EXPECT_EQ (Check::metricDescription (-1), "");
    EXPECT_EQ (Check::parseMetricKey ("lra"), std::optional<int> (Check::Lra));
    EXPECT_FALSE (Check::parseMetricKey ("LRA").has_value());

    EXPECT_EQ (Check::sampleRateText (48000.0), "48000");
    EXPECT_EQ (Check::sampleRateText (44100.0), "44100");
    // A fraction is printed only when the rate has one, so 48000.0 loses its decimals and 22050.5
    // keeps them.
    EXPECT_EQ (Check::sampleRateText (22050.5), "22050.5");
    EXPECT_EQ (Check::sampleRateText (0.0), "0");
}

TEST (FileCheckModel, CustomLimitsTable)
{
    // The texts are what a user might type. The last field lists the metrics expected in the built
    // profile, in order, and stays empty for refused input.
    struct Row
    {
        int metric;
        const char *minimum, *maximum, *truePeak, *samplePeak, *lra;
        bool accepted;
        std::vector<int> metrics;
    };

    // Minimum and maximum merge into one limit for the chosen loudness metric, and a blank field
    // adds none. So the first row gives four limits from five texts, and the all-blank row is
    // accepted with no limits. "1e400" is refused because it exceeds the range of a double, while
    // "+.5e+1" is a valid way to write 5.
    const Row rows[] {
        { Check::Rms, "-23", "-18", "-1", "-3", "8", true, { Check::Rms, Check::TruePeak, Check::SamplePeak, Check::Lra } },
        { Check::Integrated, "", "", "", "", "10", true, { Check::Lra } },
        { Check::Integrated, "", "", "", "", "", true, {} },
        { Check::Integrated, "-18", "-23", "", "", "", false, {} },
        { Check::Integrated, "", "", "", "", "-1", false, {} },
        { Check::Integrated, "", "", "", "", "0", true, { Check::Lra } },
        { Check::TruePeak, "-23", "", "", "", "", false, {} },
        { Check::Integrated, "1e400", "", "", "", "", false, {} },
        { Check::Integrated, "inf", "", "", "", "", false, {} },
        { Check::Integrated, "-", "", "", "", "", false, {} },
        { Check::Integrated, ".", "", "", "", "", false, {} },
        { Check::Integrated, "1e", "", "", "", "", false, {} },
        { Check::Integrated, "+.5e+1", "", "", "", "", true, { Check::Integrated } },
        { Check::Integrated, "5.", "", "", "", "", true, { Check::Integrated } },
        { Check::Integrated, "", "", "", "-3 dB", "", false, {} },
        { Check::Integrated, "", "", "\t-1\n", "", "", true, { Check::TruePeak } },
    };

    for (const auto& row : rows)
    {
        Check::CustomLimits custom;
        custom.loudnessMetric = row.metric;
        custom.minimum = row.minimum;
        custom.maximum = row.maximum;
        custom.truePeakMaximum = row.truePeak;
        custom.samplePeakMaximum = row.samplePeak;
        custom.lraMaximum = row.lra;

        Check::Profile profile;
        // Starts with a leftover limit, so the comparison below also proves that customProfile
        // empties the list, even when it refuses the input.
        profile.limits.push_back ({});
        EXPECT_EQ (Check::customProfile (custom, profile), row.accepted) << row.minimum << " " << row.lra;
        // Id and name are expected for refused rows as well.
        EXPECT_EQ (profile.id, "custom");
        EXPECT_EQ (profile.name, "Custom limits");

        std::vector<int> metrics;
        for (const auto& limit : profile.limits)
            metrics.push_back (limit.metric);

        EXPECT_EQ (metrics, row.metrics) << row.minimum;
    }

    Check::CustomLimits half;
    // The maximum is left untouched and therefore counts as blank, which must become an open upper
    // side.
    half.minimum = "5.";
    Check::Profile profile;
    ASSERT_TRUE (Check::customProfile (half, profile));
    EXPECT_EQ (profile.limits[0].minimum, 5.0);
    EXPECT_EQ (profile.limits[0].maximum, inf);
}

TEST (FileCheckModel, ExportProfileNotes)
{
    // The first argument switches the limiter, the second is its ceiling and the third the
    // optional target center.
    const auto none = Check::exportProfile (0, -1.0, std::nullopt);
    EXPECT_EQ (none.id, "export-target");
    EXPECT_TRUE (none.note.startsWith ("With the limiter off"));

    // With a center of -14 and a tolerance of 1 LU, the note describes an integrated loudness from
    // -15 to -13 LUFS.
    const auto both = Check::exportProfile (1, -1.0, -14.0);
    EXPECT_EQ (both.note, "Checks what the Optimizer export settings guarantee: Integrated within 1.00 LU of the -14.00 LUFS "
                          "target center (Integrated compensation) and true peak at most -1.00 dBTP (limiter ceiling). "
                          "Choose a reference target to check delivery requirements.");
    ASSERT_EQ (both.limits.size(), 2u);
    EXPECT_EQ (both.limits[0].metric, Check::Integrated);
    EXPECT_EQ (both.limits[1].metric, Check::TruePeak);
}
