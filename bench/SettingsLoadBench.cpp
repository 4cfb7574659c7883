// Start-up cost of the user's presets: an engine reading a global settings file that holds
// 100, 1,000 and 10,000 user presets (each about 1 kB of JSON, as the factory ones), in the
// form older versions wrote and, after one save, in the form this version writes; presets
// that hold every parameter, as the manager saves them; and a file of many values of its own.
#include "../tests/support/SettingsFileFixtures.h"
#include "zyv_loudness/engine/Loudness.h"

#include <benchmark/benchmark.h>

namespace
{
void prepareFile (int presets, bool rewritten, bool full = false)
{
    const auto file = LoudnessGlobals::getGlobalSettingsFile();
    juce::StringPairArray values;
    values.set ("presets", SettingsFileFixtures::presetsValue (full ? SettingsFileFixtures::fullUserPresets (presets)
                                                                    : SettingsFileFixtures::userPresets (presets)));
    SettingsFileFixtures::writeOldForm (file, values);

    if (rewritten)
    {
        // A save writes only what changed: one more preset makes it write the collection in this version's form.
        Loudness engine;
        juce::Array<juce::var> entries (*engine.getJsonSlotMember (LoudnessGlobals::presetsSlot).getArray());
        entries.add (SettingsFileFixtures::userPresets (1)[0]);
        entries.getReference (entries.size() - 1).getDynamicObject()->setProperty ("name", "Rewritten");
        juce::var slot;
        setJsonProperty (slot, "presets", entries);
        engine.setJsonSlot (LoudnessGlobals::presetsSlot, slot);
        engine.saveGlobalSettings();
    }
}

void loadSettings (benchmark::State& state, bool rewritten, bool full = false)
{
    const auto presets = static_cast<int> (state.range (0));
    prepareFile (presets, rewritten, full);
    state.counters["fileMB"] = static_cast<double> (LoudnessGlobals::getGlobalSettingsFile().getSize()) / 1.0e6;

    for (auto _ : state)
    {
        auto engine = std::make_unique<Loudness>();
        benchmark::DoNotOptimize (engine->getJsonSlotMember (LoudnessGlobals::presetsSlot).size());

        // Closing saves the file: not part of the start.
        state.PauseTiming();
        engine.reset();
        if (! rewritten)
            prepareFile (presets, false, full);
        state.ResumeTiming();
    }
}

// A file that holds 5,000 to 100,000 values (each short) beside the product's: the start reads every one.
void BM_SettingsLoadManyValues (benchmark::State& state)
{
    const auto count = static_cast<int> (state.range (0));
    const auto file = LoudnessGlobals::getGlobalSettingsFile();
    juce::MemoryOutputStream text;
    text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PROPERTIES>";
    for (int i = 0; i < count; ++i)
        text << "\r\n  <VALUE name=\"value" << i << "\" val=\"" << i << "\"/>";
    text << "\r\n</PROPERTIES>\r\n";
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text.toString());
    state.counters["fileMB"] = static_cast<double> (file.getSize()) / 1.0e6;

    for (auto _ : state)
    {
        auto engine = std::make_unique<Loudness>();
        benchmark::DoNotOptimize (engine->getJsonSlotMember (LoudnessGlobals::presetsSlot).size());

        state.PauseTiming();
        engine.reset();
        state.ResumeTiming();
    }

    file.deleteFile();
}

void BM_SettingsLoadOldForm (benchmark::State& state) { loadSettings (state, false); }
void BM_SettingsLoadAsWritten (benchmark::State& state) { loadSettings (state, true); }
// Presets as the manager saves them, with every parameter: about 10 kB of JSON each.
void BM_SettingsLoadFullPresets (benchmark::State& state) { loadSettings (state, true, true); }
} // namespace

BENCHMARK (BM_SettingsLoadOldForm)->Arg (100)->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_SettingsLoadAsWritten)->Arg (100)->Arg (1000)->Arg (10000)->Arg (20000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_SettingsLoadManyValues)->Arg (5000)->Arg (10000)->Arg (20000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_SettingsLoadFullPresets)->Arg (100)->Arg (1000)->Arg (10000)->Unit (benchmark::kMillisecond)->Iterations (2);
