// Colour parameters change on host and audio threads while the message thread
// paints with the palettes. Meant to run under ThreadSanitizer as well: the
// writers only store atomics, the palettes change on the message thread.
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (LookAndFeelColourRace, ParameterWritersOnOtherThreadsNeverTouchThePalettes)
{
    LoudnessParams params;
    PluginLookAndFeelManager manager;
    manager.loadColoursFromParameters (params);
    auto* lookAndFeel = manager.getLookAndFeel (1);

    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel (lookAndFeel);
    slider.setBounds (0, 0, 120, 30);
    juce::Label label ({}, "Label");
    label.setLookAndFeel (lookAndFeel);
    label.setBounds (0, 0, 120, 30);

    std::atomic<bool> stop { false };
    std::atomic<int> renderReads { 0 };
    auto writer = [&] (int seed)
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            const int index = PLUGIN_PARAM_FLOAT_SOURCE_R + (i + seed) % 12;
            params.setFloat (index, true, nullptr, static_cast<float> ((i * 37 + seed) % 256));
            manager.floatParameterChanged (params, index);
            manager.boolParameterChanged (params, PLUGIN_PARAM_BOOL_PREFER_DARK, (i / 7) % 2 == 0);
        }
    };
    // The OpenGL renderer reads the published colours.
    auto renderer = [&]
    {
        while (! stop.load())
        {
            if (manager.getColour (2).getARGB() != 0 || manager.getBackgroundColour().getARGB() != 0)
                ++renderReads;
        }
    };

    std::thread host (writer, 1), audio (writer, 5), render (renderer);

    const auto until = juce::Time::getMillisecondCounter() + 400;
    int paints = 0;
    while (juce::Time::getMillisecondCounter() < until)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        manager.applyPendingColours();
        slider.createComponentSnapshot (slider.getLocalBounds());
        label.createComponentSnapshot (label.getLocalBounds());
        ++paints;
    }

    stop = true;
    host.join();
    audio.join();
    render.join();

    manager.applyPendingColours();
    EXPECT_GT (paints, 0);
    EXPECT_GT (renderReads.load(), 0);

    // After the writers stop, the palette settles on what the parameters say.
    manager.loadColoursFromParameters (params);
    const auto expected = PluginLookAndFeelManager::deriveColours (
        { manager.getThemeColour (0), manager.getThemeColour (1), manager.getThemeColour (2), manager.getThemeColour (3) }, params.getDarkMode());
    EXPECT_EQ (manager.getColour (1), expected[1]);
    EXPECT_EQ (lookAndFeel->variantColour, expected[1]);

    slider.setLookAndFeel (nullptr);
    label.setLookAndFeel (nullptr);
}
