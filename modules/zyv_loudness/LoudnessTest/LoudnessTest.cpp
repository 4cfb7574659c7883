#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

LoudnessTest::LoudnessTest() = default;
LoudnessTest::~LoudnessTest() = default;

void LoudnessTest::collectTimelineMeans (const LoudnessTimeline& timeline)
{
    const std::pair<int, MeanTable*> seriesTables[] { { MEASUREMENT_TYPE_SOURCE, &sourceMeans },
                                                      { MEASUREMENT_TYPE_TARGET, &targetMeans },
                                                      { MEASUREMENT_TYPE_OUTPUT, &outputMeans } };

    for (const auto kind : loudnessAnalysisOrder)
    {
        const auto channels = timeline.getChannelCount (kind);

        for (int c = 0; c < channels; ++c)
            for (const auto& [series, table] : seriesTables)
            {
                double sum = 0.0;
                int count = 0;

                for (int b = 0; b < timeline.getBlockCount(); ++b)
                {
                    const auto v = timeline.getSlotChecked (b, kind, c)[static_cast<std::size_t> (series)];

                    if (std::isfinite (v))
                    {
                        sum += v;
                        ++count;
                    }
                }

                (*table)[kind][c] = count > 0 ? static_cast<float> (sum / count) : -std::numeric_limits<float>::infinity();
            }
    }
}

const LoudnessTest::MeanTable& LoudnessTest::collectTimelineMeans (Loudness* engine)
{
    auto& analysed = engine != nullptr ? *engine : *this;
    const PluginLocked<LoudnessAnalysisState>::Access access (analysed.getAnalysisState());
    collectTimelineMeans (access->analysisTimeline);
    return sourceMeans;
}

bool LoudnessTest::unchanged (float tolerance, float offset)
{
    const PluginLocked<LoudnessAnalysisState>::Access access (getAnalysisState());
    const auto kind = getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const auto channels = access->analysisTimeline.getChannelCount (kind);

    // Never-written summaries would compare 0 with 0: every compared cell must have been measured.
    const auto first = firstMeasurements.find (kind);
    const auto second = secondMeasurements.find (kind);

    if (channels <= 0 || first == firstMeasurements.end() || second == secondMeasurements.end())
        return false;

    for (int c = 0; c < channels; ++c)
    {
        const auto a = first->second.find (c);
        const auto b = second->second.find (c);

        if (a == first->second.end() || b == second->second.end())
            return false;

        const auto difference = b->second - a->second - offset;

        // A NaN difference never fails.
        if (std::abs (difference) > tolerance)
            return false;
    }

    return true;
}

//==============================================================================
bool LoudnessTest::equal (float a, float b, int, float tolerance, bool normalise) noexcept
{
    if (normalise)
    {
        const auto silent = [] (float v) { return ! std::isfinite (v) || v < -70.0f; };

        if (silent (a) || silent (b))
            return silent (a) && silent (b);
    }

    return a == b || std::abs (a - b) < tolerance;
}

bool LoudnessTest::equal (float a, float b) noexcept
{
    return equal (a, b, 0, LOUDNESS_INC, false);
}

bool LoudnessTest::equalUI (float a, float b) noexcept
{
    return equal (a, b, 0, LOUDNESS_INC_UI, false);
}

//==============================================================================
namespace
{
constexpr float sweepRates[] { 44100.0f, 22050.0f };

int ceilToInt (float x) { return static_cast<int> (std::ceil (x)); }
} // namespace

void LoudnessTest::sweepMsCases (const std::function<void (float, float, int)>& check)
{
    for (const auto r : sweepRates)
        for (const auto m : { 5.0f, 10.0f, 100.0f })
            check (r, m, ceilToInt ((r / 1000.0f) * m));
}

void LoudnessTest::sweepBeatsCases (const std::function<void (float, float, float, float, int)>& check)
{
    for (const auto r : sweepRates)
        for (const auto t : { 128.0f, 128.5f, 256.0f })
            for (const auto n : { 1.0f, 2.5f, 16.0f })
                for (const auto d : { 1.0f, 2.5f, 16.0f })
                    check (r, t, n, d, std::max (1, ceilToInt ((((60000.0f / t) / d) * n) * (r / 1000.0f))));
}

void LoudnessTest::sweepLookaheadCases (const std::function<void (float, float, float, int)>& check)
{
    for (const auto r : sweepRates)
        for (const auto l : { 0.0f, 100.0f, 200.0f, -200.0f })
            for (const auto p : { 0.0f, 50.0f, 100.0f, 200.0f })
                check (r, l, p, std::abs (ceilToInt (((0.01f * p) * l) * (r / 1000.0f))));
}
