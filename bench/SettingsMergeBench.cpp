// What a start costs when a closed process left user presets waiting in a pending file: the
// merge of 1,000 to 100,000 presets beside the read of the same presets from the settings file
// (BM_SettingsLoadAsWritten).
#include "../tests/support/SettingsFileFixtures.h"
#include "zyv_common/core/PluginJsonText.h"
#include "zyv_loudness/engine/Loudness.h"

#include <benchmark/benchmark.h>

namespace
{
/** A pending file as a closed instance leaves it: its presets slot changed, every other one as read. */
juce::String pendingText (int presets)
{
    const auto factory = juce::JSON::parse (juce::String::fromUTF8 (EmbeddedResources::presets_json));
    // This is a copy of the array, so adding the user presets leaves the one inside factory as
    // parsed; factory is needed unchanged below as the asRead value.
    juce::Array<juce::var> ours (*factory["presets"].getArray());
    ours.addArray (SettingsFileFixtures::userPresets (presets));

    const auto slotRecord = [] (bool changed, const juce::var& value, const juce::var& asRead) {
        auto* record = new juce::DynamicObject();
        record->setProperty ("changed", changed);
        record->setProperty ("value", value);
        // A void asRead leaves the property out altogether instead of storing a null.
        if (! asRead.isVoid())
            record->setProperty ("asRead", asRead);
        return juce::var (record);
    };
    const auto collection = [] (const char* key, const juce::var& entries) {
        juce::var slot;
        setJsonProperty (slot, key, entries);
        return slot;
    };

    auto* slots = new juce::DynamicObject();
    slots->setProperty ("defaultPreset", slotRecord (false, {}, {}));
    // The only slot marked changed: its value holds the factory presets followed by the user ones,
    // while asRead holds the factory presets alone, so the two differ by exactly the added
    // presets.
    slots->setProperty ("presets", slotRecord (true, collection ("presets", ours), factory));
    slots->setProperty ("themes", slotRecord (false, collection ("themes", juce::Array<juce::var>()), {}));
    slots->setProperty ("channelArrangementPresets", slotRecord (false, collection ("channelArrangementPresets", juce::Array<juce::var>()), {}));
    slots->setProperty ("channelArrangementDefaults", slotRecord (false, collection ("channelArrangementDefaults", juce::var (new juce::DynamicObject())), {}));
    slots->setProperty ("defaultTheme", slotRecord (false, {}, {}));

    auto* record = new juce::DynamicObject();
    record->setProperty ("scalars", juce::var (new juce::DynamicObject()));
    record->setProperty ("changedKeys", juce::Array<juce::var>());
    record->setProperty ("slots", juce::var (slots));

    auto* content = new juce::DynamicObject();
    content->setProperty ("pendingSettings", 1);
    content->setProperty ("savedAt", 1);
    content->setProperty ("saves", juce::Array<juce::var> { juce::var (record) });
    return toJsonText (juce::var (content), true, 15);
}

void BM_SettingsMergePending (benchmark::State& state)
{
    const auto presets = static_cast<int> (state.range (0));
    const auto settings = LoudnessGlobals::getGlobalSettingsFile();
    // The suffix follows the full file name, extension included, and the file lies in the settings
    // file's own folder.
    const auto pending = settings.getSiblingFile (settings.getFileName() + ".pending-999999-abc");
    const auto text = pendingText (presets);
    state.counters["pendingMB"] = static_cast<double> (text.getNumBytesAsUTF8()) / 1.0e6;

    // Deleting the settings drops what an earlier iteration merged. The pending file is written
    // only after the scoped engine is gone, so the timed start is the one that meets it.
    const auto prepare = [&] {
        settings.deleteFile();
        { Loudness first; } // the file as a start writes it: the factory presets
        pending.replaceWithText (text);
    };
    prepare();

    for (auto _ : state)
    {
        // The timed part is the construction plus one read of the presets slot.
        auto engine = std::make_unique<Loudness>();
        benchmark::DoNotOptimize (engine->getJsonSlotMember (LoudnessGlobals::presetsSlot).size());

        state.PauseTiming();
        // With 1000 waiting presets the slot must hold 1036, the 36 factory ones included, and the
        // pending file must be gone.
        if (engine->getJsonSlotMember (LoudnessGlobals::presetsSlot).size() != 36 + presets || pending.exists())
            state.SkipWithError ("the waiting presets were not merged");
        // The engine goes before prepare() replaces the files under it, and its destruction stays
        // out of the timing.
        engine.reset();
        prepare();
        state.ResumeTiming();
    }

    // The last iteration also ended in prepare(), so a fresh pair of files is left to remove.
    settings.deleteFile();
    pending.deleteFile();
}
} // namespace

// Two iterations per size mean three prepare() calls: one before the loop and one after each
// iteration.
BENCHMARK (BM_SettingsMergePending)->Arg (1000)->Arg (5000)->Arg (20000)->Arg (100000)->Unit (benchmark::kMillisecond)->Iterations (2);
