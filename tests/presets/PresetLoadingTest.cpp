// The three roads to a preset: the host's program change, the editor's presets combo
// box and the plug-in state.
#include "../support/HostParamsTestSupport.h"

#include "zyv_loudness/presets/LoudnessEditorPresetLoad.h"
#include "zyv_loudness/processor/LoudnessPresetLoadState.h"
#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
using PresetStore = LoudnessPresets<PresetType::presets>;

PresetStore& presets (Loudness& engine) { return engine; }

void setGates (bool visuals, bool ranges)
{
    const PluginLocked<LoudnessVisualSettings>::Access access (LoudnessVisualSettings::get());
    access->loadPresetVisuals = visuals;
    access->loadPresetRanges = ranges;
    access->resetOnPresetLoad = false;
}

/** Fresh settings file, default gates; the user's default preset is cleared again afterwards. */
struct LoadingFixture : testing::Test
{
    void SetUp() override
    {
        LoudnessGlobals::getGlobalSettingsFile().deleteFile();
        setGates (true, false);
    }

    void TearDown() override
    {
        processor.getLoudness().clearDefaultPreset();
        setGates (true, false);
    }

    int programNamed (const juce::String& name)
    {
        for (int i = 0; i < processor.getNumPrograms(); ++i)
            if (processor.getProgramName (i) == name)
                return i;
        return -1;
    }

    LoudnessAudioProcessor processor { "ZYVTest" };
    Loudness& engine = processor.getLoudness();
};

/** Counts the program changes the processor tells its host of. */
struct ProgramNews : juce::AudioProcessorListener
{
    explicit ProgramNews (LoudnessAudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~ProgramNews() override { processor.removeListener (this); }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override { programChanges += details.programChanged ? 1 : 0; }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    LoudnessAudioProcessor& processor;
    std::atomic<int> programChanges { 0 };
};

/** What the road reaches of an engine. */
LoudnessEditorPresetLoad::Stores storesOf (Loudness& engine)
{
    return { engine, engine.getStoreLock(), engine };
}

/** A presets combo box and the rest of the standard GUI, as the road sees them. */
struct FakeView : LoudnessEditorPresetLoad::View
{
    FakeView (LoudnessEditorPresetLoad& l, Loudness& e) : load (l), engine (e) {}

    int getSelectedPresetItemId() const override { return selectedId; }
    juce::String getPresetItemText (int itemIndex) const override { return items[itemIndex]; }
    void selectPresetItemSilently (int itemId) override { selectedId = itemId; ++silentSelections; }
    void refreshChangedParameters() override { load.loadSelectedPreset (false, storesOf (engine), *this); }
    void selectTheme (const juce::String& name) override { themes.add (name); }
    void updatePresetBrowserButton() override { ++browserUpdates; }
    void programChanged() override { ++hostNotifications; }
    void notifyAppearance() override { engine.notifyAppearance(); }

    LoudnessEditorPresetLoad& load;
    Loudness& engine;
    juce::StringArray items, themes;
    int selectedId = 0, silentSelections = 0, browserUpdates = 0, hostNotifications = 0;
};
} // namespace

//==============================================================================
TEST_F (LoadingFixture, ProgramChangeToFullResetAppliesTheDefaultPreset)
{
    engine.setDefaultPreset (juce::JSON::parse (R"({"name": "Mine", "user": true, "parametersFloat": {"knee": 4.5}})"));
    hostSet (*findHostParameter (processor, "knee"), 9.0f);

    processor.setCurrentProgram (programNamed ("Full Reset"));
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 4.5f);

    // The current program is whatever matches the result.
    const auto matched = presets (engine).findMatchingPreset();
    EXPECT_EQ (processor.getCurrentProgram(), std::max (0, matched - 1));

    // Out of range does nothing.
    processor.setCurrentProgram (processor.getNumPrograms());
    processor.setCurrentProgram (-1);
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 4.5f);
}

TEST_F (LoadingFixture, ProgramChangeAppliesTheThemeOnlyWhenVisualsLoad)
{
    const auto index = programNamed ("Broadcast - ATSC A/85 Short Form");
    ASSERT_GE (index, 0);
    const auto preset = presets (engine).getCollection()[index];
    auto* object = preset.getDynamicObject();
    ASSERT_NE (object, nullptr);

    const auto themeNames = [this]
    {
        juce::StringArray names;
        for (const auto& theme : *static_cast<LoudnessPresets<PresetType::themes>&> (engine).getCollection().getArray())
            names.add (theme["name"].toString());
        return names;
    }();
    ASSERT_GE (themeNames.size(), 2);

    const auto colour = [this] { return engine.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R); };

    object->setProperty ("themeNameHint", themeNames[1]);
    static_cast<LoudnessPresets<PresetType::themes>&> (engine).applyPreset (
        static_cast<LoudnessPresets<PresetType::themes>&> (engine).findPresetByName (themeNames[0]), true);
    const auto first = colour();
    const auto second = static_cast<float> (static_cast<double> (
        static_cast<LoudnessPresets<PresetType::themes>&> (engine).findPresetByName (themeNames[1])["parametersFloat"]["sourceR"]));

    setGates (false, false);
    processor.setCurrentProgram (index);
    EXPECT_EQ (colour(), first) << "visuals off: no theme";

    setGates (true, false);
    object->setProperty ("themeNameHint", "No such theme");
    processor.setCurrentProgram (index);
    EXPECT_EQ (colour(), first) << "an unknown hint leaves the colours";

    object->setProperty ("themeNameHint", themeNames[1]);
    processor.setCurrentProgram (index);
    EXPECT_EQ (colour(), second);
    EXPECT_EQ (processor.getCurrentProgram(), index);
}

//==============================================================================
TEST_F (LoadingFixture, TheEditorLoadsTheSelectedItemAtTheNextRefresh)
{
    LoudnessEditorPresetLoad load;
    FakeView view (load, engine);
    for (const auto& entry : *presets (engine).getCollection().getArray())
        view.items.add (entry["name"].toString());

    const auto index = programNamed ("Broadcast - ATSC A/85 Short Form");
    view.selectedId = index + 1;
    load.loadSelectedPreset (true, storesOf (engine), view);

    EXPECT_FALSE (load.presetLoadPending);
    EXPECT_EQ (load.selectedPresetId, index + 1);
    EXPECT_EQ (view.hostNotifications, 1);
    EXPECT_EQ (view.browserUpdates, 1);
    EXPECT_EQ (presets (engine).getLoadedName(), view.items[index]);
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 6);

    // Between loads the combo box follows the matching preset, silently.
    view.selectedId = 0;
    load.selectedPresetId = 0;
    load.loadSelectedPreset (false, storesOf (engine), view);
    EXPECT_EQ (view.selectedId, index + 1);
    EXPECT_EQ (view.silentSelections, 1);
    load.loadSelectedPreset (false, storesOf (engine), view);
    EXPECT_EQ (view.silentSelections, 1) << "no change, nothing done";

    // An item whose text names no preset applies nothing, but the road still completes.
    view.items.set (2, "Renamed meanwhile");
    view.selectedId = 3;
    const auto knee = engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE);
    load.loadSelectedPreset (true, storesOf (engine), view);
    EXPECT_FALSE (load.presetLoadPending);
    EXPECT_EQ (view.hostNotifications, 2);
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE), knee);

    // Nothing selected: only the flag and the button.
    view.selectedId = 0;
    load.presetLoadPending = true;
    load.loadSelectedPreset (false, storesOf (engine), view);
    EXPECT_FALSE (load.presetLoadPending);
    EXPECT_EQ (view.hostNotifications, 2);
}

// The store never finds "Full Reset" as a match, so after loading it the combo box keeps it
// until a parameter moves; stepping on from it then starts at the top of the list.
TEST_F (LoadingFixture, AFullResetStaysSelectedUntilAParameterMoves)
{
    LoudnessEditorPresetLoad load;
    FakeView view (load, engine);
    for (const auto& entry : *presets (engine).getCollection().getArray())
        view.items.add (entry["name"].toString());
    ASSERT_EQ (view.items[0], "Full Reset");

    hostSet (*findHostParameter (processor, "knee"), 9.0f);
    view.selectedId = 1;
    load.loadSelectedPreset (true, storesOf (engine), view);
    ASSERT_NE (engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE), 9.0f);

    // Refreshes while nothing moves, and meters writing their output values, keep it.
    for (int i = 0; i < 3; ++i)
    {
        engine.setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, true, nullptr, -1.0f - static_cast<float> (i));
        load.loadSelectedPreset (false, storesOf (engine), view);
        EXPECT_EQ (view.selectedId, 1);
    }

    // A moved parameter lets the combo box follow the match again, for good.
    const auto knee = engine.getFloat (PLUGIN_PARAM_FLOAT_KNEE);
    engine.setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, knee + 1.0f);
    load.loadSelectedPreset (false, storesOf (engine), view);
    EXPECT_EQ (view.selectedId, presets (engine).findMatchingPreset());
    EXPECT_NE (view.selectedId, 1);
    engine.setFloat (PLUGIN_PARAM_FLOAT_KNEE, true, nullptr, knee);
    load.loadSelectedPreset (false, storesOf (engine), view);
    EXPECT_NE (view.selectedId, 1);

    // Another preset's load forgets the reset too.
    view.selectedId = 1;
    load.loadSelectedPreset (true, storesOf (engine), view);
    view.selectedId = 3;
    load.loadSelectedPreset (true, storesOf (engine), view);
    EXPECT_EQ (load.keepFullReset (0, engine), 0);
}

//==============================================================================
// The program a host is shown is the preset the values match, in the instance that saved a state and
// in one that loads it: a host's moves of every value (none at a preset's) leave no program of before
// standing in the first, and a program chosen and left alone is the same in both. A host that was
// shown another program hears of the new one.
TEST_F (LoadingFixture, TheSavingAndTheLoadingInstanceShowOneProgram)
{
    const auto focus = programNamed ("Mixing & Mastering - Focus (look-ahead)");
    const auto spotify = programNamed ("Mastering - Spotify Reference (Stereo)");
    ASSERT_GE (focus, 0);
    ASSERT_GE (spotify, 0);

    const struct
    {
        const char* name;
        int program;      // chosen by the host first
        float everyValue; // then every host parameter moved there; negative: none moved
        int expected;     // the program shown after the save, -1: the one chosen
    } cases[] = {
        { "every value moved", focus, 0.37f, 0 },
        { "every value moved, another program first", spotify, 0.61f, 0 },
        { "a program left alone", spotify, -1.0f, -1 },
        { "the default program left alone", focus, -1.0f, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoudnessAudioProcessor saving { "ZYVTest" };
        saving.setCurrentProgram (c.program);
        ASSERT_EQ (saving.getCurrentProgram(), c.program);

        if (c.everyValue >= 0.0f)
            for (auto* parameter : saving.getParameters())
                parameter->setValueNotifyingHost (c.everyValue);

        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        ProgramNews news { saving };
        juce::MemoryBlock state;
        saving.getStateInformation (state);
        const auto expected = c.expected >= 0 ? c.expected : c.program;
        EXPECT_EQ (saving.getProgramName (saving.getCurrentProgram()), saving.getProgramName (expected));
        for (int waited = 0; waited < 600 && news.programChanges == 0 && expected != c.program; ++waited)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (news.programChanges > 0, expected != c.program);

        LoudnessAudioProcessor loading { "ZYVTest" };
        loading.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        EXPECT_EQ (loading.getProgramName (loading.getCurrentProgram()), saving.getProgramName (saving.getCurrentProgram()));

        // A second save from the loaded instance names the same program again.
        juce::MemoryBlock again;
        loading.getStateInformation (again);
        EXPECT_EQ (loading.getCurrentProgram(), saving.getCurrentProgram());
    }
}

TEST_F (LoadingFixture, StateKeysAndLegacyKeys)
{
    presets (engine).setLoadedName ("Something");
    presets (engine).setLoadedPresetForcesLoadPresetRanges (true);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    LoudnessAudioProcessor second ("ZYVTest");
    second.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (presets (second.getLoudness()).getLoadedName(), "Something");
    EXPECT_TRUE (presets (second.getLoudness()).getLoadedPresetForcesLoadPresetRanges());

    struct Case
    {
        const char* name;
        std::function<void (juce::ValueTree&)> set;
        bool visuals, ranges, gainCorrection;
    };

    const Case cases[] = {
        { "none", [] (juce::ValueTree&) {}, true, false, false },
        { "visuals false", [] (juce::ValueTree& t) { t.setProperty ("loadPresetVisuals", false, nullptr); }, false, false, false },
        { "visuals true", [] (juce::ValueTree& t) { t.setProperty ("loadPresetVisuals", true, nullptr); }, true, false, false },
        { "ranges true", [] (juce::ValueTree& t) { t.setProperty ("loadPresetRanges", true, nullptr); }, true, true, false },
        { "ranges false", [] (juce::ValueTree& t) { t.setProperty ("loadPresetRanges", false, nullptr); }, true, false, false },
        { "gain correction", [] (juce::ValueTree& t) { t.setProperty ("gainCorrection", true, nullptr); }, true, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setGates (true, false);
        juce::ValueTree tree ("ZYVTest");
        c.set (tree);
        readPresetLoadState (tree, engine);

        const auto settings = LoudnessVisualSettings::copy();
        EXPECT_EQ (settings.loadPresetVisuals, c.visuals);
        EXPECT_EQ (settings.loadPresetRanges, c.ranges);
        EXPECT_EQ (engine.getBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION), c.gainCorrection);
        EXPECT_FALSE (tree.hasProperty ("loadPresetVisuals"));
        EXPECT_FALSE (tree.hasProperty ("loadPresetRanges"));
        EXPECT_EQ (presets (engine).getLoadedName(), "") << "absent hint empties the name";
    }
}

TEST_F (LoadingFixture, ProgramChangesAndStoreEditsDoNotRace)
{
    // Under the thread sanitizer this shows an unguarded store.
    std::atomic<bool> done { false };
    const auto count = processor.getNumPrograms();

    std::thread host ([&]
    {
        for (int i = 0; i < 12 && ! done.load(); ++i)
            processor.setCurrentProgram (1 + i % (count - 1));
    });

    for (int i = 0; i < 12; ++i)
    {
        {
            const std::lock_guard<std::recursive_mutex> stores (engine.getStoreLock());
            auto collection = presets (engine).getCollection();
            collection.append (juce::JSON::parse (R"({"name": "Temp", "user": true})"));
            collection.getArray()->removeLast();
        }

        engine.loadGlobalSettings();
        processor.changeProgramName (1, processor.getProgramName (1));
    }

    done.store (true);
    host.join();
    EXPECT_EQ (processor.getNumPrograms(), count);
}

// A host that sets a program on the framework's message thread (one whose editor's run loop is its
// own) while its audio runs in real time gets its call back at once: the engine's rebuild for the
// program's long look-ahead, and its allocations, run on the worker while the stand-in plays. The
// program's latency is in force before the call returns, and the rebuild brings it to the engine.
TEST_F (LoadingFixture, ARealTimeProgramSetOnTheMessageThreadLeavesItsRebuildToTheWorker)
{
    ASSERT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
    const auto deep = programNamed ("Mixing & Mastering - Deep (look-ahead)");
    ASSERT_GE (deep, 0);

    constexpr int blockSize = 1024;
    processor.setNonRealtime (false);
    processor.prepareToPlay (48000.0, blockSize);
    const auto release = juce::ScopeGuard { [this] { processor.releaseResources(); } };

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), blockSize);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, 0.1f * std::sin (0.05f * static_cast<float> (i + c)));

            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });
    const auto joinAudio = juce::ScopeGuard { [&] { stop.store (true); audio.join(); } };

    while (blocks.load() < 4)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    std::size_t largeAllocations = 0;
    {
        const ScopedAllocationFailure large (ScopedAllocationFailure::Threads::thisThread, std::size_t { 4 } << 20);
        processor.setCurrentProgram (deep);
        largeAllocations = large.getFailures();
    }

    EXPECT_EQ (largeAllocations, 0u);
    const auto latency = engine.getReportedLatency();
    EXPECT_GT (latency, 48000);

    const auto settled = [&] { return ! engine.isReconfiguring() && engine.getLatencySamples() == latency && processor.getLatencySamples() == latency; };
    for (int waited = 0; ! settled() && waited < 30000; waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    EXPECT_FALSE (engine.hasPreparationFailed());
    EXPECT_EQ (engine.getLatencySamples(), latency);
    EXPECT_EQ (processor.getLatencySamples(), latency);
}
