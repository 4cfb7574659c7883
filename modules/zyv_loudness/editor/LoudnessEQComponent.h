#pragma once

#include "zyv_loudness/params/LoudnessInterfaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

/**
    The equaliser editor: eight bands and a utility high-pass (item 0) and low-pass
    (item 9) as handles in a graph area, plus two chip rows that select an item and
    switch it on or off. Its owner places both parts and hears of selections and
    value changes through the callbacks.
*/
class LoudnessEQComponent : public juce::Component
{
public:
    /** The new selected item and its sub-index. */
    std::function<void (int item, int subIndex)> onSelectionChanged;
    /** Some equaliser value changed. */
    std::function<void()> onValuesChanged;

    /** Reads the engine, look-and-feel manager and processor of the owner's interface set. */
    explicit LoudnessEQComponent (const LoudnessInterfaces<true, true, true, false>* interfaces);

    void setGraphArea (juce::Rectangle<float> area) { graphArea = area; }
    void setChipRowAreas (juce::Rectangle<float> row0, juce::Rectangle<float> row1);
    void setColourVariant (int variant) { colourVariant = variant; }
    void setChipsShown (bool shown) { chipsShown = shown; }
    /** Stores a valid item (0 .. 14 except 11 and 12), else -1; no callback. */
    void setSelectedItem (int item);
    /** The same, telling the owner when the item changed. */
    void select (int item);

    int getSelectedItem() const noexcept { return selected; }
    int getHoveredItem() const noexcept { return hovered; }
    juce::Rectangle<float> getGraphArea() const noexcept { return graphArea; }
    juce::Rectangle<float> getChipRowArea (int row) const noexcept { return row == 0 ? row0Area : row1Area; }

    //==============================================================================
    /** The chip label of an item ("HP", "1" .. "8", "LP", "WT", "SPL", "ADP", "A/R", "OUT"). */
    static juce::String getItemLabel (int item);
    /** Items of a chip row. */
    static const std::vector<int>& getRowItems (int row);
    /** The item's sub-index as the selection callback gets it. */
    static int getSubIndex (int item) noexcept;

    /** Frequency range of the graph for the table's sample rate. */
    std::pair<float, float> getFrequencyRange() const;
    float frequencyToX (float frequency) const;
    float xToFrequency (float x) const;
    float gainToY (float gainDb) const noexcept;
    float yToGain (float y) const noexcept;
    float qToY (float q) const noexcept;
    float yToQ (float y) const noexcept;
    /** Handle position of an item 0 .. 9. */
    juce::Point<float> getHandlePosition (int item) const;
    /** Handle under a point, -1 for none. */
    int findHandle (juce::Point<float> point) const;

    //==============================================================================
    bool isItemEnabled (int item) const;
    bool setItemEnabled (int item, bool on);
    bool setBandFrequency (int band, float hz);
    bool setBandGain (int band, float db);
    bool setBandQ (int band, float q);
    bool setUtilityFrequency (int item, float hz);
    bool setUtilityQ (int item, float q);
    bool setUtilitySlope (int item, int slope);
    /** Frequency, gain and Q of an item from the table (gain 0 for the utility filters). */
    float getFrequency (int item) const;
    float getGain (int item) const;
    float getQ (int item) const;
    /** Sets an item's values to the host parameters' defaults. */
    void resetItem (int item);

    //==============================================================================
    void paint (juce::Graphics& g) override;
    /** The graph: frame, band width, handles. */
    void paintGraph (juce::Graphics& g);
    bool hitTest (int x, int y) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

private:
    float defaultOf (int index, float fallback) const;
    bool writeFloat (int index, float value, float tolerance);
    bool handleChipClick (juce::Point<float> point);

    const LoudnessInterfaces<true, true, true, false>* interfaces;
    juce::Rectangle<float> graphArea, row0Area, row1Area;
    int colourVariant = 3;
    int selected = -1;
    int hovered = -1;
    bool chipsShown = true;
    int dragMode = 0; // 0 none, 1 utility filter, 2 band, 3 band Q only
    int dragged = -1;
    juce::Point<float> reference;
    bool fine = false;
    float startFrequency = 1000.0f, startGain = 0.0f, startQ = 0.707f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessEQComponent)
};
