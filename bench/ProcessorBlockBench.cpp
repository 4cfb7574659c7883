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
/** A host's program call in real time, alternating between two programs that differ in every
    section and in their latency, a block played between calls: what a host holding its own lock
    around the call (Ardour) keeps its audio thread from the plug-in for. */
void processorProgramCall (benchmark::State& state)
{
    LoudnessAudioProcessor processor { "ZYVBench" };
    processor.prepareToPlay (rate, 1024);

    int programs[2] = { -1, -1 };

    for (int i = 0; i < processor.getNumPrograms(); ++i)
    {
        const auto name = processor.getProgramName (i);
        programs[0] = name.contains ("EBU R 128 Programme") ? i : programs[0];
        programs[1] = name.contains ("Deep (look-ahead)") ? i : programs[1];
    }

    if (programs[0] < 0 || programs[1] < 0)
    {
        state.SkipWithError ("programs not found");
        return;
    }

    const auto second = makeSecond (1024);
    juce::AudioBuffer<float> buffer (4, 1024);
    juce::MidiBuffer midi;
    int turn = 0;

    for (auto _ : state)
    {
        processor.setCurrentProgram (programs[turn++ % 2]);

        state.PauseTiming();
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < 1024; ++i)
                buffer.setSample (c, i, static_cast<float> (second.getSample (c, i)));
        processor.processBlock (buffer, midi);
        state.ResumeTiming();
    }

    processor.releaseResources();
}
} // namespace

BENCHMARK (processorProgramCall)->Unit (benchmark::kMicrosecond);

BENCHMARK (processorBlockStereo)
    ->ArgNames ({ "double", "block" })
    ->Args ({ 0, 512 })
    ->Args ({ 1, 512 })
    ->Args ({ 0, 32 })
    ->Unit (benchmark::kMillisecond);
