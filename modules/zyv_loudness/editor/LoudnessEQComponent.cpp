/*
 * Edits an equaliser through draggable handles on a graph and two rows of chips. Items share one
 * numbering: 0 and 9 are the HP and LP utilities, 1 to 8 the bands, and 10, 13 and 14 can only be
 * selected. Mouse events find an item with findHandle() or the chip hit test, turn pixels into
 * values, and write them to the engine through clamping setters that report whether anything
 * changed. Drawing reads the values back from the engine, so only selection, hover and drag state
 * live here. paint() draws just the chips; paintGraph() is a separate call.
 */
#include "zyv_loudness/editor/LoudnessEQComponent.h"

#include "zyv_common/dsp/BiquadDesign.h"
#include "zyv_common/dsp/PluginFFT.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/editor/LoudnessChipRow.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <cmath>

namespace
{
bool isBand (int item) noexcept { return item >= 1 && item <= 8; }
bool isUtility (int item) noexcept { return item == 0 || item == 9; }

// Bands are reached by offset from band 1, so the parameter enum must keep the eight bands'
// entries consecutive: band 3 is BAND_1_FREQ + 2. Items outside 0 to 9 are not caught here or in
// the helpers below, so callers check first.
int frequencyIndex (int item) noexcept
{
    return item == 0 ? PLUGIN_PARAM_FLOAT_EQ_UTIL_HP_FREQ : item == 9 ? PLUGIN_PARAM_FLOAT_EQ_UTIL_LP_FREQ : PLUGIN_PARAM_FLOAT_EQ_BAND_1_FREQ + item - 1;
}
int gainIndex (int band) noexcept { return PLUGIN_PARAM_FLOAT_EQ_BAND_1_GAIN + band - 1; }
int qIndex (int item) noexcept
{
    return item == 0 ? PLUGIN_PARAM_FLOAT_EQ_UTIL_HP_Q : item == 9 ? PLUGIN_PARAM_FLOAT_EQ_UTIL_LP_Q : PLUGIN_PARAM_FLOAT_EQ_BAND_1_Q + item - 1;
}
int enableIndex (int item) noexcept
{
    return item == 0 ? PLUGIN_PARAM_BOOL_EQ_UTIL_HP_ENABLED : item == 9 ? PLUGIN_PARAM_BOOL_EQ_UTIL_LP_ENABLED : PLUGIN_PARAM_BOOL_EQ_BAND_1_ENABLED + item - 1;
}
// Everything but 0 maps to the LP slope, so isUtility() has to be tested beforehand.
int slopeIndex (int item) noexcept { return item == 0 ? PLUGIN_PARAM_INT_EQ_UTIL_HP_SLOPE : PLUGIN_PARAM_INT_EQ_UTIL_LP_SLOPE; }

bool validItem (int item) noexcept { return item >= 0 && item <= 14 && item != 11 && item != 12; }

// The numbers in qToY() and yToQ() come from these three: maxQ / neutralQ = 28.2885 with logarithm
// 3.3425, and minQ / neutralQ = 0.28288 with logarithm -1.2627. Change them together, or handles
// will no longer sit where the pointer puts them.
constexpr float minQ = 0.2f, maxQ = 20.0f, neutralQ = 0.707f;
} // namespace

LoudnessEQComponent::LoudnessEQComponent (const LoudnessInterfaces<true, true, true, false>* interfacesToUse)
    : interfaces (interfacesToUse)
{
    setInterceptsMouseClicks (true, true);
    // Needed for grabKeyboardFocus() in mouseDown() to take effect on this component.
    setWantsKeyboardFocus (true);
}

void LoudnessEQComponent::setChipRowAreas (juce::Rectangle<float> row0, juce::Rectangle<float> row1)
{
    if (row0 != row0Area || row1 != row1Area)
    {
        row0Area = row0;
        row1Area = row1;
    }
}

// Sets the selection silently: unlike select(), it neither calls onSelectionChanged nor repaints,
// so an owner can push its own state in without getting it echoed back.
void LoudnessEQComponent::setSelectedItem (int item)
{
    selected = validItem (item) ? item : -1;
}

void LoudnessEQComponent::select (int item)
{
    const auto value = validItem (item) ? item : -1;
    if (value == selected)
        return;

    // Stored before the callback runs, so a listener that asks for the selection already sees the
    // new item. The early return above also ends any loop in which the listener selects the same
    // item again.
    selected = value;
    if (onSelectionChanged)
        onSelectionChanged (value, getSubIndex (value));
}

juce::String LoudnessEQComponent::getItemLabel (int item)
{
    static const char* const labels[] = { "HP", "1", "2", "3", "4", "5", "6", "7", "8", "LP", "WT", "SPL", "ADP", "A/R", "OUT" };
    return item >= 0 && item <= 14 ? labels[item] : "";
}

const std::vector<int>& LoudnessEQComponent::getRowItems (int row)
{
    // Positions and item numbers agree only in row 0; in row 1, position 1 is item 13. A chip
    // index must therefore be looked up here before it is used as an item. The vectors are static,
    // so the returned references stay valid.
    static const std::vector<int> row0 { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 }, row1 { 10, 13, 14 }, none;
    return row == 0 ? row0 : row == 1 ? row1 : none;
}

// Position of an item within its group: 9 and 10 give 0 and 1, as do 13 and 14, and bands give -1.
// No selection (-1) also gives 0, as does item 0, so the result means something only together with
// the item.
int LoudnessEQComponent::getSubIndex (int item) noexcept
{
    if (isBand (item))
        return -1;
    if (item == 9 || item == 10)
        return item - 9;
    if (item == 13 || item == 14)
        return item - 13;
    return 0;
}

//==============================================================================
std::pair<float, float> LoudnessEQComponent::getFrequencyRange() const
{
    const auto* engine = interfaces != nullptr ? interfaces->getInterfaces().engine : nullptr;
    return getDisplayFrequencyRange (engine != nullptr ? engine->getSampleRate() : 0.0f);
}

float LoudnessEQComponent::frequencyToX (float frequency) const
{
    const auto* engine = interfaces != nullptr ? interfaces->getInterfaces().engine : nullptr;
    const auto range = getFrequencyRange();
    const auto scale = engine != nullptr ? engine->getInt (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2) : 1;
    // Clamping first pins a handle to the graph's edge when its frequency lies outside the
    // displayed range, for example after the sample rate has changed that range.
    return graphArea.getX() + normalizeOnScale (range, scale, juce::jlimit (range.first, range.second, frequency)) * graphArea.getWidth();
}

float LoudnessEQComponent::xToFrequency (float x) const
{
    const auto* engine = interfaces != nullptr ? interfaces->getInterfaces().engine : nullptr;
    const auto scale = engine != nullptr ? engine->getInt (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2) : 1;
    // A graph without width has no position to measure, so the middle of the scale is used instead
    // of dividing by zero.
    const auto t = graphArea.getWidth() > 0.0f ? (x - graphArea.getX()) / graphArea.getWidth() : 0.5f;
    return mapFromNormalizedOnScale (getFrequencyRange(), scale, juce::jlimit (0.0f, 1.0f, t));
}

float LoudnessEQComponent::gainToY (float gainDb) const noexcept
{
    const auto h = graphArea.getHeight();
    // The graph spans -30 to +30 dB with 0 dB at mid height, twice the range a band can be set to.
    return graphArea.getY() + h - h * juce::jlimit (0.0f, 1.0f, (gainDb + 30.0f) / 60.0f);
}

float LoudnessEQComponent::yToGain (float y) const noexcept
{
    const auto h = graphArea.getHeight();
    if (h <= 0.0f)
        return 0.0f;
    // Limited to what setBandGain() accepts, so the outer quarters of the graph hold the gain at
    // its limit: in a 200 px graph, 50 px below the top already gives +15 dB.
    return juce::jlimit (-15.0f, 15.0f, (graphArea.getBottom() - y) / h * 60.0f - 30.0f);
}

float LoudnessEQComponent::qToY (float q) const noexcept
{
    const auto half = graphArea.getHeight() * 0.5f;
    const auto mid = graphArea.getY() + half;
    if (q >= neutralQ)
        return mid - half * juce::jlimit (0.0f, 1.0f, std::log (q / neutralQ) / 3.3424568f);
    if (q >= minQ)
        return mid + half * juce::jlimit (0.0f, 1.0f, std::log (neutralQ / q) / 1.2627133f);
    return graphArea.getBottom();
}

float LoudnessEQComponent::yToQ (float y) const noexcept
{
    const auto y0 = graphArea.getY();
    const auto mid = y0 + graphArea.getHeight() * 0.5f;
    float q = neutralQ;
    if (y < mid)
    {
        const auto span = mid - y0;
        // In a graph so flat that half of it is 1 px or less, the raw pixel distance stands in for
        // the ratio, which avoids dividing by zero.
        const auto t = juce::jlimit (0.0f, 1.0f, span <= 1.0f ? mid - y : (mid - y) / span);
        q = neutralQ * std::pow (28.288542f, t);
    }
    else
    {
        const auto span = graphArea.getBottom() - mid;
        const auto t = juce::jlimit (0.0f, 1.0f, span <= 1.0f ? y - mid : (y - mid) / span);
        q = neutralQ * std::pow (0.28288543f, t);
    }
    return juce::jlimit (minQ, maxQ, q);
}

juce::Point<float> LoudnessEQComponent::getHandlePosition (int item) const
{
    const auto x = frequencyToX (getFrequency (item));
    // The vertical axis means Q for the utilities and gain for the bands; dragging and hit testing
    // both depend on this split.
    return { x, isUtility (item) ? qToY (getQ (item)) : gainToY (getGain (item)) };
}

int LoudnessEQComponent::findHandle (juce::Point<float> point) const
{
    if (graphArea.isEmpty() || ! graphArea.contains (point))
        return -1;

    // The utilities are tried first, with a radius of 12 px (144 is its square), and win even over
    // a band closer to the point. Bands have a radius of 10 px, and the nearest one is taken, the
    // lowest number on a tie.
    for (int item : { 0, 9 })
        if (getHandlePosition (item).getDistanceSquaredFrom (point) <= 144.0f)
            return item;

    int best = -1;
    float bestDistance = 100.0f;
    for (int band = 1; band <= 8; ++band)
    {
        const auto d = getHandlePosition (band).getDistanceSquaredFrom (point);
        if (d <= 100.0f && (best < 0 || d < bestDistance))
        {
            best = band;
            bestDistance = d;
        }
    }
    return best;
}

//==============================================================================
bool LoudnessEQComponent::isItemEnabled (int item) const
{
    const auto* engine = interfaces != nullptr ? interfaces->getInterfaces().engine : nullptr;
    // Items above 9 have no enable parameter and always read as off, which is how the chips of row
    // 1 are painted.
    return engine != nullptr && item >= 0 && item <= 9 && engine->getBool (enableIndex (item));
}

bool LoudnessEQComponent::setItemEnabled (int item, bool on)
{
    auto* engine = interfaces != nullptr ? interfaces->getInterfaces().engine : nullptr;
    if (engine == nullptr || item < 0 || item > 9 || engine->getBool (enableIndex (item)) == on)
        return false;

    engine->setBool (enableIndex (item), on, true);
    return true;
}

bool LoudnessEQComponent::writeFloat (int index, float value, float tolerance)
{
    auto* engine = interfaces != nullptr ? interfaces->getInterfaces().engine : nullptr;
    // jlimit() passes NaN through, as both its comparisons fail, so the setters' clamping would
    // not stop it; this test does.
    if (engine == nullptr || ! std::isfinite (value))
        return false;

    const auto current = engine->getFloat (index);
    // Differences within the tolerance are dropped, so a pointer that barely moves causes no
    // parameter write. The false result also spares the caller its callback and repaint.
    if (value == current || std::abs (value - current) <= tolerance)
        return false;

    engine->setFloat (index, true, nullptr, value);
    return true;
}

bool LoudnessEQComponent::setBandFrequency (int band, float hz)
{
    if (! isBand (band))
        return false;
    const auto range = getFrequencyRange();
    return writeFloat (frequencyIndex (band), juce::jlimit (range.first, range.second, hz), 0.01f);
}

bool LoudnessEQComponent::setBandGain (int band, float db)
{
    return isBand (band) && writeFloat (gainIndex (band), juce::jlimit (-15.0f, 15.0f, db), 0.001f);
}

bool LoudnessEQComponent::setBandQ (int band, float q)
{
    return isBand (band) && writeFloat (qIndex (band), juce::jlimit (minQ, maxQ, q), 0.001f);
}

bool LoudnessEQComponent::setUtilityFrequency (int item, float hz)
{
    if (! isUtility (item))
        return false;
    const auto range = getFrequencyRange();
    return writeFloat (frequencyIndex (item), juce::jlimit (range.first, range.second, hz), 0.01f);
}

bool LoudnessEQComponent::setUtilityQ (int item, float q)
{
    return isUtility (item) && writeFloat (qIndex (item), juce::jlimit (minQ, maxQ, q), 0.001f);
}

// Unlike the float setters, this one does not clamp; the wheel handler limits the slope to 0 to 4
// before calling.
bool LoudnessEQComponent::setUtilitySlope (int item, int slope)
{
    auto* engine = interfaces != nullptr ? interfaces->getInterfaces().engine : nullptr;
    if (engine == nullptr || ! isUtility (item) || engine->getInt (slopeIndex (item)) == slope)
        return false;

    engine->setInt (slopeIndex (item), slope, true);
    return true;
}

float LoudnessEQComponent::getFrequency (int item) const
{
    const auto* engine = interfaces != nullptr ? interfaces->getInterfaces().engine : nullptr;
    return engine != nullptr && item >= 0 && item <= 9 ? engine->getFloat (frequencyIndex (item)) : 1000.0f;
}

float LoudnessEQComponent::getGain (int item) const
{
    const auto* engine = interfaces != nullptr ? interfaces->getInterfaces().engine : nullptr;
    return engine != nullptr && isBand (item) ? engine->getFloat (gainIndex (item)) : 0.0f;
}

float LoudnessEQComponent::getQ (int item) const
{
    const auto* engine = interfaces != nullptr ? interfaces->getInterfaces().engine : nullptr;
    return engine != nullptr && item >= 0 && item <= 9 ? engine->getFloat (qIndex (item)) : neutralQ;
}

float LoudnessEQComponent::defaultOf (int index, float fallback) const
{
    const auto* processor = interfaces != nullptr ? interfaces->getInterfaces().processor : nullptr;
    if (processor != nullptr)
        if (const auto* parameter = processor->getFloatParameter (index))
            return parameter->convertFrom0to1 (static_cast<const juce::AudioProcessorParameter*> (parameter)->getDefaultValue());
    return fallback;
}

void LoudnessEQComponent::resetItem (int item)
{
    // The current value is the fallback, so a parameter without a known default stays as it is.
    // The on/off state and a utility's slope are not touched.
    if (isBand (item))
    {
        setBandFrequency (item, defaultOf (frequencyIndex (item), getFrequency (item)));
        setBandGain (item, defaultOf (gainIndex (item), getGain (item)));
        setBandQ (item, defaultOf (qIndex (item), getQ (item)));
    }
    else if (isUtility (item))
    {
        setUtilityFrequency (item, defaultOf (frequencyIndex (item), getFrequency (item)));
        setUtilityQ (item, defaultOf (qIndex (item), getQ (item)));
    }
}

//==============================================================================
bool LoudnessEQComponent::hitTest (int x, int y)
{
    const juce::Point<float> p (static_cast<float> (x), static_cast<float> (y));
    if (chipsShown && (row0Area.expanded (2.0f).contains (p) || row1Area.expanded (2.0f).contains (p)))
        return true;

    return ! graphArea.isEmpty() && findHandle (p) >= 0;
}

void LoudnessEQComponent::mouseMove (const juce::MouseEvent& event)
{
    const auto item = findHandle (event.position);
    if (item != hovered)
    {
        hovered = item;
        repaint();
    }
}

void LoudnessEQComponent::mouseExit (const juce::MouseEvent&)
{
    if (hovered != -1)
    {
        hovered = -1;
        repaint();
    }
}

bool LoudnessEQComponent::handleChipClick (juce::Point<float> point)
{
    if (! chipsShown)
        return false;

    for (int row = 0; row < 2; ++row)
    {
        const auto& items = getRowItems (row);
        // Only row 0 has toggles, and paint() must use the same rule or clicks and drawing will
        // disagree. On chips too narrow for a toggle, the whole chip selects.
        const auto hit = LoudnessChipRow::hitTest (getChipRowArea (row), static_cast<int> (items.size()), row == 0, point);
        if (hit.index < 0)
            continue;

        const auto item = items[static_cast<size_t> (hit.index)];
        if (hit.onToggle)
            setItemEnabled (item, ! isItemEnabled (item));
        else
            select (item == selected ? -1 : item);
        repaint();
        return true;
    }
    return false;
}

void LoudnessEQComponent::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isRightButtonDown() || graphArea.isEmpty())
        return;

    if (handleChipClick (event.position))
        return;

    // Drag modes: 0 is none, 1 a utility's frequency and Q, 2 a band's frequency and gain, 3 a
    // band's Q alone. Clearing it before the search means that a press which misses every handle
    // starts no drag.
    dragMode = 0;
    dragged = -1;
    reference = event.position;
    fine = event.mods.isAltDown();

    const auto item = findHandle (event.position);
    if (item < 0)
        return;

    grabKeyboardFocus();
    // Grabbing a handle also switches its item on, even if the pointer never moves;
    // mouseDoubleClick() has to undo this.
    setItemEnabled (item, true);
    select (item);
    dragged = item;
    // The start values and the reference point anchor the drag. Fine movement and the band Q are
    // worked out from them rather than from the previous event, so steps do not pile up rounding
    // errors.
    startFrequency = getFrequency (item);
    startQ = getQ (item);
    if (isUtility (item))
        dragMode = 1;
    else
    {
        dragMode = event.mods.isCtrlDown() ? 3 : 2;
        startGain = getGain (item);
    }
    repaint();
}

void LoudnessEQComponent::mouseDrag (const juce::MouseEvent& event)
{
    if (dragMode == 0 || dragged < 0 || dragged > 9 || graphArea.isEmpty())
        return;

    float factor = 1.0f;
    if (event.mods.isAltDown())
    {
        // Without a new anchor, pressing Alt in mid-drag would pull the handle back to a quarter
        // of the way from the original start. If Alt was held from the press on, the anchor set
        // there still applies.
        if (! fine)
        {
            // Fine mode starts here: from this point and these values on.
            fine = true;
            reference = event.position;
            startFrequency = getFrequency (dragged);
            startGain = getGain (dragged);
            startQ = getQ (dragged);
        }
        factor = 0.25f;
    }
    else
        fine = false;

    // With factor 1 the value follows the pointer exactly; with 0.25 it covers a quarter of the
    // distance, so from 1000 Hz a pointer at 2000 Hz gives 1250.
    const auto pull = [factor] (float start, float value) { return start + (value - start) * factor; };
    const auto frequency = pull (startFrequency, xToFrequency (event.position.x));
    // A band's height shows gain, so its Q follows the distance moved instead: 120 px upwards
    // doubles it, or 480 px in fine mode.
    const auto verticalQ = startQ * std::pow (2.0f, factor * (reference.y - event.position.y) / 120.0f);

    bool changed = false;
    if (dragMode == 1)
    {
        const auto q = yToQ (event.position.y);
        // The setters must be joined with |= and not ||, which would skip the second write once
        // the first had changed something.
        changed |= setUtilityFrequency (dragged, frequency);
        // The same pull as above, but on a ratio, to suit the logarithmic Q axis: from Q 1 with
        // the pointer at 16, fine mode gives 2.
        changed |= setUtilityQ (dragged, startQ * std::pow (q / startQ, factor));
    }
    else if (dragMode == 3 || (dragMode == 2 && event.mods.isCtrlDown()))
        changed |= setBandQ (dragged, verticalQ);
    else if (dragMode == 2 && event.mods.isShiftDown())
    {
        changed |= setBandFrequency (dragged, frequency);
        changed |= setBandQ (dragged, verticalQ);
    }
    else if (dragMode == 2)
    {
        changed |= setBandFrequency (dragged, frequency);
        changed |= setBandGain (dragged, pull (startGain, yToGain (event.position.y)));
    }

    if (changed)
    {
        if (onValuesChanged)
            onValuesChanged();
        repaint();
    }
}

void LoudnessEQComponent::mouseUp (const juce::MouseEvent&)
{
    dragMode = 0;
    dragged = -1;
}

void LoudnessEQComponent::mouseDoubleClick (const juce::MouseEvent& event)
{
    const auto item = findHandle (event.position);
    if (item < 0)
        return;

    // The presses of the double click have already enabled and selected the item through
    // mouseDown(), so it is switched off and the selection cleared here. The item is looked up
    // beforehand because the reset can move its handle away from the pointer.
    resetItem (item);
    setItemEnabled (item, false);
    if (selected != -1)
        select (-1);
    repaint();
}

void LoudnessEQComponent::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    const auto item = findHandle (event.position);
    if (item < 0)
        return;

    // Holding Shift can turn wheel movement horizontal, as on macOS, so the larger axis counts.
    // Only its sign is used: each event is one step, however large the delta.
    const auto d = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    if (d == 0.0f)
        return;

    const bool up = d > 0.0f;
    if (isUtility (item))
    {
        // A utility takes Ctrl for Q and otherwise steps its slope; the selection stays as it was.
        // Bands below are selected first.
        if (event.mods.isCtrlDown())
            setUtilityQ (item, up ? getQ (item) * 1.08f : getQ (item) / 1.08f);
        else if (const auto* engine = interfaces->getInterfaces().engine)
        {
            const auto slope = engine->getInt (slopeIndex (item));
            setUtilitySlope (item, juce::jlimit (0, 4, slope + (up ? 1 : -1)));
        }
        repaint();
        return;
    }

    select (item);
    bool changed = false;
    if (event.mods.isShiftDown())
        changed = setBandGain (item, getGain (item) + (up ? 0.5f : -0.5f));
    else if (event.mods.isCtrlDown())
        changed = setBandFrequency (item, up ? getFrequency (item) * 1.015f : getFrequency (item) / 1.015f);
    else
        changed = setBandQ (item, up ? getQ (item) * 1.08f : getQ (item) / 1.08f);

    if (changed && onValuesChanged)
        onValuesChanged();
    repaint();
}

//==============================================================================
void LoudnessEQComponent::paint (juce::Graphics& g)
{
    if (! chipsShown)
        return;

    const auto* manager = interfaces != nullptr ? interfaces->getInterfaces().lookAndFeelManager : nullptr;
    const auto base = manager != nullptr ? manager->getColour (1) : juce::Colours::black;
    const auto accent = manager != nullptr ? manager->getColour (3) : juce::Colours::white;

    for (int row = 0; row < 2; ++row)
    {
        const auto area = getChipRowArea (row);
        if (area.isEmpty())
            continue;

        std::vector<LoudnessChipRow::Chip> chips;
        for (int item : getRowItems (row))
            chips.push_back ({ item, getItemLabel (item), item == selected, isItemEnabled (item), true, row == 0 });
        LoudnessChipRow::paint (g, area, chips, base, accent);
    }
}

void LoudnessEQComponent::paintGraph (juce::Graphics& g)
{
    if (! isVisible() || graphArea.isEmpty())
        return;

    const auto* manager = interfaces != nullptr ? interfaces->getInterfaces().lookAndFeelManager : nullptr;
    const auto* engine = interfaces != nullptr ? interfaces->getInterfaces().engine : nullptr;
    const auto V = manager != nullptr ? manager->getColour (colourVariant) : juce::Colours::white;
    const auto O = manager != nullptr ? manager->getColour (3) : juce::Colours::white;

    g.setColour (V.withAlpha (0.32f));
    g.drawRoundedRectangle (graphArea, 8.0f, 1.2f);
    g.setColour (V.withAlpha (0.22f));
    g.drawHorizontalLine (juce::roundToInt (graphArea.getCentreY()), graphArea.getX(), graphArea.getRight());

    // A hovered band takes precedence over the selected one, so its width can be seen without a
    // click.
    const auto focus = isBand (hovered) ? hovered : selected;
    if (isBand (focus) && isItemEnabled (focus) && engine != nullptr)
    {
        // Shows the width for the Q after limitBandQ(), which also takes the gain into account,
        // rather than for the stored Q.
        const auto q = limitBandQ (engine->getBool (PLUGIN_PARAM_BOOL_EQ_ADAPTIVE_Q), getQ (focus), getGain (focus));
        // Octaves to each side of the centre: Q 1 gives 0.5, so a band at 1000 Hz is shaded from
        // 707 to 1414 Hz. The first test also keeps a zero Q out of the division.
        const auto octaves = q <= 0.2f ? 2.0f : juce::jlimit (0.06f, 2.0f, 0.5f / q);
        const auto f = getFrequency (focus);
        const auto x0 = frequencyToX (f / std::pow (2.0f, octaves)), x1 = frequencyToX (f * std::pow (2.0f, octaves));
        g.setColour (O.withAlpha (0.08f));
        g.fillRect (juce::Rectangle<float> (x0, graphArea.getY(), x1 - x0, graphArea.getHeight()));
    }

    for (int item : { 0, 9 })
    {
        const auto p = getHandlePosition (item);
        juce::Path triangle;
        // The tip, not the centre, marks the value, and findHandle() measures its distance from
        // that tip.
        triangle.addTriangle (p.x, p.y, p.x - 8.0f, p.y + 10.0f, p.x + 8.0f, p.y + 10.0f);
        g.setColour (O.withAlpha (isItemEnabled (item) ? 0.8f : 0.3f));
        g.fillPath (triangle);
        if (item == selected || item == hovered)
        {
            g.setColour (O.withAlpha (0.3f));
            g.strokePath (triangle, juce::PathStrokeType (1.4f));
        }
    }

    g.setFont (juce::Font (11.0f));
    for (int band = 1; band <= 8; ++band)
    {
        const auto p = getHandlePosition (band);
        const bool on = isItemEnabled (band);
        if (band != selected && band != hovered)
        {
            g.setColour (O.withAlpha (on ? 0.8f : 0.32f));
            g.fillEllipse (juce::Rectangle<float> (12.0f, 12.0f).withCentre (p));
        }
        else
        {
            const auto radius = band == selected ? 7.0f : 6.0f;
            g.setColour (O.withAlpha (on ? 0.95f : 0.5f));
            g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (p));
            g.setColour (O.withAlpha (on ? 0.35f : 0.2f));
            g.drawEllipse (juce::Rectangle<float> (2.0f * (radius + 3.0f), 2.0f * (radius + 3.0f)).withCentre (p), 1.0f);
        }
        g.setColour (juce::Colours::black.withAlpha (on ? 0.55f : 0.4f));
        // Drawn last so that the number stays on top of the handle's fill.
        g.drawText (juce::String (band), juce::Rectangle<float> (20.0f, 14.0f).withCentre (p), juce::Justification::centred, false);
    }
}
