/*
 * Draws a level column, a hold bar, a ceiling line and a gain strip from one set of dB readings.
 * Readings wait in a locked pending copy until refresh moves them into the shown copy, the one
 * that paint uses. The shown copy has no lock, so refresh and paint must run on the same thread. A
 * click clears the hold in the engine's history, not in the meter's own copy.
 */
#include "zyv_loudness/editor/PeakGRMeter.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include <cmath>

namespace
{
// The equality test is needed because subtracting equal infinities gives NaN, which fails the
// threshold. A NaN reading therefore counts as moved.
bool unchanged (float shownValue, float newValue) noexcept
{
    // Infinities compare equal to themselves; a finite/non-finite switch counts as a move.
    return shownValue == newValue || std::abs (shownValue - newValue) < 0.01f;
}

juce::Colour withBrightness (juce::Colour colour, float brightness)
{
    return juce::Colour (colour.getHue(), colour.getSaturation(), brightness, colour.getFloatAlpha());
}

// Shrinks each channel's distance to 255 by the factor 1.2: 135 is 120 away, which becomes 100,
// giving 155.
juce::Colour brighter (juce::Colour colour)
{
    const auto lift = [] (juce::uint8 c) { return static_cast<juce::uint8> (juce::roundToInt (255.0f - (255.0f - c) / 1.2f)); };
    return juce::Colour (lift (colour.getRed()), lift (colour.getGreen()), lift (colour.getBlue()), colour.getAlpha());
}
} // namespace

PeakGRMeter::PeakGRMeter (LoudnessInterfaceManager* registryToUse)
    : LoudnessInterfaceObserver ("PeakGRMeter"), registry (registryToUse)
{
    if (registry != nullptr)
        registry->attachObserver (this);

    setOpaque (true);
    setInterceptsMouseClicks (true, false);
    setComponentID ("PeakGRMeter");
    setTooltip (getHelpText());
}

PeakGRMeter::~PeakGRMeter()
{
    // The registry is used again here through a plain pointer, so it must outlive the meter.
    if (registry != nullptr)
        registry->detachObserver (this);
}

juce::String PeakGRMeter::getHelpText()
{
    return "Peak / gain reduction meter\n"
           "Main LEDs: output peak\n"
           "Red hold: peak hold (click to reset)\n"
           "Yellow strip: non-limiter gain delta\n"
           "Orange segment: gain reduction caused by the built-in limiter\n"
           "Bright output line when shown: limiter ceiling";
}

void PeakGRMeter::setReadings (const Readings& readings)
{
    const std::lock_guard<std::mutex> guard (dataLock);
    // A newer set replaces one that refresh has not taken yet; nothing is queued or merged.
    pending = readings;
    pendingFlag = true;
}

void PeakGRMeter::readFromEngine()
{
    auto* engine = getInterfaces().engine;
    if (engine == nullptr)
        return;

    // Gathered into a local first, so dataLock is not held during the calls into the engine.
    Readings readings;
    readings.peakDb = engine->getOutputPeakDb();
    readings.peakHoldDb = engine->getOutputPeakHoldDb();
    readings.ceilingDb = engine->getLimiterCeilingDb();
    readings.gainDeltaDb = engine->getFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION);
    readings.limiterReductionDb = engine->getDisplayReductionDb();
    setReadings (readings);
}

void PeakGRMeter::refresh()
{
    Readings next;
    {
        const std::lock_guard<std::mutex> guard (dataLock);
        if (! pendingFlag)
            return;
        pendingFlag = false;
        next = pending;
    }

    // Only a hold above 0 dB survives: 0.3 stays, -0.5 becomes minus infinity and hides the red
    // bar. The negated test also catches NaN.
    if (! (next.peakHoldDb > 0.0f))
        next.peakHoldDb = -std::numeric_limits<float>::infinity();

    // Compared with the values last drawn, so slow drift adds up: steps of 0.004 dB cause a
    // repaint at the third.
    if (unchanged (shown.peakDb, next.peakDb) && unchanged (shown.peakHoldDb, next.peakHoldDb)
        && unchanged (shown.ceilingDb, next.ceilingDb) && unchanged (shown.gainDeltaDb, next.gainDeltaDb)
        && unchanged (shown.limiterReductionDb, next.limiterReductionDb))
        return;

    shown = next;
    repaint();
}

void PeakGRMeter::mouseDown (const juce::MouseEvent&)
{
    auto* engine = getInterfaces().engine;
    if (engine == nullptr)
        return;

    // The red bar goes once a later refresh delivers a hold that is no longer above 0 dB.
    PluginLocked<LoudnessHistory>::Access history (engine->getHistory());
    auto& peaks = history->outputPeakMax;
    peaks.clear();
    for (int channel = 0; channel < peaks.getNumChannels(); ++channel)
        peaks.clearHeld (channel);
    repaint();
}

void PeakGRMeter::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const int y = 0;

    juce::Colour source (juce::Colours::grey), normal (juce::Colours::darkgrey), output (juce::Colours::white);
    if (auto* manager = getInterfaces().lookAndFeelManager)
    {
        source = manager->getColour (0);
        normal = manager->getColour (1);
        output = manager->getColour (3);
    }

    // The largest channel is the source colour's HSB brightness; giving it to the warning colours
    // lets them dim with the theme.
    const float b = static_cast<float> (std::max ({ source.getRed(), source.getGreen(), source.getBlue() })) / 255.0f;
    const auto orange = withBrightness (juce::Colours::orange, b);
    const auto red = withBrightness (juce::Colours::red, b);
    const auto yellow = withBrightness (juce::Colours::yellow, b);
    const auto unlit = normal.interpolatedWith (output, 0.5f);

    g.fillAll (normal);
    g.setColour (output.interpolatedWith (normal, 0.9f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 2.0f);

    if (std::isfinite (shown.peakHoldDb))
    {
        g.setColour (red);
        g.fillRect (4, y + 2, w - 8, 6);
    }

    // The top 12 px hold the red bar. Segments repeat every 4 px over a 40 dB scale, so a height
    // of 172 gives a 160 px column with 40 segments of 1 dB.
    const int columnHeight = h - 12;
    const int numSegments = columnHeight / 4;
    const float dbPerSegment = numSegments > 0 ? 40.0f / static_cast<float> (numSegments) : 40.0f;

    // Below 16 px there is no whole segment to draw.
    if (columnHeight > 3 && numSegments > 0)
    {
        for (int i = 0; i < numSegments; ++i)
        {
            // Segment 0 stands for 0 dB and levels fall downwards. At 1 dB per segment a peak of
            // -10 lights segments 10 to 39.
            const float segmentDb = -static_cast<float> (i) * dbPerSegment;
            const bool lit = shown.peakDb >= segmentDb; // false for NaN
            g.setColour (! lit ? unlit : (segmentDb >= -6.0f ? orange : source));
            g.fillRect (4, y + 12 + 4 * i, w - 8, 2);
        }

        if (std::isfinite (shown.ceilingDb) && shown.ceilingDb > -40.0f)
        {
            const float top = static_cast<float> (y + 12);
            // Same scale as the segments: at 1 dB each, a ceiling of -6 lies 24 px below the
            // column's top. The range above it is shaded; a ceiling of 0 dB or more has nothing to
            // shade.
            const float lineY = top - shown.ceilingDb * (4.0f / dbPerSegment);
            if (lineY > top)
            {
                g.setColour (juce::Colours::black.withAlpha (0.4f));
                g.fillRect (4.0f, top, static_cast<float> (w - 8), lineY - top);
            }
            g.setColour (brighter (output));
            g.drawLine (4.0f, lineY, static_cast<float> (w - 4), lineY, 2.0f);
        }
    }

    // NaN is replaced first because jlimit would let it through to the integer conversion below.
    const float limiter = juce::jlimit (0.0f, 40.0f, std::isnan (shown.limiterReductionDb) ? 0.0f : shown.limiterReductionDb);
    // Adding the limiter's share back leaves the other gain change: -9 dB in total with 6 dB of
    // limiting gives -3. On a 160 px column that draws 24 px of orange and 12 px of yellow.
    const float rawDelta = shown.gainDeltaDb + limiter;
    const float delta = std::isnan (rawDelta) ? 0.0f : juce::jlimit (-40.0f, 40.0f, rawDelta);
    const int orangeLength = static_cast<int> (limiter / 40.0f * static_cast<float> (columnHeight));

    if (delta > 0.0f)
    {
        const int length = static_cast<int> (delta / 40.0f * static_cast<float> (columnHeight));
        g.setColour (yellow);
        // A boost grows upwards from the bottom, while limiting and cuts grow downwards from the
        // top.
        g.fillRect (w - 2, y + h - 4 - length, 2, length);
    }
    if (orangeLength > 0)
    {
        g.setColour (orange);
        g.fillRect (w - 2, y + 2, 2, orangeLength);
    }
    if (delta < 0.0f)
    {
        // The cut starts where the orange ends and is shortened to fit: with 30 dB of limiting and
        // a 20 dB cut on 160 px, orange takes 120 and yellow gets 40 instead of 80.
        const int length = std::min (static_cast<int> (-delta / 40.0f * static_cast<float> (columnHeight)), columnHeight - orangeLength);
        g.setColour (yellow);
        g.fillRect (w - 2, y + 2 + orangeLength, 2, length);
    }
}
