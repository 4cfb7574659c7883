#pragma once

#include "zyv_loudness/params/LoudnessInterfaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    A framed panel with two chip rows for a limiter page: row 0 one chip per
    measurement kind, each with a toggle that switches the kind on and off; row 1
    "Gain & Response" and "Compensation". Clicking a chip body selects what the
    page shows and tells the owner.
*/
class LoudnessLimiterChipComponent : public juce::Component
{
public:
    /** Told the new selected item and the part clicked (2 the chip body, 0 when set by the owner). */
    std::function<void (int item, int part)> onSelectionChanged;

    /** Reads the engine and look-and-feel manager of the owner's interface set. */
    explicit LoudnessLimiterChipComponent (const LoudnessInterfaces<true, true, true, false>* interfaces);

    void setFrameArea (juce::Rectangle<float> area);
    void setRowAreas (juce::Rectangle<float> row0, juce::Rectangle<float> row1);
    /** 0 .. 7; anything else clears the selection. Repaints on change. */
    void setSelectedItem (int item);
    /** The same without repainting; tells the owner (item, 0) on change. */
    void selectItem (int item);
    void setShown (bool shown);

    int getSelectedItem() const noexcept { return selected; }
    bool isShown() const noexcept { return shown; }
    /** 6 and 2 while shown, 0 while hidden. */
    int getNumChips (int row) const noexcept;
    /** The item at a row position, -1 for none. */
    static int getItemAt (int row, int position) noexcept;
    juce::Rectangle<float> getFrameArea() const noexcept { return frameArea; }
    juce::Rectangle<float> getRowArea (int row) const noexcept { return row == 0 ? row0Area : row1Area; }

    /** Whether the chip of an item shows as switched on. */
    bool isItemEnabled (int item) const;
    /** Switches a measurement kind (0 .. 5); tells the engine's listeners; true when it changed. */
    bool setKindEnabled (int kind, bool on);

    /** The loudness type name for kinds 0 .. 5, "Gain & Response" and "Compensation" for 6 and 7. */
    static juce::String getItemTitle (int item);
    /** "Momentary", "Short-term", ... for kinds 0 .. 5, "Limiter" otherwise. */
    static juce::String getKindName (int item);
    /** Justifies a label and marks it to draw no field behind its text. */
    static void styleLabel (juce::Label& label, juce::Justification justification);

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    bool hitTest (int x, int y) override;

private:
    const LoudnessInterfaces<true, true, true, false>* interfaces;
    juce::Rectangle<float> frameArea, row0Area, row1Area;
    int selected = -1;
    bool shown = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessLimiterChipComponent)
};
