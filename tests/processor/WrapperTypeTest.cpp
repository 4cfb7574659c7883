// Which plug-in format the framework wraps the processor in.
#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "zyv_common/processor/PluginAudioProcessor.h"

#include <gtest/gtest.h>

// Builds one processor per wrapper type the table lists and checks the answer of isVstWrapper for
// each.
TEST (PluginAudioProcessor, IsVstWrapperOnlyForVstAndVst3)
{
    using P = juce::AudioProcessor;
    const struct
    {
        P::WrapperType type;
        bool vst;
    } cases[] = {
        { P::wrapperType_Undefined, false }, { P::wrapperType_VST, true },     { P::wrapperType_VST3, true },
        { P::wrapperType_AudioUnit, false }, { P::wrapperType_AudioUnitv3, false }, { P::wrapperType_AAX, false },
        { P::wrapperType_Standalone, false }, { P::wrapperType_Unity, false },  { P::wrapperType_LV2, false },
    };

    for (const auto& c : cases)
    {
        // JUCE hands this type to the next processor built, so it must be set before the
        // constructor runs.
        P::setTypeOfNextNewPlugin (c.type);
        PluginAudioProcessor processor (LoudnessParamCatalogue::get());
        ASSERT_EQ (processor.wrapperType, c.type);
        EXPECT_EQ (isVstWrapper (&processor), c.vst) << static_cast<int> (c.type);
    }
    // The setting outlasts the loop; without this, a processor built later would take the last
    // case's LV2.
    P::setTypeOfNextNewPlugin (P::wrapperType_Undefined);
    EXPECT_FALSE (isVstWrapper (nullptr));
}
