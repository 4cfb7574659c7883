/*
 * Declares the look-and-feel whose overrides the framework calls while it lays out and paints
 * widgets. updatePalette refreshes the public palette members together with the framework's colour
 * ids, so painters reading the members and widgets looking up ids follow the same theme. The
 * shared painters and shade helpers are public, so code outside the class can draw in the same
 * style. Palette and counter are plain members without locking, so updating and painting belong on
 * one thread.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Only pointers and references to the manager appear in this header, so the forward declaration is
// enough; code that calls into it needs the full definition.
class PluginLookAndFeelManager;

/**
    The themed look-and-feel of one colour variant. Its palette is recomputed
    from the manager's effective colours on the message thread; light palettes
    draw flat, dark palettes sculpted with gradients, shadows and textures.
    Styles are picked per widget through the properties of PluginComponentStyle.
*/
class PluginLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The variant doubles as the manager's colour slot. Variant 0 therefore gets the same colour
    // for variantColour as for accentColour, which is read from slot 0.
    PluginLookAndFeel (PluginLookAndFeelManager& owner, int variant);
    ~PluginLookAndFeel() override;

    /** Recomputes the palette, the framework colour scheme and colour ids from the manager's colours. */
    void updatePalette();

    /** The manager's effective colour of this variant. */
    juce::Colour getVariantColour() const;
    /** The manager's theme colour of this variant. */
    juce::Colour getThemeColour() const;

    int getVariant() const noexcept { return variant; }
    // Starts at 0 and rises by one with each updatePalette. Code that caches something drawn from
    // the palette can remember the count and redraw when it differs.
    int getChangeCounter() const noexcept { return changeCounter; }
    // False until the first updatePalette, whatever the manager's colours are; afterwards it
    // follows the brightness of backgroundColour.
    bool isLightTheme() const noexcept { return lightTheme; }
    // Hands out a mutable manager even from a const look-and-feel, because constness does not pass
    // through the stored pointer.
    PluginLookAndFeelManager& getManager() const noexcept { return *manager; }

    //==============================================================================
    // Palette (message thread).
    juce::Colour variantColour, accentColour, backgroundColour, textColour, menuBackgroundColour,
        headerBackgroundColour, widgetBackgroundColour, trackColour, buttonOnColour, widgetOutlineColour,
        listOutlineColour, headerHighlightColour, frameOutlineColour, selectionColour, headerTextColour;

    //==============================================================================
    // Sliders.
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    // The position is a fraction of the arc, so the pointer angle is start + position * (end -
    // start): a start of 4, an end of 8 and a position of 0.25 give 5 radians.
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    // The slider takes ownership of the returned label, so each call has to hand over a newly
    // allocated one.
    juce::Label* createSliderTextBox (juce::Slider&) override;
    // Answers the track area and the text-box area together, so the two must be planned within the
    // same slider bounds.
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    // Buttons and toggles.
    void drawTickBox (juce::Graphics&, juce::Component&, float x, float y, float w, float h, bool ticked, bool isEnabled,
                      bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    // The backgroundColour parameter has the name of a palette member. A definition that keeps the
    // name sees the button's colour and needs this-> to reach the palette's.
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

    // Combo boxes, labels, text editors.
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    // As with the slider's text box, the combo box becomes the owner of the returned label.
    juce::Label* createComboBoxTextBox (juce::ComboBox&) override;
    // The label is a child painted over what drawComboBox drew, so the bounds set here decide
    // which part of the field it covers.
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    // The framework also asks for this font when it opens a label's editor, so a change affects
    // edited text as well as painted text.
    juce::Font getLabelFont (juce::Label&) override;
    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    // Painted after the text and child components, whereas the background fill comes before them;
    // an opaque fill here would hide the text.
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    // Popup menus.
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    // The framework paints menus through this overload, and the base version forwards to the plain
    // one above. With both overridden, a styling change may be needed in each.
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height, const juce::PopupMenu::Options&) override;
    // The icon and textColour pointers are null for items that have none. The parameter textColour
    // also hides the palette member of that name wherever a definition keeps it.
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                            bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText, const juce::Drawable* icon,
                            const juce::Colour* textColour) override;
    juce::Font getPopupMenuFont() override;
    int getMenuWindowFlags() override;
    void preparePopupMenuWindow (juce::Component& window) override;

    // Tabs, groups, windows, tooltips, table headers.
    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;
    // textArea is passed by mutable reference, so room given to the extra component can be cut
    // from the text's space; the component's own bounds are the return value.
    juce::Rectangle<int> getTabButtonExtraComponentBounds (const juce::TabBarButton&, juce::Rectangle<int>& textArea,
                                                           juce::Component& extraComp) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;
    void drawTabbedButtonBarBackground (juce::TabbedButtonBar&, juce::Graphics&) override;
    void drawGroupComponentOutline (juce::Graphics&, int width, int height, const juce::String& text,
                                    const juce::Justification&, juce::GroupComponent&) override;
    // The icon is null when the window has none. titleSpaceX and titleSpaceW delimit the strip
    // that the window buttons leave free for the title.
    void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX,
                                     int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft) override;
    void drawResizableWindowBorder (juce::Graphics&, int w, int h, const juce::BorderSize<int>&, juce::ResizableWindow&) override;
    // The size answered here is what drawTooltip later receives as width and height, so both need
    // the same text layout and margins.
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea, juce::TextLayout&) override;

    //==============================================================================
    // Shared painters.
    void drawWidgetShadow (juce::Graphics&, const juce::Component&, juce::Rectangle<float>) const;
    // A fixed form of drawShadowLayers: it gives the same result as 7 layers with corner 5. Being
    // static, it knows no theme, so the caller must choose a suitable colour.
    static void drawSoftShadow (juce::Graphics&, juce::Colour, juce::Rectangle<float>, juce::Point<float> offset, float spread);
    static void drawInnerShadow (juce::Graphics&, const juce::Path&, juce::Colour);
    // The corner applies to the ungrown rectangle; larger layers add their growth to it, which
    // keeps the curves concentric. Fewer than 1 layer, an empty rectangle or a spread of 0 draws
    // nothing, even for a single layer.
    static void drawShadowLayers (juce::Graphics&, juce::Colour, int layers, juce::Rectangle<float>, float corner,
                                  juce::Point<float> offset, float spread);
    static juce::Rectangle<float> roundRectangle (juce::Rectangle<float>);
    void drawUpDownArrows (juce::Graphics&, juce::Colour c1, juce::Colour c2, juce::Point<float> position,
                           juce::Point<float> size, float factor) const;
    // Takes the outer box and insets it itself. The inner pair is h - 5 high and needs more than 2
    // to have any area, so the height should exceed 7.
    void drawDoubleArrows (juce::Graphics&, float x, float y, float width, float height) const;
    void drawLightButtonBackground (juce::Graphics&, juce::Button&, bool highlighted, bool down);
    void drawComboField (juce::Graphics&, juce::Colour, bool enabled, bool hot, bool down, juce::Rectangle<int> bounds,
                         bool highlight, bool drawArrow);
    void drawPopupMenuPanel (juce::Graphics&, int width, int height, bool hasTargetComponent);
    /** The texture overlay of the manager, clipped to the path. */
    void drawTextureIn (juce::Graphics&, const juce::Path& clip, juce::Rectangle<float> area, int slot, float opacity) const;

    // Both shade helpers choose their direction from lightTheme, so before the first updatePalette
    // they act as in a dark theme.
    juce::Colour shadeTowardBackground (juce::Colour, float amount) const;
    juce::Colour shadeAwayFromBackground (juce::Colour, float amount) const;

    /** The fancy font at height 13. */
    juce::Font getUiFont() const;
    /** The fancy font for a field of the given height: h - 2 within 3..13, 13 when h <= 0. */
    juce::Font getFieldFont (int componentHeight) const;

private:
    void drawLightLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&, float alpha);
    void drawLightSliderThumb (juce::Graphics&, juce::Point<float> centre, bool horizontal, float band, bool main,
                               bool hot, juce::Colour barColour, float alpha);
    void drawSliderBed (juce::Graphics&, juce::Rectangle<float>, juce::Colour base, float alpha, const juce::Component&);
    void drawSliderGroove (juce::Graphics&, juce::Rectangle<float>, juce::Colour base, bool hot, bool enabled, float alpha);
    void drawSliderBar (juce::Graphics&, juce::Rectangle<float> groove, juce::Rectangle<float> bar, juce::Colour barColour,
                        juce::Colour accent, juce::Colour base, bool hot, float alpha);
    void drawSliderThumb (juce::Graphics&, juce::Rectangle<float>, juce::Colour base, juce::Colour barColour,
                          juce::Colour accent, bool hot, bool enabled, float alpha, const juce::Component&);
    void drawDarkSegmentButton (juce::Graphics&, juce::Button&, bool over, bool down);
    void drawDarkPlainButton (juce::Graphics&, juce::Button&, bool over, bool down);
    void drawDarkModeButton (juce::Graphics&, juce::Button&, bool over, bool down);
    void drawModeButtonText (juce::Graphics&, juce::TextButton&, bool over, bool down);
    void drawPlainButtonText (juce::Graphics&, juce::TextButton&, bool over, bool down);
    void drawLabelText (juce::Graphics&, juce::Label&, juce::Colour, bool themed);

    // Set from a reference, so it is not null, but it is not owned: the manager has to outlive
    // every use of this object.
    PluginLookAndFeelManager* manager;
    int variant;
    bool lightTheme = false;
    int changeCounter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginLookAndFeel)
};
