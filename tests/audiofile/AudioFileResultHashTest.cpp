// Loading, optimising and exporting a file give the same bits as they always did: hashes of the
// analysis timeline, the level histograms and the exported WAV, taken after each step. A change
// to how the file path holds or walks its data must leave all of them alone. The optimised and
// exported hashes were taken again when the export came to follow the gain law of the settings,
// not the distribution tables, and to hold the file's own frames.
#include "AudioFileTestSupport.h"

#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace audiofiletest;

namespace
{
struct Hash
{
    void add (const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const std::uint8_t*> (data);

        for (std::size_t i = 0; i < size; ++i)
            value = (value ^ bytes[i]) * 0x100000001b3ull;
    }

    template <typename T>
    void add (T x) { add (&x, sizeof (x)); }

    std::uint64_t value = 0xcbf29ce484222325ull;
};

/** Every cell of the analysis timeline, bit for bit. */
std::uint64_t hashTimeline (Loudness& engine)
{
    const PluginLocked<LoudnessAnalysisState>::Access analysis (engine.getAnalysisState());
    auto& timeline = analysis->analysisTimeline;
    Hash hash;
    hash.add (timeline.getBlockCount());
    hash.add (timeline.getStride());

    for (int i = 0; i < timeline.getMeasurementCount(); ++i)
        hash.add (timeline.getCell (i).values().data(), 4 * sizeof (float));

    return hash.value;
}

/** Every bin of the level histograms: every channel, kind and series. */
std::uint64_t hashHistograms (Loudness& engine)
{
    const PluginLocked<LoudnessHistory>::Access history (engine.getHistory());
    const auto& set = history->levelSet;
    Hash hash;

    for (int c = 0; c < set.getNumChannels(); ++c)
        for (int kind = 0; kind < 12; ++kind)
            for (int series = 0; series < MEASUREMENT_TYPE_COUNT; ++series)
            {
                hash.add (set.getTotal (c, kind, series));

                for (int bin = 0; bin < set.getBinCount(); ++bin)
                    if (const auto n = set.getBinCount (c, kind, series, bin); n != 0)
                    {
                        hash.add (bin);
                        hash.add (n);
                    }
            }

    return hash.value;
}

std::uint64_t hashFile (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    Hash hash;
    hash.add (data.getData(), data.getSize());
    return hash.value;
}

/** A programme whose level wanders over 30 dB, with a little deterministic noise. */
juce::AudioBuffer<float> makeProgramme (int channels, int length, double rate)
{
    juce::AudioBuffer<float> buffer (channels, length);
    juce::Random random (7);

    for (int i = 0; i < length; ++i)
    {
        const auto t = i / rate;
        const auto level = std::pow (10.0, (-25.0 + 15.0 * std::sin (t * 1.3)) / 20.0);
        const auto tone = std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t);

        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, static_cast<float> (level * (tone * (1.0 - 0.2 * c) + 0.3 * (random.nextDouble() - 0.5))));
    }

    return buffer;
}

struct Hashes
{
    std::uint64_t loadedTimeline, loadedHistograms, optimisedTimeline, optimisedHistograms, exported, exportedTimeline;
};

Hashes run (int channels, double rate, int seconds, int bits)
{
    TempFolder temp;
    const auto source = temp["programme.wav"];
    EXPECT_TRUE (writeWav (source, makeProgramme (channels, static_cast<int> (rate) * seconds, rate), rate, bits));

    Fixture fixture;
    Hashes hashes {};
    fixture.processor->loadAudioFiles (juce::StringArray (source.getFullPathName()));
    EXPECT_TRUE (fixture.file().isFileLoaded());
    hashes.loadedTimeline = hashTimeline (fixture.engine());
    hashes.loadedHistograms = hashHistograms (fixture.engine());

    EXPECT_TRUE (fixture.file().optimize (fixture.player()));
    hashes.optimisedTimeline = hashTimeline (fixture.engine());
    hashes.optimisedHistograms = hashHistograms (fixture.engine());

    const auto target = temp["exported.wav"];
    EXPECT_TRUE (fixture.processor->exportAudioFile (target.getFullPathName()));
    hashes.exported = hashFile (target);
    hashes.exportedTimeline = hashTimeline (fixture.engine()) ^ hashHistograms (fixture.engine());
    return hashes;
}
} // namespace

TEST (AudioFileResultHash, LoadOptimiseAndExportKeepTheirBits)
{
    struct Case
    {
        int channels;
        double rate;
        int seconds, bits;
        Hashes expected;
    };

    const Case cases[] = {
        { 2, 48000.0, 20, 24, { 0x5bf1b20557a195ddull, 0xb1ea0907858db4cfull, 0x69a07a8c2748055dull, 0xb1ea0907858db4cfull,
                                 0x97eaa6c9f24b5472ull, 0x5f915ac365cd1b98ull } },
        { 3, 44100.0, 7, 32, { 0x22975bcfeb336d3aull, 0x43021c5d1f6c5fe8ull, 0x407cd95685d34f31ull, 0x43021c5d1f6c5fe8ull,
                                 0xe1dd062d8020a00aull, 0xc0cb10fc0fb8ee04ull } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.channels) + " channels at " + juce::String (c.rate));
        const auto got = run (c.channels, c.rate, c.seconds, c.bits);
        EXPECT_EQ (got.loadedTimeline, c.expected.loadedTimeline);
        EXPECT_EQ (got.loadedHistograms, c.expected.loadedHistograms);
        EXPECT_EQ (got.optimisedTimeline, c.expected.optimisedTimeline);
        EXPECT_EQ (got.optimisedHistograms, c.expected.optimisedHistograms);
        EXPECT_EQ (got.exported, c.expected.exported);
        EXPECT_EQ (got.exportedTimeline, c.expected.exportedTimeline);
    }
}
