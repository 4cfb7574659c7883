#pragma once

#include "zyv_loudness/pages/LoudnessGuiComponentManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

class LoudnessGuiStandard;
class PluginGuiParameterComponents;

/**
    The settings pages: the base of the standard GUI that builds its page controls
    by name and lays them out with pooled flex boxes on every layout pass. It holds
    the controls every page shares, the page builders, the row and group builders
    and the three context menus.

    Every control it places writes exactly one parameter through the table's
    setters (or one process-wide setting); the GUI follows through its refresh.
*/
class LoudnessGuiTab : public LoudnessGuiComponentManager
{
public:
    /** Page identifiers written by each page layout (0: none). */
    enum PageId : int
    {
        pageNone = 0,
        pageCompression = 1,
        pageLoudness = 10,
        pageLimiter = 11,
        pageVisualization = 12,
        pageTheme = 13,
        pageSettings = 14,
        pageUpdate = 15,
        pageAbout = 16
    };

    /** Insets of a group's content rectangle. */
    struct GroupInsets
    {
        float left, right, top, bottom;
    };

    static constexpr int poolSize = 1024;

    explicit LoudnessGuiTab (const char* observerName);
    ~LoudnessGuiTab() override;

    //==============================================================================
    /** Creates the shared controls and wires the fixed pages; once, after the interfaces are attached. */
    void setup();

    /** Lays out the page of a main tab (0 Compression .. 7 About); -1 lays out none and hides every page control. */
    void layoutSelectedPage (int mainTab);

    //==============================================================================
    /** The next pool box, reset, with direction row or column; the last box again once the pool is spent. */
    juce::FlexBox& acquirePooledItem (juce::FlexBox::Direction direction);
    /** The next pool box as a row holding the component with flex 1. */
    juce::FlexBox& acquirePooledItemDefault (juce::Component& component);
    /** A row box holding the group of that title (found or created) with flex 1. */
    juce::FlexBox& addGroupFlexItem (const juce::String& title, const juce::String& suffix = {});
    /** The page column: the main tab bar (27), a gap, and with the header the three header groups. */
    juce::FlexBox& getPageFrame (bool withHeader);
    /** Boxes handed out in this pass. */
    std::size_t getPoolCursor() const noexcept { return poolCursor; }

    /** The insets of an inset kind (0..3); other kinds give zero insets. */
    static GroupInsets getGroupInsets (int kind) noexcept;
    /** The content rectangle of a group bounds for an inset kind. */
    static juce::Rectangle<float> getContentBounds (juce::Rectangle<float> group, int kind) noexcept;
    /** The content rectangle of the group of that title (created empty when missing). */
    juce::Rectangle<float> getGroupBounds (const juce::String& title, int kind);
    /** The group's rectangle moved vertically by dy, same size. */
    juce::Rectangle<float> getGroupBoundsShifted (const juce::String& title, float dy);
    /** Makes box the column content of a one-row group holding the item. */
    void setupGroupRow (juce::FlexBox& box, juce::FlexItem contentItem);
    /** Appends the integrated-loudness reset button to a row. */
    void setupIntegratedResetButton (juce::FlexBox& row, const juce::String& buttonName, bool enable);
    /** Shows a parameter's label and slider in a popup next to target; the slider goes back to its parent when it closes. */
    void showSliderPopup (juce::Slider& slider, juce::Label& label, const juce::String& suffix, juce::Component* target);

    //==============================================================================
    /** The look of a built widget: kinds 0, 1 normal, 2 output, 3 list boxes; others unchanged. */
    void applyComponentLookAndFeel (juce::Component& component, int kind);
    void styleComponent (juce::Component& component, int kind) override;
    /** The fancy font at 13. */
    juce::Font getComponentFont() override;
    /** The symbol-font glyph of an icon tag, or the text itself. */
    static juce::String getIconText (const juce::String& text);

    //==============================================================================
    // Page layouts.
    void layoutPageCompression();
    void layoutPageLoudness();
    void layoutPageLimiter();
    void layoutPageVisualization();
    void layoutPageTheme();
    void layoutPageSettings();
    void layoutPageUpdate();
    void layoutPageAbout();

    /** Lays out the Update page's groups; installed by the update check (null: the page shows its frame only). */
    std::function<void()> updatePageLayout;

    //==============================================================================
    // Rows, columns and groups.
    juce::FlexBox& getRowLoudnessType (bool withExtras);
    juce::FlexBox& getRowPresets();
    juce::FlexBox& getRowOutputType();
    void updateOutputTypeButtons();
    /** The output type the buttons show: "Bypass" while the host's bypass switch is on, else "outputType". */
    int getShownOutputType() const;
    juce::FlexBox& getColumnRate();
    juce::FlexBox& getColumnLookahead();
    juce::FlexBox& getColumnKnee();
    juce::FlexBox& getColumnDryWet();
    juce::FlexBox& getColumnGain (int floatIndex);
    void updateLookaheadSlider();

    juce::FlexBox& getGroupDetectorEQ();
    juce::FlexBox& getRowDetectorEQMonitor();
    juce::FlexBox& getRowDetectorEQTrimMix();
    juce::FlexBox& getRowDetectorEQLowPass();
    juce::FlexBox& getRowDetectorEQMid();
    juce::FlexBox& getRowDetectorEQHighPass();
    juce::FlexBox& getGroupAdaptiveWindow();
    juce::FlexBox& getRowAdaptiveGeneral();
    juce::FlexBox& getRowAdaptiveThreshold();

    juce::FlexBox& getRowLimiterThreshold();
    juce::FlexBox& getRowLimiterLookahead();
    juce::FlexBox& getRowLimiterCeiling();
    juce::FlexBox& getColumnLimiter();
    juce::FlexBox& getGroupCompressorCompensation();
    /** Puts the Learn / Lock / Reset button into the state of the parameters and installs its click. */
    void syncCompensationActionButton (juce::TextButton& button);

    juce::FlexBox& getRowVisualizerGeneral();
    juce::FlexBox& getRowBucketSize();
    juce::FlexBox& getRowDeltaField();
    juce::FlexBox& getRowShaderParams();
    juce::FlexBox& getRowPanelParams();
    juce::FlexBox& getRowTheme();
    juce::FlexBox& getRowUiSettings();
    juce::FlexBox& getRowSettingsButtons();
    juce::FlexBox& getRowUpdateLogo();

    /** Lays out the "Visualization" group and returns the area handed to the visualiser. */
    juce::Rectangle<float> getGroupVisualization (bool tallTitle = false);
    void setupVisualizerButtons (const juce::String& title);
    /** The file buttons and the file's name at the start of the visualiser's button row. */
    void addTransportItems (juce::FlexBox& row);
    void layoutVisualizerRange (juce::Rectangle<float>& area);
    void layoutThresholdColumn (juce::Rectangle<float>& area);
    void layoutRatioColumn (juce::Rectangle<float>& area);

    void setupDynamicsButtons (const juce::String& title);
    juce::FlexBox& getRowRange (int labelFloat, juce::Component* minimum, juce::Component* range, juce::Component* maximum,
                                juce::Component* toggle, juce::Component* comboBox, const juce::String& suffix);
    juce::FlexBox& getRowSourceRange();
    juce::FlexBox& getRowTargetRange();
    juce::FlexBox& getGroupRanges();
    juce::FlexBox& getColumnAttackRelease (bool attack, bool gate);

    void setupWindowDuration (juce::FlexBox& row, int kind);
    juce::FlexBox& getRowHistory();
    juce::FlexBox& getRowBlockSize();
    juce::FlexBox& getRowLookaheadBudget();
    juce::FlexBox& getRowTempo();
    juce::FlexBox& getRowDither();
    juce::FlexBox& getRowDelayCompensation();
    juce::FlexBox& getGroupGeneral();
    juce::FlexBox& getGroupLatency();

    juce::FlexBox& getGroupTextures();
    juce::FlexBox& getRowTexture (int slot);

    juce::FlexBox& getRowColor (juce::Component* picker, int firstFloat);
    juce::FlexBox& getGroupColors();
    juce::FlexBox& getGroupVisualizer();
    juce::FlexBox& getRowVisualizerToggles();
    juce::FlexBox& getRowAboutLogos();

    juce::FlexBox& getRowAboutDescription();
    juce::FlexBox& getRowAboutNotice();
    /** While a damaged global settings file is held unwritten: what failed, where the copy is and what to do; else null. */
    juce::FlexBox* getRowSettingsNotice();
    juce::FlexBox& getRowLinks();
    juce::FlexBox& getGroupAbout();
    /** "ZYV Kavrel v" and the version, composed once per process. */
    static const juce::String& getAboutDescription();

    //==============================================================================
    // Context menus: built from the current parameters; each item carries its action.
    juce::PopupMenu buildVisualizerPopupMenu();
    juce::PopupMenu buildSnapshotsPopupMenu();
    juce::PopupMenu buildDynamicsPopupMenu();
    void triggerVisualizerPopupMenu (juce::Component* target);
    void triggerSnapshotsPopupMenu (juce::Component* target);
    void triggerDynamicsPopupMenu (juce::Component* target);
    void showPopupMenu (juce::PopupMenu& menu, juce::Component* target);
    juce::PopupMenu::Options getPopupMenuOptions (juce::Component* target);
    /** A right click inside the visualiser's visible area opens the visualizer menu. */
    void mouseDown (const juce::MouseEvent& event) override;
    /** Where the visualizer menu opens from a right click, in the visualiser's own pixels. */
    static bool isInsideVisibleArea (juce::Rectangle<float> visible, juce::Point<float> position) noexcept;

    /** Turns a ratio text into its value: "4:1" or "4" (compression), "1:2" or "2" (expansion); 0 when neither. */
    static double parseRatioText (const juce::String& text, bool expansion);
    /** The ratio text of a value: "4.00:1" or "1:2.00". */
    static juce::String formatRatioText (double value, bool expansion);

    //==============================================================================
    /** The page controls the last pass placed. */
    bool wasPlacedLastPass (const juce::Component* component) const;

    const juce::FlexItem::Margin marginAll { 2, 2, 2, 2 };
    const juce::FlexItem::Margin marginTopSides { 2, 2, 0, 2 };
    const juce::FlexItem::Margin marginTopLeft { 2, 0, 0, 2 };
    const juce::FlexItem::Margin marginTopRight { 2, 3, 0, 0 };
    const juce::FlexItem::Margin marginTop { 2, 0, 0, 0 };
    const juce::FlexItem::Margin marginTop3Sides { 3, 2, 0, 2 };

    std::int32_t layoutPageId = pageNone;
    /** The area last handed to the visualiser, in this component's pixels. */
    juce::Rectangle<float> visualiserArea;

    /** The shared controls; null until setup. */
    std::unique_ptr<juce::ImageComponent> aboutLogo, vstLogo, asioLogo;
    std::array<std::unique_ptr<juce::ToggleButton>, 3> outputTypeButtons;
    std::unique_ptr<juce::ComboBox> loudnessTypeComboBox;
    juce::TextButton* channelLinkButton = nullptr;

    /** Test seams: the file chooser of the texture rows (answers a file or nothing) and the slider popup. */
    std::function<void (std::function<void (const juce::File&)>)> chooseTextureImage;

protected:
    LoudnessGuiStandard& gui();
    PluginGuiParameterComponents* controls() const;
    juce::Slider* slider (int floatIndex) const;
    juce::ComboBox* combo (int intIndex) const;
    juce::ToggleButton* toggle (int boolIndex) const;
    bool isStandaloneApp() const;
    int getOptimizationPhase() const;

private:
    void setupPageAbout();
    void setupPageLimiting();
    void setupPageLimiter();
    void setupPageVisualization();
    void setupPageTheme();
    void setupPageSettings();

    /** Counts a component as a page control, hidden by every pass that does not place it. */
    void adoptPageComponent (juce::Component* component);
    void hideUnplacedPageComponents (bool layingOut);
    void layoutGroupContent (juce::FlexBox& box, const juce::String& group, int kind, float dy = 0.0f);
    juce::Label* findLabel (const juce::String& text, const juce::String& suffix = {});
    float floatParam (int index) const;
    int intParam (int index) const;
    bool boolParam (int index) const;
    void setFloatParam (int index, float value);
    void setIntParam (int index, int value);
    void setBoolParam (int index, bool value);

    std::vector<juce::FlexBox> flexBoxPool;
    std::size_t poolCursor = 0;

    std::vector<juce::Component::SafePointer<juce::Component>> pageComponents;
    std::unordered_set<const juce::Component*> placedLastPass;

    std::unique_ptr<juce::FileChooser> textureChooser;
    juce::Component::SafePointer<juce::Component> popupSliderParent;
    juce::Component::SafePointer<juce::Slider> popupSlider;
    juce::Rectangle<int> popupSliderBounds;

    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessGuiTab)
};
