/*
 * Checks that the parameters, the three A/B slots and the active slot of a LoudnessAudioProcessor
 * survive being saved and restored, and that transient parameters don't. One processor is filled
 * slot by slot and serialised to memory and to a temporary file, and each saved state is loaded
 * into a fresh processor, so nothing can pass on leftover values. The later sections keep changing
 * that first processor and store into its slot 0 again, so they must come after the slot
 * comparisons. They run only where the processor exposes the parameters concerned.
 */
#include "zyv_loudness/LoudnessTest/LoudnessTest.h"

#include "zyv_common/app/PluginStateFiles.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>

namespace
{
// Slot indices start at 0, so this is the last of the three slots that the loops below fill.
constexpr int SLOT_C = 2;

// Asks for one float, one int and one bool parameter, the same three kinds of value that a
// ProbeValues entry holds. It is called for each processor that takes part in the slot comparison,
// before its state is loaded.
bool hasProbeHostParameters (const LoudnessAudioProcessor& processor)
{
    return processor.hasFloatParameter (PLUGIN_PARAM_FLOAT_PANEL_PARAM_1) && processor.hasIntParameter (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE)
        && processor.hasBoolParameter (PLUGIN_PARAM_BOOL_BAR_MODE);
}

// Removes an attribute from an element and, depth first, from every element below it.
void removeAttributeEverywhere (juce::XmlElement& element, const juce::Identifier& name)
{
    element.removeAttribute (name);

    for (auto* child : element.getChildIterator())
        removeAttributeEverywhere (*child, name);
}
} // namespace

void LoudnessTest::runAudioProcessorStateTest()
{
    // Main input under the sidechain modes.
    {
        LoudnessAudioProcessor sweepProcessor ("ZYVTest");
        // Read before the first setInt, so the baseline is the count under the mode the processor
        // was constructed with. The five modes are then set on this same processor one after
        // another.
        const auto mainInputChannelCount = sweepProcessor.getMainInputChannels();
        PLUGIN_EXPECT_CONDITION (mainInputChannelCount == 2);

        for (int sidechainMode = 1; sidechainMode <= 5; ++sidechainMode)
        {
            sweepProcessor.getLoudness().setInt (PLUGIN_PARAM_INT_SIDECHAIN_MODE_V2, sidechainMode, false);
            const auto inputChannelCount = sweepProcessor.getMainInputChannels();

            if (inputChannelCount != mainInputChannelCount)
            {
                // The message is built by hand, and only on failure, because the plain condition
                // text wouldn't say which of the five modes changed the count.
                std::ostringstream message;
                message << "inputChannelCount == mainInputChannelCount" << " (sidechainMode: " << LoudnessParams::getSidechainModeName (sidechainMode)
                        << ", inputChannelCount: " << inputChannelCount << ", mainInputChannelCount: " << mainInputChannelCount << ")";
                expectCondition (false, message.str(), getTestSourcePath (__FILE__), __LINE__, __func__);
            }
        }
    }

    // A/B slots through a state in memory.
    LoudnessAudioProcessor processor ("ZYVTest");
    // Points into processor, so later setFloat and setInt calls through it act on the same object
    // that storeSlot and recallABSlot use.
    auto* currentLoudness = &processor.getLoudness();
    const auto hasProbeParams = hasProbeHostParameters (processor);
    PLUGIN_EXPECT_CONDITION (hasProbeParams);

    const auto hasMeterParameter = processor.hasFloatParameter (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION);
    const auto hasOutputParameters = processor.hasFloatParameter (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE)
                                  && processor.hasIntParameter (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE);

    // For each slot, both overwrite sets differ from the written set in all three values. Slot 0
    // is written as 0.15, 1, false and overwritten with 0.91, 4, true, so a recall that restored
    // only part of the slot leaves at least one wrong value for checkProbeParameters to find.
    const std::array<ProbeValues, 3> written { { { 0.15f, 1, false }, { 0.25f, 2, true }, { 0.75f, 3, false } } };
    const std::array<ProbeValues, 3> reloadedOverwrite { { { 0.91f, 4, true }, { 0.92f, 0, false }, { 0.93f, 1, true } } };
    const std::array<ProbeValues, 3> fileReloadedOverwrite { { { 0.61f, 4, true }, { 0.62f, 0, false }, { 0.63f, 1, true } } };
    std::array<ProbeValues, 3> expected {};

    for (int slot = 0; slot < 3; ++slot)
    {
        // The later comparisons use what setProbeParameters returns, not the written values
        // themselves. The live parameters must be set before storeSlot, which is handed the live
        // loudness object.
        expected[static_cast<std::size_t> (slot)] = setProbeParameters (processor, written[static_cast<std::size_t> (slot)]);
        processor.getABSlots().storeSlot (slot, processor.getLoudness(), processor);
    }

    processor.getABSlots().activeSlot = SLOT_C;

    // Taken once and used twice: loaded into reloadedProcessor, and compared byte for byte with
    // the file's content. The processor must not change between this call and
    // saveProcessorStateFile, or that comparison fails.
    juce::MemoryBlock persistedState;
    processor.getStateInformation (persistedState);

    // Each reload: overwrite the probes, recall the slot, find the stored values.
    const auto recallEverySlot = [&expected] (LoudnessAudioProcessor& reloaded, const std::array<ProbeValues, 3>& overwrite)
    {
        for (int slot = 0; slot < 3; ++slot)
        {
            setProbeParameters (reloaded, overwrite[static_cast<std::size_t> (slot)]);
            reloaded.recallABSlot (slot);
            checkProbeParameters (reloaded, expected[static_cast<std::size_t> (slot)]);
        }
    };

    LoudnessAudioProcessor reloadedProcessor ("ZYVTest");
    const auto hasReloadedProbeParams = hasProbeHostParameters (reloadedProcessor);
    PLUGIN_EXPECT_CONDITION (hasReloadedProbeParams);
    reloadedProcessor.setStateInformation (persistedState.getData(), static_cast<int> (persistedState.getSize()));
    // Has to come before the recalls. The last of them is slot 2, the same index as SLOT_C, so a
    // check made afterwards would say less about what the state itself restored.
    PLUGIN_EXPECT_CONDITION_TEXT (reloadedProcessor.getABSlots().activeSlot == SLOT_C, "reloadedProcessor.getActiveState() == SLOT_C");
    recallEverySlot (reloadedProcessor, reloadedOverwrite);

    // A/B slots through a state file.
    const auto presetFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("zyv-audioprocessor-state-" + juce::Uuid().toString(), ".preset", false);
    PLUGIN_EXPECT_CONDITION_TEXT (saveProcessorStateFile (processor, presetFile).wasOk(),
                                  "PluginStateFile::saveProcessorState(processor, presetFile).wasOk()");

    juce::MemoryBlock filePersistedState;
    const auto readPresetResult = readStateFile (presetFile, filePersistedState);
    PLUGIN_EXPECT_CONDITION (readPresetResult.wasOk());
    PLUGIN_EXPECT_CONDITION (filePersistedState == persistedState);

    LoudnessAudioProcessor fileReloadedProcessor ("ZYVTest");
    const auto hasFileReloadedProbeParams = hasProbeHostParameters (fileReloadedProcessor);
    PLUGIN_EXPECT_CONDITION (hasFileReloadedProbeParams);
    PLUGIN_EXPECT_CONDITION_TEXT (loadProcessorStateFile (fileReloadedProcessor, presetFile).wasOk(),
                                  "PluginStateFile::loadProcessorState(fileReloadedProcessor, presetFile).wasOk()");
    PLUGIN_EXPECT_CONDITION_TEXT (fileReloadedProcessor.getABSlots().activeSlot == SLOT_C, "fileReloadedProcessor.getActiveState() == SLOT_C");
    recallEverySlot (fileReloadedProcessor, fileReloadedOverwrite);
    presetFile.deleteFile();

    // The gain-reduction meter: neither kept in a slot nor restored from a state.
    constexpr auto transientMeterFloatParam = PLUGIN_PARAM_FLOAT_GAIN_REDUCTION;

    if (hasMeterParameter)
    {
        const auto& transientMeterParameter = *processor.getFloatParameter (transientMeterFloatParam);
        PLUGIN_EXPECT_CONDITION (!transientMeterParameter.isAutomatable());
        PLUGIN_EXPECT_CONDITION (PluginAudioParameterState::isMeterCategory(transientMeterParameter.getCategory()));
        PLUGIN_EXPECT_CONDITION (currentLoudness->isTransientParamFloat(transientMeterFloatParam));

        // 12 is live when the slot is stored and -9 when it is recalled. Reading -9 afterwards
        // shows that the recall left the meter alone; a meter kept in the slot would have jumped
        // back to 12.
        currentLoudness->setFloat (transientMeterFloatParam, false, nullptr, 12.0f);
        processor.getABSlots().storeSlot (0, processor.getLoudness(), processor);
        currentLoudness->setFloat (transientMeterFloatParam, false, nullptr, -9.0f);
        processor.recallABSlot (0);
        PLUGIN_EXPECT_CONDITION (std::abs(currentLoudness->getFloat(transientMeterFloatParam) - (-9.0f)) < LOUDNESS_INC);

        juce::MemoryBlock state;
        // The live meter still stands at -9 here, so the value near 0 in the fresh processor shows
        // that the -9 didn't travel with the state.
        processor.getStateInformation (state);
        LoudnessAudioProcessor transientReloadedProcessor ("ZYVTest");
        PLUGIN_EXPECT_CONDITION (transientReloadedProcessor.hasFloatParameter(transientMeterFloatParam));
        transientReloadedProcessor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        PLUGIN_EXPECT_CONDITION_TEXT (std::abs (transientReloadedProcessor.getLoudness().getFloat (transientMeterFloatParam)) < LOUDNESS_INC,
                                      "std::abs(transientReloadedProcessor.getLoudness()->getFloat(transientMeterFloatParam)) < LOUDNESS_INC");
    }

    // The gain-change output: its mode is kept, its value never.
    constexpr auto transientOutputFloatParam = PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE;
    constexpr auto transientOutputModeIntParam = PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE;

    if (hasOutputParameters)
    {
        const auto& transientOutputParameter = *processor.getFloatParameter (transientOutputFloatParam);
        PLUGIN_EXPECT_CONDITION (transientOutputParameter.isAutomatable());
        PLUGIN_EXPECT_CONDITION (!PluginAudioParameterState::isMeterCategory(transientOutputParameter.getCategory()));
        PLUGIN_EXPECT_CONDITION (currentLoudness->isTransientParamFloat(transientOutputFloatParam));

        // Unlike the meter, this value doesn't stay put on a recall. It is 12 when stored and -9
        // just before the recall, and must read about 0 afterwards, so neither number survives.
        // The mode is written as 0 in between, and the recall has to bring back the stored one.
        currentLoudness->setInt (transientOutputModeIntParam, GAIN_CHANGE_WRITE_MODE_COMPATIBILITY, false);
        currentLoudness->setFloat (transientOutputFloatParam, false, nullptr, 12.0f);
        processor.getABSlots().storeSlot (0, processor.getLoudness(), processor);
        currentLoudness->setFloat (transientOutputFloatParam, false, nullptr, -9.0f);
        currentLoudness->setInt (transientOutputModeIntParam, 0, false);
        processor.recallABSlot (0);
        PLUGIN_EXPECT_CONDITION (std::abs(currentLoudness->getFloat(transientOutputFloatParam)) < LOUDNESS_INC);
        PLUGIN_EXPECT_CONDITION (currentLoudness->getInt(transientOutputModeIntParam) == GAIN_CHANGE_WRITE_MODE_COMPATIBILITY);

        juce::MemoryBlock state;
        processor.getStateInformation (state);
        LoudnessAudioProcessor transientReloadedProcessor ("ZYVTest");
        PLUGIN_EXPECT_CONDITION (transientReloadedProcessor.hasFloatParameter(transientOutputFloatParam));
        PLUGIN_EXPECT_CONDITION (transientReloadedProcessor.hasIntParameter(transientOutputModeIntParam));
        transientReloadedProcessor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        PLUGIN_EXPECT_CONDITION_TEXT (std::abs (transientReloadedProcessor.getLoudness().getFloat (transientOutputFloatParam)) < LOUDNESS_INC,
                                      "std::abs(transientReloadedProcessor.getLoudness()->getFloat(transientOutputFloatParam)) < LOUDNESS_INC");
        PLUGIN_EXPECT_CONDITION_TEXT (transientReloadedProcessor.getLoudness().getInt (transientOutputModeIntParam) == GAIN_CHANGE_WRITE_MODE_COMPATIBILITY,
                                      "transientReloadedProcessor.getLoudness()->getInt(transientOutputModeIntParam) == GAIN_CHANGE_WRITE_MODE_COMPATIBILITY");
    }

    // "showCompanion": saved and restored; a state without it loads with it off.
    if (processor.hasBoolParameter (PLUGIN_PARAM_BOOL_SHOW_COMPANION))
    {
        // The parameter's id doubles as the name of its XML attribute, which is what lets the last
        // step below strip it from a saved state.
        const juce::Identifier attributeName (LoudnessParams::getParamBoolId (PLUGIN_PARAM_BOOL_SHOW_COMPANION));

        const auto callGetStateInformation = [&processor]
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);
            return block;
        };

        // Returns the flag by value, because the processor it was read from is destroyed when the
        // lambda ends.
        const auto reloadShowCompanion = [] (const juce::MemoryBlock& state)
        {
            LoudnessAudioProcessor reloaded ("ZYVTest");
            reloaded.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            return reloaded.getLoudness().getShowCompanion();
        };

        // A fresh processor starts with the companion on, which is not what a state lacking the
        // attribute gives. Changing this default therefore doesn't change how such states load.
        PLUGIN_EXPECT_CONDITION_TEXT (LoudnessAudioProcessor ("ZYVTest").getLoudness().getShowCompanion(),
                                      std::string ("LoudnessAudioProcessor(") + '"' + "ZYVTest" + '"' + ").getLoudness()->getShowCompanion()");

        // Both values are needed. Off has to override the fresh processor's on, while on has to be
        // present in the state, since a missing attribute would load as off.
        currentLoudness->setShowCompanion (true);
        PLUGIN_EXPECT_CONDITION (reloadShowCompanion(callGetStateInformation()));
        currentLoudness->setShowCompanion (false);
        PLUGIN_EXPECT_CONDITION (!reloadShowCompanion(callGetStateInformation()));

        // Switched on again before saving, so the off result at the end can come only from the
        // removed attribute and not from a saved false.
        currentLoudness->setShowCompanion (true);
        const auto state = callGetStateInformation();
        // getXmlFromBinary gives null when the block doesn't hold its XML format, so the pointer
        // is checked before the tree is edited.
        const std::unique_ptr<juce::XmlElement> legacyXml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
        PLUGIN_EXPECT_CONDITION (legacyXml != nullptr);

        removeAttributeEverywhere (*legacyXml, attributeName);
        juce::MemoryBlock legacyState;
        juce::AudioProcessor::copyXmlToBinary (*legacyXml, legacyState);
        PLUGIN_EXPECT_CONDITION (!reloadShowCompanion(legacyState));
    }
}
