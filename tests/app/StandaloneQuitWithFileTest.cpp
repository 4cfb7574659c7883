// Quitting the standalone with an audio file loaded: the product application's real window,
// processor and settings file in the process's own home folder, a real file loaded through
// the processor, the real quit request, then a second start from the same settings file.
// Needs a display (Gui.StandaloneQuitWithFile); its own process, as the quit stops the
// message loop.
#include "zyv_common/app/PluginStandaloneWindow.h"
#include "zyv_loudness/app/LoudnessStandaloneFilterApp.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "../audiofile/AudioFileTestSupport.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

using testsupport::hasDisplay;

namespace
{
// Not the fresh home's preset; it sets the raster type (3), which a loaded file changes (to 1).
constexpr auto chosenPreset = "Mixing & Mastering - Deep (look-ahead)";

struct SavedValues
{
    bool histogramHold = true;
    int rasterType = -1;
    double dither = -1.0;
    juce::String presetHint;
};

SavedValues valuesIn (const juce::MemoryBlock& block)
{
    SavedValues values;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize())))
    {
        values.histogramHold = xml->getBoolAttribute ("histogramHold", true);
        values.rasterType = xml->getIntAttribute ("rasterType", -1);
        values.dither = xml->getDoubleAttribute ("ditherStrength", -1.0);
        values.presetHint = xml->getStringAttribute ("presetMatchHint");
    }
    return values;
}

const juce::ArgumentList noArguments ({}, juce::StringArray());

LoudnessAudioProcessor* processorOf (const PluginStandaloneFilterApp& app)
{
    return dynamic_cast<LoudnessAudioProcessor*> (app.getStandaloneProcessor());
}

int programNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.getProgramName (i) == name)
            return i;
    return -1;
}
} // namespace

TEST (GuiStandaloneQuitWithFile, TheNextStartHasTheUsersPresetAndValuesNotTheFilesOwn)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    audiofiletest::TempFolder temp;
    const auto audio = temp["tone.wav"];
    ASSERT_TRUE (audiofiletest::writeWav (audio, audiofiletest::makeTone (2, 3 * 48000, 48000.0), 48000.0, 24));

    // A fresh home: the user chooses a preset, which sets the raster type, and leaves histogram hold off.
    const auto settingsFile = juce::File ("~/.config/ZYV Kavrel.settings");
    ASSERT_FALSE (settingsFile.exists());
    double userDither = 0.0;
    int userRasterType = -1;
    {
        LoudnessStandaloneFilterApp app;
        ASSERT_EQ (app.createMainWindow (noArguments), "");
        app.showMainWindow (noArguments);
        ASSERT_NE (processorOf (app), nullptr);
        auto& processor = *processorOf (app);
        auto& engine = processor.getLoudness();

        const auto preset = programNamed (processor, chosenPreset);
        ASSERT_GT (preset, 0);
        ASSERT_NE (processor.getCurrentProgram(), preset);
        processor.setCurrentProgram (preset);
        userRasterType = engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE);
        ASSERT_EQ (userRasterType, 3);
        ASSERT_FALSE (engine.getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD));

        processor.loadAudioFiles (juce::StringArray (audio.getFullPathName()));
        ASSERT_TRUE (processor.getAudioFile().isFileLoaded()) << processor.getAudioFile().getLastStatus();
        ASSERT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD)); // the file's own values, while it is loaded
        ASSERT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 1);

        // Meanwhile: a value of the file's snapshot, which its close puts back, and one that stays.
        engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 4, true);
        const auto loadedDither = engine.getFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH);
        engine.setFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH, true, nullptr, loadedDither > 0.5f ? 0.25f : 0.75f);
        userDither = engine.getFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH);
        ASSERT_NE (userDither, loadedDither);

        const auto expectUsersValues = [&] (const SavedValues& saved)
        {
            EXPECT_FALSE (saved.histogramHold);
            EXPECT_EQ (saved.rasterType, userRasterType);
            EXPECT_NEAR (saved.dither, userDither, 1.0e-4);
            EXPECT_EQ (saved.presetHint, juce::String (chosenPreset));
        };

        // "Save current state..." writes the same values.
        const auto stateFile = temp["chosen.state"];
        ASSERT_TRUE (PluginStandaloneFilterWindow::saveStateToChosenFile (processor, stateFile).wasOk());
        juce::MemoryBlock written;
        ASSERT_TRUE (stateFile.loadFileAsData (written));
        {
            SCOPED_TRACE ("state file");
            expectUsersValues (valuesIn (written));
        }

        app.systemRequestedQuit();
        juce::MemoryBlock remembered;
        ASSERT_TRUE (remembered.fromBase64Encoding (app.getUserSettings()->getValue ("filterState")));
        {
            SCOPED_TRACE ("remembered state");
            expectUsersValues (valuesIn (remembered));
        }

        // The save changed nothing of the running processor: the file stays loaded with its values.
        EXPECT_TRUE (processor.getAudioFile().isFileLoaded());
        EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD));
        EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 4);

        app.shutdown();
    }
    ASSERT_TRUE (settingsFile.existsAsFile());

    // The next start, from the settings file on disk.
    LoudnessStandaloneFilterApp next;
    ASSERT_EQ (next.createMainWindow (noArguments), "");
    ASSERT_NE (processorOf (next), nullptr);
    auto& processor = *processorOf (next);
    auto& engine = processor.getLoudness();
    EXPECT_TRUE (processor.getAudioFile().isFileClosed());
    EXPECT_FALSE (engine.getBool (PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD));
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), userRasterType);
    EXPECT_NEAR (engine.getFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH), userDither, 1.0e-4);
    EXPECT_EQ (processor.getProgramName (processor.getCurrentProgram()), juce::String (chosenPreset));
    next.shutdown();
}
