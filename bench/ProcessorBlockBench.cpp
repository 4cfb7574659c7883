// Cost of the processor's block entry as a host calls it: a stereo main input and a stereo
// sidechain at 48 kHz, the default settings, per second of audio ("msPerSecond"). Beside the
// engine's own figure (BlockRoutineBench) it shows what the entry adds around the engine.

#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr double rate = 48000.0;

/** A second and a block of a tone per channel, each of its own pitch, at -20 dBFS. */
juce::AudioBuffer<double> makeSecond (int hostBlock)
{
    juce::AudioBuffer<double> audio (4, static_cast<int> (rate) + hostBlock);

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, 0.1 * std::sin (0.03 * static_cast<double> (i) * (c + 1)));

    return audio;
}

template <typename Sample>
void runSecond (LoudnessAudioProcessor& processor, const juce::AudioBuffer<Sample>& second, juce::AudioBuffer<Sample>& buffer,
                juce::MidiBuffer& midi)
{
    const auto hostBlock = buffer.getNumSamples();

    for (int done = 0; done < static_cast<int> (rate); done += hostBlock)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom (c, 0, second, c, done, hostBlock);

        processor.processBlock (buffer, midi);
    }
}

void processorBlockStereo (benchmark::State& state)
{
    const bool doublePrecision = state.range (0) != 0;
    const auto hostBlock = static_cast<int> (state.range (1));

    LoudnessAudioProcessor processor { "ZYVBench" };
    processor.setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
    processor.prepareToPlay (rate, hostBlock);

    const auto secondDouble = makeSecond (hostBlock);
    juce::AudioBuffer<float> second;
    second.makeCopyOf (secondDouble);
    juce::AudioBuffer<float> buffer (4, hostBlock);
    juce::AudioBuffer<double> bufferDouble (4, hostBlock);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        // One second of audio per iteration.
        if (doublePrecision)
            runSecond (processor, secondDouble, bufferDouble, midi);
        else
            runSecond (processor, second, buffer, midi);

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::DoNotOptimize (bufferDouble.getReadPointer (0));
    }

    processor.releaseResources();
    state.counters["msPerSecond"] = benchmark::Counter (static_cast<double> (state.iterations()) / 1000.0,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK (processorBlockStereo)
    ->ArgNames ({ "double", "block" })
    ->Args ({ 0, 512 })
    ->Args ({ 1, 512 })
    ->Args ({ 0, 32 })
    ->Unit (benchmark::kMillisecond);
