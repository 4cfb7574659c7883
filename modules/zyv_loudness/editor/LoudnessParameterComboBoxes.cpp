/*
 * Creates the combo boxes for the integer parameters and puts boxes and sliders into the slots of
 * the shared component set. For each index, createParameterComboBox asks getIntParamChoices for
 * the texts, falls back to the numbers of the host parameter's range, fills a box and hands it to
 * installParameterComboBox. That function and configureParameterSlider work alike: they check the
 * index, set the tooltip, drop the old attachment and take ownership of the control. Neither makes
 * a new attachment, so connecting the control to its parameter is left to the caller.
 */
#include "zyv_loudness/editor/LoudnessParameterComboBoxes.h"

#include "zyv_common/gui/GuiComponentManager.h"
#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/params/PluginAudioParameterState.h"
#include "zyv_common/gui/PluginGuiParameterComponents.h"
#include "zyv_loudness/params/LoudnessParams.h"

namespace
{
// Puts the prefix before each name, so "Attack: " and "ms" give "Attack: ms". The names are read
// as UTF-8 because some contain bytes beyond ASCII, such as the arrow in case 17.
juce::StringArray withPrefix (const juce::String& prefix, std::initializer_list<const char*> names)
{
    juce::StringArray list;
    for (auto* name : names)
        list.add (prefix + juce::String::fromUTF8 (name));
    return list;
}

juce::StringArray list (std::initializer_list<const char*> names)
{
    return withPrefix ({}, names);
}

// Shared by cases 14 and 15. It is built during static initialisation, so getIntParamChoices must
// not be called from a static initialiser in another source file.
const juce::StringArray meterTypes { "Integrated (LUFS)", "History Average", "History Peak", "History Min",
                                     "Global Average",    "Global Peak",     "Global Min",   "Source" };
} // namespace

// The case labels are integer parameter indices. Each result is filled by position: the entries,
// then the text shown while nothing is selected, then the highlight flag. The order of the entries
// matters, because createParameterComboBox derives the item IDs from it; a new entry in the middle
// shifts the IDs of those after it.
ComboBoxChoices getIntParamChoices (int index)
{
    switch (index)
    {
        case 0: case 1: case 28: return { list ({ "Samples", "Time (ms)", "Beats" }), "samples" };
        case 2:  return { list ({ "Samples", "Time (secs)", "Beats" }), "time (secs)" };
        case 3:  return { list ({ "Samples", "Time (secs)", "Time (mins)", "Beats" }), "time (secs)" };
        case 4:  return { withPrefix ("Attack: ", { "samples", "ms", "beats", "look-ahead" }), "samples" };
        case 5:  return { withPrefix ("Release: ", { "samples", "ms", "beats", "look-ahead" }), "samples" };
        // The second text need not be one of the entries: "Disabled" is displayed without a
        // selection, while the list itself has "OFF".
        case 6:  return { withPrefix ("Linear rate: ", { "OFF", "Peak", "Fixed" }), "Disabled" };
        case 8:  return { withPrefix ("Look-ahead: ", { "OFF", "Offset", "Avg", "Peak", "Floor", "Pctile", "TrMean", "WtdAvg", "Trend" }), "Disabled" };
        // For the first five kinds the linked variant sits five places later, as with "RMS" at 2
        // and "RMS (Linked)" at 7. "Integrated" breaks the pattern, with 10 and 11.
        case 10: return { list ({ "Momentary", "Short term", "RMS", "True Peak", "Peak", "Momentary (Linked)", "Short term (Linked)",
                                  "RMS (Linked)", "True Peak (Linked)", "Peak (Linked)", "Integrated", "Integrated (Linked)" }) };
        case 11: return { list ({ "Uniform distribution", "Normal distribution", "Reference distribution", "Source distribution" }) };
        case 12: return { list ({ "None", "Histogram: loudness", "Histogram: delta", "History: loudness", "History: delta",
                                  "Combined: loudness", "Combined: delta" }) };
        case 13: return { list ({ "None", "Swirl", "Pull", "Spiral", "Wave", "Polar" }) };
        case 14: return { meterTypes };
        case 15:
        {
            // A copy, so that the three additions do not leak into case 14. The first eight
            // entries keep the positions they have there, and the new ones take 8 to 10.
            auto items = meterTypes;
            items.addArray (list ({ "PSR (True Peak - Short-Term)", "PLR (True Peak - Integrated)", "Crest (Peak - RMS)" }));
            return { items };
        }
        case 16: return { list ({ "Normal", "Bypass", "Delta" }) };
        case 17: return { list ({ "Source \xe2\x80\xba Target", "Compression: downward", "Compression: upward", "Expansion: downward",
                                  "Expansion: upward", "Soft Limiting" }) };
        case 20: return { list ({ "Low-Level Makeup", "Low-Level Hold", "Low-Level Bypass", "Low-Level Gate" }) };
        case 21: return { list ({ "None", "Auto", "Source only", "Source over Target", "Source over Output" }) };
        case 22: return { list ({ "None", "Auto", "Target only", "Target over Source", "Target over Output" }) };
        case 23: return { list ({ "None", "Auto", "Output only", "Output over Source", "Output over Target" }) };
        case 24: return { list ({ "Silence", "Threshold" }) };
        case 25: return { list ({ "Natural: dithered", "Natural: direct", "Inertial: dithered", "Inertial: direct" }) };
        case 26: return { list ({ "Limiter: Disabled", "Limiter: True Peak", "Limiter: Peak" }) };
        case 27: return { list ({ "Min/Max", "Loudness/Range" }) };
        case 29: return { withPrefix ("Gate attack: ", { "sync", "ms", "ms-soft" }) };
        case 30: return { withPrefix ("Gate release: ", { "sync", "ms", "ms-soft" }) };
        // Powers of two: the entry at position i is 128 shifted left by i, so position 3 is 1024
        // and position 9 is 65536.
        case 31: return { list ({ "128", "256", "512", "1024", "2048", "4096", "8192", "16384", "32768", "65536" }) };
        case 32: return { list ({ "Rect", "Hann", "Hamming", "Blackman", "Kaiser" }) };
        case 33: return { withPrefix ("FFT Scale: ", { "Linear", "Log", "Note", "Mel" }) };
        case 34: return { list ({ "Channel-linked", "Channel-select" }) };
        case 36: return { list ({ "Vertical", "Horizontal" }) };
        case 37: return { list ({ "None (Flat)", "K-weighting (LUFS)", "ECMA-418 (Precise)", "ISO 226:2003 (Modern)", "ISO 226:2023 (Refined)",
                                  "Fletcher-Munson (Classic)", "ITU-R 468 (Broadcast)", "A-Weighting (Environmental)", "C-Weighting (High-SPL)" }) };
        // These curves also occur in case 37 but at other positions: "A-Weighting" is 3 here and 7
        // there. A position from one list must not be used in the other.
        case 39: return { list ({ "K-weighting", "ECMA-418", "ITU-R 468", "A-Weighting", "C-Weighting" }) };
        // The same holds here: positions 0 to 2 correspond to 3 to 5 in case 37.
        case 40: return { list ({ "ISO 226:2003", "ISO 226:2023", "Fletcher-Munson" }) };
        case 41: return { list ({ "Minimum Phase", "Linear Phase" }) };
        // The empty braces skip the text for no selection in order to reach the highlight flag;
        // this is the one case that sets it.
        case 43: return { list ({ "Speakers: Pink Noise (Band-Limited)", "Speakers: Sine Wave at 1 kHz", "Speakers: Pink Noise (Full Bandwidth)",
                                  "Headphones: Dialog (Male)", "Headphones: Dialog (Female)" }), {}, true };
        case 45: return { list ({ "Compensated Gain Control", "Compensated AGC", "Translation Check", "Gain Control" }) };
        case 46: return { withPrefix ("Gain Write: ", { "Disabled", "Native", "Compatibility" }) };
        case 47: return { list ({ "Dead Zone", "LRA Scaling", "Adaptive" }) };
        case 49: return { list ({ "Disabled", "Engage", "Disengage", "Direct", "Engage Trg", "Disengage Trg" }) };
        // Positions differ from cases 54 and 55, which lack the 6 dB entry: 12 dB/oct is 1 here
        // and 0 there.
        case 50: case 52: return { list ({ "6 dB/oct", "12 dB/oct", "18 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" }) };
        case 51: return { list ({ "Bell", "Low shelf", "High shelf", "Band-pass" }) };
        case 53: return { list ({ "Monitor Off", "Detector (Post Mix)", "Pre-EQ", "Post-EQ", "Delta (Wet - Dry)" }) };
        case 54: case 55: return { list ({ "12 dB/oct", "18 dB/oct", "24 dB/oct", "36 dB/oct", "48 dB/oct" }) };
        // Eight consecutive parameters share one list, so a change to it affects all of them.
        case 56: case 57: case 58: case 59: case 60: case 61: case 62: case 63:
            return { list ({ "Bell", "Low shelf", "High shelf", "Notch", "Tilt" }) };
        case 64: return { list ({ "Auto", "Manual" }) };
        case 67: return { list ({ "Tight (25ms)", "Focus (100ms)", "Present (400ms)", "Deep (3000ms)", "Traditional (300ms)" }) };
        case 68: return { list ({ "Disabled", "Tail Guard", "Transient Guard", "Dual Guard" }) };
        case 70: return { list ({ "Average", "Integrated" }) };
        case 71: return { withPrefix ("Compensation: ", { "None", "Average", "Integrated" }) };
        // "None" comes first, which moves "Average" from position 0 in case 70 to position 1 here.
        case 72: return { list ({ "Match", "Ceiling", "Floor" }) };
        case 73: return { list ({ "Off", "Main", "Reference", "Both" }) };
        // An empty result is no error: it makes createParameterComboBox list the parameter's
        // numeric range.
        default: return {};
    }
}

// Replaces the box of every integer parameter, so pointers to earlier boxes are invalid
// afterwards. With a null parent the boxes are created and stored but not added to any component.
void createParameterComboBox (PluginGuiParameterComponents& components, const PluginAudioParameterState& hostParameters,
                              juce::Component* parent)
{
    for (int index = 0; index < LoudnessParams::numInts; ++index)
    {
        auto comboBox = createComboBox();
        auto choices = getIntParamChoices (index);

        if (choices.choices.isEmpty())
        {
            // If the host has no such parameter, the box is installed without entries.
            if (auto* parameter = hostParameters.getIntParameter (index))
            {
                const auto range = parameter->getRange();
                const auto start = range.getStart(), end = range.getEnd();
                // Both ends are included: a range of 0 to 3 gives the four entries "0" to "3". The
                // jmax guarantees at least one entry.
                for (int value = start; value <= juce::jmax (start, end); ++value)
                    choices.choices.add (juce::String (value));
            }
        }

        if (choices.textWhenNothingSelected.isNotEmpty())
            comboBox->setTextWhenNothingSelected (choices.textWhenNothingSelected);

        // JUCE reserves item ID 0 for no selection, so IDs are the list position plus one: the
        // first entry has ID 1. In a numeric list this is not the value itself; in a range
        // starting at 0, the text "0" has ID 1.
        for (int i = 0; i < choices.choices.size(); ++i)
            comboBox->addItem (choices.choices[i], i + 1);
        if (choices.choices.size() > 0)
            comboBox->addSeparator();

        if (choices.highlight)
            comboBox->getProperties().set (PluginComponentStyle::highlight, true);

        // Comes last because the move leaves comboBox null; everything that fills the box has to
        // happen before.
        installParameterComboBox (components, index, std::move (comboBox), parent);
    }
}

juce::ComboBox* installParameterComboBox (PluginGuiParameterComponents& components, int index, std::unique_ptr<juce::ComboBox> comboBox,
                                          juce::Component* parent)
{
    // On a bad index the box passed in is deleted on return, since this function already owns it.
    // The slot keeps its present content.
    if (index < 0 || index >= LoudnessParams::numInts || comboBox == nullptr)
        return nullptr;

    const auto slot = static_cast<std::size_t> (index);
    comboBox->setTooltip (juce::String::fromUTF8 (LoudnessParams::getParamIntDescription (index)));
    // The attachment is tied to the old box, so it must go while that box still exists; the next
    // line deletes the box.
    components.comboBoxAttachments[slot].reset();
    components.comboBoxes[slot] = std::move (comboBox);
    if (parent != nullptr)
        parent->addAndMakeVisible (components.comboBoxes[slot].get());
    // The slot keeps ownership, and the pointer is valid until the slot is filled again.
    return components.comboBoxes[slot].get();
}

// The float counterpart of installParameterComboBox, with numFloats as its limit. The caller sets
// the slider's style and range itself, as only the tooltip is touched here.
juce::Slider* configureParameterSlider (PluginGuiParameterComponents& components, int index, std::unique_ptr<juce::Slider> slider,
                                        juce::Component* parent)
{
    if (index < 0 || index >= LoudnessParams::numFloats || slider == nullptr)
        return nullptr;

    const auto slot = static_cast<std::size_t> (index);
    slider->setTooltip (juce::String::fromUTF8 (LoudnessParams::getParamFloatDescription (index)));
    // Same order as for the combo boxes: the attachment goes first, then the slider it refers to.
    components.sliderAttachments[slot].reset();
    components.sliders[slot] = std::move (slider);
    if (parent != nullptr)
        parent->addAndMakeVisible (components.sliders[slot].get());
    return components.sliders[slot].get();
}
