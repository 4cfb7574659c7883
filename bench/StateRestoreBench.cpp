// Restoring a plug-in state whose text is mostly entities, at 1x, 10x and 100x: a channel
// arrangement override of 12,000, 120,000 and 1,200,000 entries (about 0.25, 2.5 and 25 MB of
// state), and a text value of 30,000, 300,000 and 3,000,000 "&amp;" (0.15 to 15 MB).
#include "../tests/support/StateBlock.h"

#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <benchmark/benchmark.h>

using testsupport::blockOfText;

namespace
{
/** A saved state of a fresh processor with one more attribute, escaped as the framework writes it. */
juce::MemoryBlock stateWith (const char* name, const juce::String& value)
{
    LoudnessAudioProcessor processor ("ZYVKavrel");
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    xml->setAttribute (name, value);
    return blockOfText (xml->toString (juce::XmlElement::TextFormat().singleLine()));
}

void restore (benchmark::State& state, const juce::MemoryBlock& block)
{
    LoudnessAudioProcessor processor ("ZYVKavrel");
    state.counters["stateMB"] = static_cast<double> (block.getSize()) / 1.0e6;

    for (auto _ : state)
        processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

void BM_StateRestoreArrangementOverride (benchmark::State& state)
{
    const auto entries = static_cast<int> (state.range (0));
    juce::MemoryOutputStream json; // a string grown piece by piece costs its length at every piece
    json << "{\"channels\":[";
    for (int i = 0; i < entries; ++i)
        json << (i > 0 ? ",{\"type\":1}" : "{\"type\":1}");
    json << "]}";
    restore (state, stateWith ("channelArrangementOverride", json.toString()));
}

void BM_StateRestoreAmpersands (benchmark::State& state)
{
    restore (state, stateWith ("presetMatchHint", juce::String::repeatedString ("&", static_cast<int> (state.range (0)))));
}
} // namespace

BENCHMARK (BM_StateRestoreArrangementOverride)->Arg (12000)->Arg (120000)->Arg (1200000)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_StateRestoreAmpersands)->Arg (30000)->Arg (300000)->Arg (3000000)->Unit (benchmark::kMillisecond)->Iterations (2);
