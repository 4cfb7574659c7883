#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

/**
    The finished-file check: measures finished WAV and FLAC files, compares five
    measurements with the limits of a profile and reports the outcome as JSON, HTML
    and CSV. A scope of plain data and pure functions; measure() is the only reader
    of audio and is reentrant.
*/
struct LoudnessFileCheck
{
    /** A measurement; the value is also the index into a result's values. */
    enum Metric : int
    {
        Integrated = 0,
        Rms = 1,
        Lra = 2,
        SamplePeak = 3,
        TruePeak = 4
    };

    static constexpr int metricCount = 5;

    enum class Status : int
    {
        WithinRange = 0,
        OutsideRange = 1,
        NotEvaluated = 2
    };

    enum class ScanState : int
    {
        Complete = 0,
        Failed = 1,
        Cancelled = 2
    };

    /** One limit of a profile; both bounds are inclusive and infinite bounds are open. */
    struct Limit
    {
        int metric = Integrated;
        double minimum = -std::numeric_limits<double>::infinity();
        double maximum = std::numeric_limits<double>::infinity();
    };

    struct Profile
    {
        juce::String id, name, note;
        std::vector<Limit> limits;   ///< empty: the profile only measures
        int channels = 0;            ///< required channel count, 0 for any

        /** The first limit of a metric, if any. */
        std::optional<Limit> findLimit (int metric) const;
    };

    /** The measurement of one file. */
    struct Result
    {
        juce::File file;
        ScanState state = ScanState::Failed;
        juce::String note;              ///< empty after a complete scan, else why it did not complete
        juce::Time measuredAt;
        std::int64_t frames = 0;
        double sampleRate = 0.0;
        int channels = 0;
        juce::String layout;
        std::array<double, metricCount> values { nan(), nan(), nan(), nan(), nan() };   ///< NaN: unavailable

        /** The status of one metric against a profile. */
        Status evaluate (const Profile& profile, int metric) const;
        /** The overall status against a profile. */
        Status summarize (const Profile& profile) const;
        /** Length in seconds, 0 without a sample rate. */
        double getDuration() const noexcept;
    };

    /** Limits as a user types them. */
    struct CustomLimits
    {
        int loudnessMetric = Integrated;    ///< Integrated or Rms
        juce::String minimum, maximum, truePeakMaximum, samplePeakMaximum, lraMaximum;
    };

    /** Progress fraction 0..1; answer false to cancel. */
    using Progress = std::function<bool (double)>;

    //==============================================================================
    static juce::String statusName (Status status);
    static juce::String metricKey (int metric);
    static juce::String metricName (int metric);
    static juce::String metricUnit (int metric);
    static juce::String metricDescription (int metric);
    /** The metric of an exact key, if any. */
    static std::optional<int> parseMetricKey (const juce::String& key);

    /** The explanation shown as a file's result. */
    static juce::String resultNote (const Result& result, const Profile& profile);
    /** A value for display: two decimals, "-inf" or "Unavailable". */
    static juce::String valueText (double value);
    /** The limit of a metric for display, with its unit. */
    static juce::String limitText (const Profile& profile, int metric);

    /** Builds the custom profile into profile; false (and no limits) when the texts are not valid limits. */
    static bool customProfile (const CustomLimits& custom, Profile& profile);
    /** What the export settings guarantee: limiter mode (0 off, 1 true peak, 2 sample peak), ceiling and optional integrated target. */
    static Profile exportProfile (int limiterMode, double ceilingDb, std::optional<double> integratedTarget);
    /** The built-in profiles, read from the embedded target ranges on every call. */
    static std::vector<Profile> getProfiles();
    /** The built-in profiles read from a JSON text of the same form. */
    static std::vector<Profile> parseProfiles (const juce::String& jsonText);

    //==============================================================================
    /** Measures one WAV or FLAC file from start to end; every problem is reported in the result. */
    static Result measure (const juce::File& file, const Progress& progress = {});

    //==============================================================================
    /** The JSON report (an object, not text). */
    static juce::var json (const std::vector<Result>& results, const Profile& profile);
    /** The self-contained HTML report. */
    static juce::String html (const std::vector<Result>& results, const Profile& profile);
    /** The CSV report, rows ending in CR LF. */
    static juce::String csv (const std::vector<Result>& results, const Profile& profile);
    static juce::String escapeHtml (const juce::String& text);
    /** A quoted CSV cell, guarded against formula evaluation. */
    static juce::String csvCell (const juce::String& text);

    /** measuredAt in ISO 8601 with separators and UTC offset. */
    static juce::String measuredAtText (const Result& result);
    /** A sample rate in general form (48000, 44100, 22050.5). */
    static juce::String sampleRateText (double sampleRate);

private:
    static constexpr double nan() noexcept { return std::numeric_limits<double>::quiet_NaN(); }
};
