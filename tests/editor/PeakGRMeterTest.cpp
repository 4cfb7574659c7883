// The peak and gain-reduction meter, rendered: LED segments, hold strip,
// ceiling line, edge strips and the 0.01 dB repaint threshold.
#include "zyv_loudness/editor/PeakGRMeter.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
constexpr float minusInf = -std::numeric_limits<float>::infinity();

bool haveDisplay()
{
    return std::getenv ("DISPLAY") != nullptr;
}

/** Counts paints so that a refresh without repaint can be told apart. */
struct CountingMeter : PeakGRMeter
{
    using PeakGRMeter::PeakGRMeter;
    int paints = 0;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        PeakGRMeter::paint (g);
    }
};

struct Fixture
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    LoudnessInterfaceManager registry { &processor.getLoudness(), &processor, nullptr, nullptr };
    CountingMeter meter { &registry };

    Fixture (int width = 20, int height = 172)
    {
        // A bright source colour, so that the derived orange, red and yellow differ from black.
        registry.getInterfaces().lookAndFeelManager->setThemeColours (
            { juce::Colour (0xff3070c0), juce::Colour (0xffc8c8c8), juce::Colour (0xff40a040), juce::Colour (0xff202020) }, false);
        meter.setSize (width, height);
    }

    juce::Colour colour (int variant) const { return registry.getInterfaces().lookAndFeelManager->getColour (variant); }

    juce::Image show (PeakGRMeter::Readings readings)
    {
        meter.setReadings (readings);
        meter.refresh();
        return snapshot();
    }

    juce::Image snapshot()
    {
        auto image = meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
        return image.convertedToFormat (juce::Image::ARGB);
    }
};

juce::Colour withBrightness (juce::Colour colour, float brightness)
{
    return juce::Colour (colour.getHue(), colour.getSaturation(), brightness, colour.getFloatAlpha());
}

void expectNear (juce::Colour actual, juce::Colour expected, const juce::String& what)
{
    const auto near = [] (int a, int b) { return std::abs (a - b) <= 2; };
    EXPECT_TRUE (near (actual.getRed(), expected.getRed()) && near (actual.getGreen(), expected.getGreen())
                 && near (actual.getBlue(), expected.getBlue()))
        << what << ": " << actual.toDisplayString (false) << " vs " << expected.toDisplayString (false);
}

void save (const juce::Image& image, const char* name)
{
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}
} // namespace

TEST (GuiMeters, PeakColumnCeilingAndHold)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    Fixture f;
    const auto source = f.colour (0), normal = f.colour (1), output = f.colour (3);
    const float b = static_cast<float> (std::max ({ source.getRed(), source.getGreen(), source.getBlue() })) / 255.0f;
    const auto orange = withBrightness (juce::Colours::orange, b);
    const auto red = withBrightness (juce::Colours::red, b);
    const auto unlit = normal.interpolatedWith (output, 0.5f);

    // A fresh meter: everything unlit, no hold, no ceiling, no edge strip.
    auto fresh = f.snapshot();
    for (int i = 0; i < 40; ++i)
        expectNear (fresh.getPixelAt (10, 12 + 4 * i), unlit, "fresh segment " + juce::String (i));
    EXPECT_NE (fresh.getPixelAt (10, 4).getARGB(), red.getARGB());

    auto image = f.show ({ -3.0f, 0.0f, -1.0f, 0.0f, 0.0f });
    save (image, "zyv-peak-meter.png");
    // Segment rows 1 px below each segment top keep clear of the ceiling line at y 16.
    for (int i = 0; i < 40; ++i)
    {
        if (i == 1)
            continue; // covered by the ceiling line
        const auto expected = i <= 2 ? unlit : (i <= 6 ? orange : source);
        auto pixel = image.getPixelAt (10, 12 + 4 * i + 1);
        if (i == 0)
            pixel = image.getPixelAt (10, 12); // shaded, checked below
        if (i != 0)
            expectNear (pixel, expected, "segment " + juce::String (i));
    }
    // Ceiling -1 dB on a 1 dB scale: line at y 16, the 4 px above shaded black 40 %.
    const auto line = juce::Colour (static_cast<juce::uint8> (255 - (255 - output.getRed()) / 1.2f),
                                    static_cast<juce::uint8> (255 - (255 - output.getGreen()) / 1.2f),
                                    static_cast<juce::uint8> (255 - (255 - output.getBlue()) / 1.2f));
    expectNear (image.getPixelAt (10, 15), line, "ceiling line");
    expectNear (image.getPixelAt (10, 16), line, "ceiling line");
    expectNear (image.getPixelAt (10, 12), unlit.interpolatedWith (juce::Colours::black, 0.4f), "shaded top segment");
    // Hold 0 dB: no red strip.
    EXPECT_GT (std::abs (image.getPixelAt (10, 4).getRed() - red.getRed()) + std::abs (image.getPixelAt (10, 4).getGreen() - red.getGreen()), 6);

    // Hold 0.1 dB: red until a click resets it (the engine's empty hold then comes through).
    image = f.show ({ -3.0f, 0.1f, -1.0f, 0.0f, 0.0f });
    expectNear (image.getPixelAt (10, 4), red, "hold strip");
    expectNear (image.getPixelAt (4, 7), red, "hold strip corner");
    f.meter.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                         &f.meter, &f.meter, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false));
    f.meter.readFromEngine();
    f.meter.refresh();
    EXPECT_FALSE (std::isfinite (f.meter.getShownReadings().peakHoldDb));
    image = f.snapshot();
    EXPECT_NE (image.getPixelAt (10, 4).getARGB(), red.getARGB());
}

TEST (GuiMeters, EdgeStripsAndShortMeters)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    Fixture f;
    const auto source = f.colour (0);
    const float b = static_cast<float> (std::max ({ source.getRed(), source.getGreen(), source.getBlue() })) / 255.0f;
    const auto orange = withBrightness (juce::Colours::orange, b);
    const auto yellow = withBrightness (juce::Colours::yellow, b);

    struct Case
    {
        const char* name;
        float gainDelta, limiter;
        juce::Colour top, bottom; // at y 2 and y 2 + 159
    };
    const Case cases[] = {
        { "limiter 50 dB fills the column orange", 0.0f, 50.0f, orange, orange },
        { "gain delta -50 fills it yellow", -50.0f, 0.0f, yellow, yellow },
    };
    for (const auto& c : cases)
    {
        auto image = f.show ({ minusInf, minusInf, minusInf, c.gainDelta, c.limiter });
        expectNear (image.getPixelAt (19, 2), c.top, c.name);
        expectNear (image.getPixelAt (19, 2 + 159), c.bottom, c.name);
    }

    // Limiter 10 dB inside a -20 dB change: 40 px orange, then 40 px yellow.
    auto image = f.show ({ minusInf, minusInf, minusInf, -20.0f, 10.0f });
    expectNear (image.getPixelAt (18, 41), orange, "orange end");
    expectNear (image.getPixelAt (18, 42), yellow, "yellow start");
    expectNear (image.getPixelAt (18, 81), yellow, "yellow end");
    EXPECT_NE (image.getPixelAt (18, 82).getARGB(), yellow.getARGB());

    // Boost grows up from 4 px above the bottom.
    image = f.show ({ minusInf, minusInf, minusInf, 10.0f, 0.0f });
    expectNear (image.getPixelAt (19, 172 - 5), yellow, "boost bottom");
    expectNear (image.getPixelAt (19, 172 - 4 - 40), yellow, "boost top");
    EXPECT_NE (image.getPixelAt (19, 172 - 5 - 40).getARGB(), yellow.getARGB());

    // A meter lower than 16 px draws no segments even at full scale.
    Fixture low (20, 15);
    const auto lowImage = low.show ({ 0.0f, minusInf, minusInf, 0.0f, 0.0f });
    for (int y = 12; y < 15; ++y)
        EXPECT_NE (lowImage.getPixelAt (10, y).getARGB(), orange.getARGB()) << y;
}

TEST (GuiMeters, SmallMovesCauseNoPaint)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no display";

    Fixture f;
    juce::Component parent;
    parent.setSize (20, 172);
    parent.addAndMakeVisible (f.meter);
    parent.addToDesktop (0);
    parent.setVisible (true);
    const auto pump = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (60); };

    f.meter.setReadings ({ -3.0f, minusInf, -1.0f, -2.0f, 1.0f });
    f.meter.refresh();
    // Let the window's first exposures settle: on a loaded display they arrive late.
    for (int quiet = 0, tries = 0; quiet < 3 && tries < 40; ++tries)
    {
        const int before = f.meter.paints;
        pump();
        quiet = f.meter.paints == before ? quiet + 1 : 0;
    }
    const int after = f.meter.paints;

    // Every reading moves by under 0.01 dB: no repaint, shown values stay.
    f.meter.setReadings ({ -3.009f, minusInf, -1.005f, -2.0099f, 1.009f });
    f.meter.refresh();
    f.meter.refresh(); // nothing pending
    pump();
    EXPECT_EQ (f.meter.paints, after);
    EXPECT_FLOAT_EQ (f.meter.getShownReadings().peakDb, -3.0f);

    // One reading moving by 0.01 dB repaints.
    f.meter.setReadings ({ -3.02f, minusInf, -1.0f, -2.0f, 1.0f });
    f.meter.refresh();
    // The paint itself can arrive late on a loaded display.
    for (int tries = 0; f.meter.paints == after && tries < 40; ++tries)
        pump();
    EXPECT_GT (f.meter.paints, after);
    EXPECT_FLOAT_EQ (f.meter.getShownReadings().peakDb, -3.02f);
    parent.removeFromDesktop();
}

TEST (GuiMeters, RegistryHandsTheEngineAndDetachesOnDestruction)
{
    LoudnessAudioProcessor processor { "ZYVTest" };
    LoudnessInterfaceManager registry { &processor.getLoudness(), &processor, nullptr, nullptr };
    {
        PeakGRMeter meter { &registry };
        EXPECT_EQ (meter.getInterfaces().engine, &processor.getLoudness());
        EXPECT_EQ (registry.getNumObservers(), 1);
        EXPECT_EQ (meter.getComponentID(), "PeakGRMeter");
        EXPECT_TRUE (meter.getTooltip().startsWith ("Peak / gain reduction meter\nMain LEDs"));
    }
    EXPECT_EQ (registry.getNumObservers(), 0);

    // Without an engine a click does nothing and the hold stays.
    PeakGRMeter lonely { nullptr };
    lonely.setReadings ({ -1.0f, 0.5f, minusInf, 0.0f, 0.0f });
    lonely.refresh();
    lonely.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                        &lonely, &lonely, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false));
    EXPECT_FLOAT_EQ (lonely.getShownReadings().peakHoldDb, 0.5f);
}
