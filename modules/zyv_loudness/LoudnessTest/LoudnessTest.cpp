/*
 * Drives a loudness engine with audio files and checks it against meters run separately on the
 * same samples. The constructor puts the engine in a fixed state; readFile loads, loops and scales
 * a file and pushes it through in blocks or through the fast analysis; checkPass then meters input
 * and output and compares them with the engine's timeline. The levels it stores are what unchanged
 * judges, so a run has to come first. Other helpers sweep parameters with expected sample counts,
 * compare timelines and write WAV files.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_common/audiofile/PluginAudioFileLayout.h"
#include "zyv_loudness/engine/LoudnessSteering.h"
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/measurement/meters/LoudnessMeterBankSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <iterator>
#include <limits>
#include <sstream>

const char* const pink_noise_5s = "test/pink-noise-5s-stereo.wav";
const char* const drum_loop_stereo = "test/drum-loop-130bpm-stereo.wav";
const char* const drum_loop_mono = "test/drum-loop-130bpm-mono.wav";
const char* const surround_7_1 = "test/surround-7.1.wav";
const char* const white_noise_ramp = "test/white_noise_with_gain_ramp.wav";

namespace
{
// The position is the numeric test type: "Null test" is 0 and "True Peak Limiting" is 41. The size
// check below catches an added or dropped name, but not two swapped ones.
constexpr const char* testTypeNames[] {
    "Null test", "EBUR128 Library", "LoudnessMeter", "RampProcessor", "Contour frequency response",
    "Equalizer contour", "Compression curve test", "Atmos test", "Attack test (instant)", "Attack test (traditional)",
    "Attack test (beats)", "Attack test (lookahead)", "Release test (instant)", "Release test (traditional)",
    "Release test (beats)", "Release test (lookahead)", "Leveler gate ballistics", "Look-ahead (ms)", "Rate test",
    "Blocksize test", "Blocksize test (ms)", "Blocksize test (beats)", "Look-ahead budget test",
    "Look-ahead budget test (ms)", "Look-ahead budget test (beats)", "Distribution LUFS", "Fast analyze",
    "Pass-through", "LoudnessTimeline", "Latency", "Discontinuity", "Soft Limiting", "Export", "ARA Audio Source",
    "ARA Playback Region", "ARA Region Sequence", "ARA Persistence", "Optimization", "OptimizationStress",
    "AudioProcessorState", "Guard mode", "True Peak Limiting"
};
static_assert (std::size (testTypeNames) == 42);

constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
} // namespace

// An unknown type such as 42 gives an empty string, never null. A negative id converts to a huge
// unsigned value and takes the same path.
const char* getTestTypeName (std::uint32_t testType) noexcept
{
    return testType < std::size (testTypeNames) ? testTypeNames[testType] : "";
}

LoudnessTest::LoudnessTest (std::int32_t type)
    : testType (type)
{
    // One thread drives a fixture and checks its output sample for sample: its structural work
    // runs inline. Left to the worker that every engine of the process shares, a rebuild could
    // land in the middle of a check whenever other engines keep that worker busy.
    getStructuralWork().detach();
    getStructuralWork().runPending();

    setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, 0, false);
    setInt (PLUGIN_PARAM_INT_DISTRIBUTION_RANGE_TYPE, 0, false);
    setSampleRate (44100.0f);
    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY, false);

    // Each type writes the range set of its scale, so both sets end at -70..0.
    for (const auto kind : loudnessAnalysisOrder)
    {
        const auto peak = isPeakLoudnessType (kind);
        setFloat (peak ? PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, false, nullptr, -70.0f);
        setFloat (peak ? PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS : PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, false, nullptr, 0.0f);
        setFloat (peak ? PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, false, nullptr, -70.0f);
        setFloat (peak ? PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, false, nullptr, 0.0f);
    }

    setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN, false, nullptr, -70.0f);
    setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MAX, false, nullptr, 0.0f);
    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 1024.0f);
    setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0, false);

    for (const auto index : { PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY, PLUGIN_PARAM_BOOL_ENABLE_SHORT_TERM, PLUGIN_PARAM_BOOL_ENABLE_RMS,
                              PLUGIN_PARAM_BOOL_ENABLE_TRUE_PEAK, PLUGIN_PARAM_BOOL_ENABLE_PEAK, PLUGIN_PARAM_BOOL_ENABLE_INTEGRATED })
        setBool (index, false, false);

    // One sample, also in milliseconds at the rate set above.
    const auto oneSampleMs = 1000.0f / getSampleRate();
    // oneSampleMs is 1000 / 44100, about 0.0227 ms, so the sample rate has to be set before it. It
    // is not recomputed when readFile later prepares the engine at a file's own rate.
    setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 0, false);
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK, false, nullptr, 1.0f);
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, false, nullptr, oneSampleMs);
    setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 0, false);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE, false, nullptr, 1.0f);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE_MS, false, nullptr, oneSampleMs);

    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, 0.0f);
    setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, 1, false);
    setPlaybackState (PluginPlaybackState::Playing);
    setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, 7, false);
    setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, false, false);
    setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, false, false);
    setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 0, false);
    setFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS, false, nullptr, 300.0f);
    setFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS, false, nullptr, 400.0f);
    setFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS, false, nullptr, 3000.0f);
    setInt (PLUGIN_PARAM_INT_TIMING_MODE_V3, 1, false);
    setInt (PLUGIN_PARAM_INT_GUARD_MODE, 0, false);
    setInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, 0, false);

    formatManager.registerBasicFormats();
}

LoudnessTest::~LoudnessTest()
{
    reader.reset();
    formatManager.clearFormats();
}

//==============================================================================
LoudnessTest::ProbeValues LoudnessTest::setProbeParameters (LoudnessAudioProcessor& processor, ProbeValues values)
{
    // Returns what the engine reads back, not what was asked for, so a later checkProbeParameters
    // compares against values the engine really took, even where a setter adjusts them.
    auto& engine = processor.getLoudness();
    engine.setFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1, false, nullptr, values.floatValue);
    engine.setInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE, values.intValue, false);
    engine.setBool (PLUGIN_PARAM_BOOL_BAR_MODE, values.boolValue, false);

    return { engine.getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1), engine.getInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE),
             engine.getBool (PLUGIN_PARAM_BOOL_BAR_MODE) };
}

void LoudnessTest::checkProbeParameters (LoudnessAudioProcessor& processor, const ProbeValues& expected)
{
    const auto* currentLoudness = &processor.getLoudness();
    constexpr auto probeFloatParam = PLUGIN_PARAM_FLOAT_PANEL_PARAM_1;
    constexpr auto probeIntParam = PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE;
    constexpr auto probeBoolParam = PLUGIN_PARAM_BOOL_BAR_MODE;

    [&]
    {
        PLUGIN_EXPECT_CONDITION (std::abs(currentLoudness->getFloat(probeFloatParam) - expected.floatValue) < LOUDNESS_INC);
        PLUGIN_EXPECT_CONDITION (currentLoudness->getInt(probeIntParam) == expected.intValue);
        PLUGIN_EXPECT_CONDITION (currentLoudness->getBool(probeBoolParam) == expected.boolValue);
    }();
}

// Row -1 means the whole column. An empty table or a row past the end gives 0, the top of the
// -70..0 range the fixture sets; other negative rows end there too, because the cast makes them
// huge.
float LoudnessTest::getColumnMaximum (const std::vector<LoudnessStatisticsRow>& table, int column, int row)
{
    const auto c = static_cast<std::size_t> (column);

    if (table.empty())
        return 0.0f;

    if (row != -1)
        return static_cast<std::size_t> (row) < table.size() ? table[static_cast<std::size_t> (row)].pairs.at (c).second : 0.0f;

    auto maximum = minusInfinity;

    for (const auto& r : table)
        if (const auto v = r.pairs.at (c).second; v > maximum) // NaN never replaces it
            maximum = v;

    return maximum;
}

// The counterpart for the first value of each pair, falling back to -70, the bottom of the range.
// A column of NaN only gives plus infinity.
float LoudnessTest::getColumnMinimum (const std::vector<LoudnessStatisticsRow>& table, int column, int row)
{
    const auto c = static_cast<std::size_t> (column);

    if (table.empty())
        return -70.0f;

    if (row != -1)
        return static_cast<std::size_t> (row) < table.size() ? table[static_cast<std::size_t> (row)].pairs.at (c).first : -70.0f;

    auto minimum = std::numeric_limits<float>::infinity();

    for (const auto& r : table)
        if (const auto v = r.pairs.at (c).first; v < minimum)
            minimum = v;

    return minimum;
}

bool LoudnessTest::compareChannelVectors (const LoudnessTimeline& a, const LoudnessTimeline& b, int loudnessType, bool normalise)
{
    const auto matches = [normalise] (float x, float y)
    {
        // With normalise, everything below -70 and every non-finite value counts as the same
        // silence: -80 matches minus infinity, while -69.9 against minus infinity is a mismatch.
        if (normalise)
        {
            const auto silent = [] (float v) { return ! std::isfinite (v) || v < -70.0f; };

            if (silent (x) || silent (y))
                return silent (x) && silent (y);
        }

        // The equality test is there for equal infinities: their difference is NaN, which fails
        // the tolerance test.
        return x == y || std::abs (x - y) < LOUDNESS_INC;
    };

    const auto perChannel = isUnlinkedLoudnessType (loudnessType);
    const auto passes = perChannel ? a.getChannelCount() : 1;

    for (int c = 0; c < passes; ++c)
        for (int block = 0; block < a.getBlockCount(); ++block)
        {
            // getSlotChecked throws std::out_of_range past the end of either timeline.
            const auto& x = a.getSlotChecked (block, loudnessType, c);
            const auto& y = b.getSlotChecked (block, loudnessType, c);

            for (std::size_t i = 0; i < x.size(); ++i)
                if (! matches (x[i], y[i]))
                    return false;
        }

    return true;
}

//==============================================================================
void LoudnessTest::expectWithinTolerance (const std::string& what, float actual, float expected)
{
    // Both values must be finite, so two equal infinities fail as well. 10.0 against 10.0005
    // passes, 10.002 does not.
    if (std::isfinite (actual) && std::isfinite (expected) && std::abs (actual - expected) < 0.001f)
        return;

    std::ostringstream message;
    message << what << " mismatch" << " (actual: " << static_cast<double> (actual) << ", expected: "
            << static_cast<double> (expected) << ", tolerance: " << 0.001 << ")";
    [&] { expectCondition (false, message.str(), getTestSourcePath (__FILE__), __LINE__, __func__); }();
}

// Select the loudness type before the call, since it decides whether the LUFS or the dBFS set is
// written; the other set keeps its values. Without a knee the current one stays.
void LoudnessTest::setRanges (float sourceMin, float sourceMax, float targetMin, float targetMax, std::optional<float> knee)
{
    // The set of the active type's scale, looked up before each write.
    const auto setInScale = [this] (int lufs, int dbfs, float value)
    { setFloat (isPeakLoudnessType (getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2)) ? dbfs : lufs, false, nullptr, value); };

    setInScale (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS, sourceMin);
    setInScale (PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS, PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS, sourceMax);
    setInScale (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS, targetMin);
    setInScale (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS, targetMax);

    if (knee.has_value())
        setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, *knee);
}

void LoudnessTest::expectCurveValue (float input, float targetLoudnessExpected)
{
    setRanges (-40.0f, -20.0f, -30.0f, -10.0f, 0.0f);
    const auto targetLoudness = compressLoudness (input, input, nullptr, 0.0f);

    [&] { PLUGIN_EXPECT_CONDITION (LoudnessParams::equalUI(targetLoudnessExpected, targetLoudness)); }();
}

// Averages the level values themselves, not energy, and leaves out cells that are not finite:
// minus infinity, -20 and -22 give -21. A channel with no finite cell gets minus infinity. No lock
// is taken here, so the caller must hold the analysis lock.
void LoudnessTest::collectTimelineMeans (const LoudnessTimeline& timeline)
{
    const std::pair<int, MeanTable*> seriesTables[] { { MEASUREMENT_TYPE_SOURCE, &timelineInputMeans },
                                                      { MEASUREMENT_TYPE_TARGET, &timelineThirdMeans },
                                                      { MEASUREMENT_TYPE_OUTPUT, &timelineOutputMeans } };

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

// A null engine means the fixture itself. Another engine's means also land in the fixture's
// tables, so copy the returned table if it is needed after the next call.
const LoudnessTest::MeanTable& LoudnessTest::collectTimelineMeans (Loudness* engine)
{
    auto& analysed = engine != nullptr ? *engine : *this;
    refreshDistributionTargets (analysed);
    const PluginLocked<LoudnessAnalysisState>::Access access (analysed.getAnalysisState());
    collectTimelineMeans (access->analysisTimeline);
    return timelineInputMeans;
}

// Judges the levels stored by checkPass as output minus input minus offset: with an offset of -6,
// an input at -20 and an output at -26 give 0. A type that no run has measured gives false.
bool LoudnessTest::unchanged (float tolerance, float offset)
{
    const PluginLocked<LoudnessAnalysisState>::Access access (getAnalysisState());
    const auto kind = getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const auto channels = access->analysisTimeline.getChannelCount (kind);

    // Never-written summaries would compare 0 with 0: every compared cell must have been measured.
    const auto first = inputLevels.find (kind);
    const auto second = outputLevels.find (kind);

    if (channels <= 0 || first == inputLevels.end() || second == outputLevels.end())
        return false;

    for (int c = 0; c < channels; ++c)
    {
        const auto a = first->second.find (c);
        const auto b = second->second.find (c);

        if (a == first->second.end() || b == second->second.end())
            return false;

        // Two levels of minus infinity give NaN, so silence in and out counts as unchanged; only
        // one of them gives an infinite difference and fails.
        const auto difference = b->second - a->second - offset;

        // A NaN difference never fails.
        if (std::abs (difference) > tolerance)
            return false;
    }

    return true;
}

//==============================================================================
namespace
{
constexpr float sweepRates[] { 44100.0f, 22050.0f };

int ceilToInt (float x) { return static_cast<int> (std::ceil (x)); }
} // namespace

void LoudnessTest::sweepMsCases (const std::function<void (float, float, int)>& check)
{
    // 44100 Hz with 5 ms gives 44.1 * 5 = 220.5, so 221 samples are expected. The arithmetic is in
    // float, and regrouping it can shift a count by one near a whole number.
    for (const auto r : sweepRates)
        for (const auto m : { 5.0f, 10.0f, 100.0f })
            check (r, m, ceilToInt ((r / 1000.0f) * m));
}

// 60000 / t is the length of a beat in milliseconds, which d divides and n multiplies. At 44100 Hz
// with 128, 1 and 1, 468.75 ms times 44.1 is 20671.875, so 20672 samples. The smallest count in
// the sweep is 323, well above the floor of 1.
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
    // p is a percentage of l: 22050 Hz with 100 and 50 gives 50 ms or 1102.5 samples, so 1103. The
    // absolute value makes -200 expect the same count as 200.
    for (const auto r : sweepRates)
        for (const auto l : { 0.0f, 100.0f, 200.0f, -200.0f })
            for (const auto p : { 0.0f, 50.0f, 100.0f, 200.0f })
                check (r, l, p, std::abs (ceilToInt (((0.01f * p) * l) * (r / 1000.0f))));
}

//==============================================================================
namespace
{
// Works by integer division: 1000 to a multiple of 512 is 1511 / 512 = 2, so 1024. A value already
// on a multiple stays as it is.
int roundUp (int value, int multiple)
{
    return multiple > 0 ? (value + multiple - 1) / multiple * multiple : value;
}
} // namespace

bool LoudnessTest::readFile (const char* fileName, bool fastAnalyze, std::int32_t loopCount, float loopGainStepDb,
                             std::int32_t lookaheadSamples, bool applyFileLayout, float inputGainDb, bool analyze, bool markTail,
                             bool expectUnchanged)
{
    ReadFileArgs args;
    args.fileName = fileName;
    args.fastAnalyze = fastAnalyze;
    args.loopCount = loopCount;
    args.loopGainStepDb = loopGainStepDb;
    args.lookaheadSamples = lookaheadSamples;
    args.applyFileLayout = applyFileLayout;
    args.gainDb = inputGainDb;
    args.analyze = analyze;
    args.markTail = markTail;
    args.expectUnchanged = expectUnchanged;
    return readFile (std::move (args));
}

bool LoudnessTest::readFileUnchanged (const char* fileName)
{
    // Analysis stays off because checkPass skips every output comparison, the unchanged one
    // included, when it is on.
    return readFile (fileName, false, 1, 0.0f, 0, true, 0.0f, false, true, true);
}

// True means that the run took place, not that its checks passed: mismatches are reported through
// the expectations. False comes before any engine setting is touched and leaves no reader open.
bool LoudnessTest::readFile (ReadFileArgs args)
{
    reader.reset();

    if (args.fileName == nullptr || args.loopCount < 0)
        return false;

    const auto folder = juce::File::getCurrentWorkingDirectory();
    const auto file = folder.getChildFile (juce::String::fromUTF8 (args.fileName));

    // The fixtures live in test/ beside where the run starts: say where this one was looked for.
    if (*args.fileName != 0 && ! file.exists())
        PLUGIN_EXPECT_CONDITION_TEXT (false, "self-test fixture not found: " + std::string (args.fileName) + " (searched in "
                                                 + folder.getFullPathName().toStdString()
                                                 + "); run the self tests from the folder that holds test/");

    reader.reset (file.existsAsFile() ? formatManager.createReaderFor (file) : nullptr);

    // A file that no format reads, or that is too long for the 32-bit counts of a run, runs nothing.
    if (reader == nullptr || reader->numChannels == 0
        || reader->lengthInSamples * std::max (args.loopCount, 1) > std::numeric_limits<int>::max() / 2)
    {
        // The limit is half the int range, which leaves room for the latency padding, the rounding
        // to whole blocks and the extra output block.
        reader.reset();
        return false;
    }

    const auto rate = reader->sampleRate;
    const auto channels = static_cast<int> (reader->numChannels);
    const auto length = static_cast<int> (reader->lengthInSamples);

    // Converted at the file's own rate: 441 samples at 44100 Hz are 10 ms. The look-ahead settings
    // are in place before the engine is prepared and asked for its latency.
    const auto lookaheadMs = static_cast<float> (args.lookaheadSamples / (rate / 1000.0));
    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, false, nullptr, lookaheadMs);
    setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1, false);
    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, false, nullptr, lookaheadMs);

    // Without this step the engine keeps the layout and rate the test gave it, which must then
    // suit the file, as the blocks still carry the file's channel count.
    if (args.applyFileLayout)
    {
        setHostChannelSet (fileChannelLayout (*reader));
        prepare (getBlockSizeSamples(), channels, channels, rate);
        reconfigure (channels, channels, false, rate);
    }

    if (args.analyze)
    {
        resetAnalysis();
        setOptimizationState (2);
    }

    // The output lags by the latency, so that much silence follows the material to push its last
    // samples through; the fast analysis delays nothing. With 10000 samples, a latency of 500 and
    // blocks of 1024, 10500 rounds up to 11264, which is 11 blocks.
    const auto pad = args.fastAnalyze ? 0 : getLatencySamples();
    const auto blockSize = getBlockSizeSamples();
    const auto material = length * args.loopCount;
    const auto total = roundUp (material + pad, blockSize);

    // The fixture keeps its buffers' storage from run to run: a long run then allocates (and
    // faults in) its hundreds of megabytes once rather than once per run.
    inputBuffer.setSize (channels, total, false, false, true);
    // The reused storage may still hold the previous run, and the reads below fill only the
    // material; without this the padding would contain old audio.
    inputBuffer.clear();

    for (int i = 0; i < args.loopCount; ++i)
    {
        reader->read (&inputBuffer, i * length, length, 0, true, true);
        // The first loop keeps its level and each later one adds a step: -6 dB over three loops
        // gives 0, -6 and -12 dB. The -1000 floor replaces JUCE's default of -100 dB, at which the
        // gain would already become 0.
        inputBuffer.applyGain (i * length, length, juce::Decibels::decibelsToGain (static_cast<float> (i) * args.loopGainStepDb, -1000.0f));
    }

    // The output is one block longer than the input; every block of the input is written below.
    outputBuffer.setSize (channels, total + blockSize, false, false, true);
    outputBuffer.clear();

    // A gain of 0 dB scales by exactly 1: the input itself is then the scaled input.
    juce::AudioBuffer<float> scaledCopy;

    if (args.gainDb != 0.0f)
    {
        // The gain goes onto a copy, so inputBuffer keeps the unscaled material.
        scaledCopy.makeCopyOf (inputBuffer);
        scaledCopy.applyGain (juce::Decibels::decibelsToGain (args.gainDb, -1000.0f));
    }

    const auto& scaled = args.gainDb != 0.0f ? scaledCopy : inputBuffer;

    if (! args.fastAnalyze)
    {
        juce::AudioBuffer<float> block (channels, blockSize);

        for (int s = 0; s < scaled.getNumSamples(); s += blockSize)
        {
            for (int c = 0; c < channels; ++c)
                block.copyFrom (c, 0, scaled, c, s, blockSize);

            // True from the first block that starts at or after the end of the material. With
            // 10000 samples and blocks of 1024, the block at 9216 still holds 784 real samples and
            // is not marked; the one at 10240 is.
            if (args.markTail)
                setEndOfInput (material <= s);

            // The callback runs first, while block still holds the input; processInPlace then
            // overwrites it.
            if (args.onBlock)
                args.onBlock (s, block);

            processInPlace (channels, channels, block, s, false);

            for (int c = 0; c < channels; ++c)
                outputBuffer.copyFrom (c, s, block, c, 0, blockSize);
        }

        // Cleared so that the next run on this fixture does not begin in the tail state.
        setEndOfInput (false);
    }
    else
    {
        // The analysis reads the buffer and hands it on unchanged as the output.
        fastAnalyze (scaled, [] (double) { return true; });

        for (int c = 0; c < channels; ++c)
            outputBuffer.copyFrom (c, 0, scaled, c, 0, scaled.getNumSamples());
    }

    // Held until the function returns, since checkPass reads the timeline unlocked. The means go
    // through the overload that takes a timeline, because the other one would take the lock again.
    const PluginLocked<LoudnessAnalysisState>::Access access (getAnalysisState());

    if (args.analyze && getAnalyzeAll())
    {
        for (const auto type : loudnessAnalysisOrder)
            checkPass (type, args, scaled, length, pad, blockSize);
    }
    else
    {
        checkPass (getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), args, scaled, length, pad, blockSize);
    }

    collectTimelineMeans (access->analysisTimeline);
    return true;
}

// Feeds one meter bank with the scaled input and another with the engine's output, and compares
// their readings with the cells the engine stored. A reading depends on earlier blocks too, so the
// banks must see the blocks in order from the start.
void LoudnessTest::checkPass (int loudnessType, const ReadFileArgs& args, const juce::AudioBuffer<float>& scaled,
                              int lengthInSamples, int pad, int blockSize)
{
    // The caller holds the analysis lock.
    const auto& timeline = getAnalysisState().getUnlocked().analysisTimeline;
    const auto channels = scaled.getNumChannels();
    const auto rate = static_cast<double> (getSampleRate());

    const auto settings = readMeterBankSettings (*this);

    LoudnessMeterBank input, output;

    // Both banks take the engine's own settings, rate and channel types; otherwise a difference
    // could come from the setup rather than the signal.
    for (auto* bank : { &input, &output })
    {
        bank->prepare (channels, loudnessType, blockSize, getEnableGainCorrection(), getHostChannelSet(), rate, getChannelTypes());
        LoudnessMeterBank::configure (settings, *bank, 1.0f);

        if (getAdaptiveStartup())
            bank->setRowFlags (1);
    }

    const auto type = static_cast<LoudnessWindowType> (loudnessType);
    const auto perChannel = loudnessType <= LOUDNESS_TYPE_SAMPLE_PEAK;
    const auto linked = isChannelLinked (loudnessType);

    [&]
    {
        // With latency the engine has also processed the padding, so the material alone no longer
        // gives its block count. Without it, 10000 samples in blocks of 1024 must give 10 blocks.
        if (pad == 0)
        {
            const auto blockCount = timeline.getBlockCount();
            PLUGIN_EXPECT_CONDITION (blockCount == roundUp(lengthInSamples * args.loopCount, blockSize) / blockSize);
        }

        const auto compare = [&] (int block, int c)
        {
            const auto& cell = timeline.getSlotChecked (block, loudnessType, c);
            const auto lufsInpInt = cell[MEASUREMENT_TYPE_SOURCE];
            const auto lufsOutInt = cell[MEASUREMENT_TYPE_OUTPUT];
            const auto lufsInpExt = input.getMeasurement (c, type);
            const auto lufsOutExt = output.getMeasurement (c, type);

            PLUGIN_EXPECT_CONDITION (LoudnessParams::equal(lufsInpInt, lufsInpExt, loudnessType, LOUDNESS_INC, args.fastAnalyze));

            if (! args.analyze)
            {
                PLUGIN_EXPECT_CONDITION (LoudnessParams::equal(lufsOutInt, lufsOutExt));

                if (args.expectUnchanged)
                    PLUGIN_EXPECT_CONDITION (LoudnessParams::equal(lufsInpInt, lufsOutInt));
            }
        };

        // With latency the engine's cells do not line up with the blocks; the unchanged check
        // then compares the two banks, which see the same material one latency apart.
        const auto compareDelayed = [&] (int c)
        {
            if (! args.expectUnchanged || args.analyze)
                return;

            const auto lufsInpExt = input.getMeasurement (c, type);
            const auto lufsOutExt = output.getMeasurement (c, type);
            PLUGIN_EXPECT_CONDITION (LoudnessParams::equal(lufsInpExt, lufsOutExt));
        };

        // Reading the output pad samples later lines both banks up on the same material. With a
        // total of 11264 and a pad of 500, the last block starts at 10240 and its output read ends
        // at 11764, past the total; the extra block of outputBuffer covers this.
        for (int block = 0, o = 0; o < scaled.getNumSamples() - pad; ++block, o += blockSize)
        {
            for (int c = 0; c < channels; ++c)
            {
                input.process (c, scaled.getReadPointer (c, o), blockSize);
                output.process (c, outputBuffer.getReadPointer (c, o + pad), blockSize);

                if (perChannel && pad == 0)
                    compare (block, c);
                else if (perChannel)
                    compareDelayed (c);
            }

            // A linked reading combines the channels, so it is taken once, as channel 0, after the
            // loop above has fed them all.
            if (linked && pad == 0)
                compare (block, 0);
            else if (linked)
                compareDelayed (0);
        }
    }();

    // These are the levels that unchanged compares. Linked types fill channel 0 only, other types
    // one entry per channel.
    for (int c = 0; c < (linked ? 1 : channels); ++c)
    {
        inputLevels[loudnessType][c] = input.getMeasurement (c, type, true);
        outputLevels[loudnessType][c] = output.getMeasurement (c, type, true);
    }
}

//==============================================================================
namespace
{
bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // FileOutputStream appends to a file that exists, so an old one has to go first; otherwise the
    // new data would follow the old.
    if (file.exists() && ! file.deleteFile())
        return false;

    auto stream = std::make_unique<juce::FileOutputStream> (file, 16384);

    if (! stream->openedOk())
        return false;

    juce::WavAudioFormat wav;
    // A depth of 32 bits makes JUCE write float samples, so values beyond full scale are kept. The
    // writer takes over the stream only when it is created: on failure the unique_ptr still owns
    // and deletes it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          static_cast<unsigned int> (buffer.getNumChannels()),
                                                                          32, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    const auto written = writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    writer.reset(); // closes the file
    return written;
}
} // namespace

bool LoudnessTest::writeWavFixture (const LoudnessTest& fixture, const juce::String& name, const juce::AudioBuffer<float>& buffer)
{
    // The header gets the fixture's current rate, so the buffer should come from a run at that
    // rate.
    return writeFloatWav (juce::File::getCurrentWorkingDirectory().getChildFile (name + ".wav"), buffer,
                          static_cast<double> (fixture.getSampleRate()));
}

bool LoudnessTest::writeExportFixture (const juce::File& path, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    return writeFloatWav (path, buffer, sampleRate);
}

void LoudnessTest::runTaskAsync (const std::function<bool()>& task, bool& allSucceeded)
{
    // The task runs on its own thread, but the caller waits for it right away. allSucceeded can
    // only go from true to false, so one flag collects several calls; a task that throws leaves it
    // untouched.
    auto result = std::async (std::launch::async, task);
    const auto succeeded = result.get(); // rethrows the task's exception
    allSucceeded = allSucceeded && succeeded;
}

void LoudnessTest::runObservedExportStep (int state, int& runCount, bool interrupt)
{
    if (state != 4)
        return;

    // Counted before the throw, so an interrupted step shows up in the count as well.
    ++runCount;

    if (interrupt)
        throw std::runtime_error ("Interrupted test export");
}

void LoudnessTest::countExportStep (int state, int& duringExport, int& otherwise)
{
    // Each call raises one of the two counters, so together they account for every step seen.
    ++(state == 4 ? duringExport : otherwise);
}
