// Renders every themed widget state, light and dark, in each colour variant,
// keeps the snapshots as PNG files in gui-gallery/ of the working folder and
// checks their pixels.
#include "zyv_common/gui/GuiComponentManager.h"
#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
namespace Style = PluginComponentStyle;
using Colours4 = std::array<juce::Colour, 4>;

// The order matters: the array goes whole to setThemeColours, and the accent checks read index 0
// back through getColour (0). Dark renders use the same four colours and differ only in the flag
// passed with them.
const Colours4 lightTheme { juce::Colour (0xff2f6fd0), juce::Colour (0xffd8d8dc), juce::Colour (0xff3a9a48), juce::Colour (0xff202226) };

/** A region painted by a look-and-feel method that needs no live widget. */
struct Painter : juce::Component
{
    // Must be set before the first paint, since calling an empty std::function throws. It gets no
    // size, so each lambda repeats the width and height that build gives the region.
    std::function<void (juce::Graphics&, PluginLookAndFeel&)> draw;
    // The cast to a reference throws std::bad_cast under a foreign look-and-feel. A painter has
    // none of its own and inherits the gallery's, so render must apply one before anything is
    // drawn.
    void paint (juce::Graphics& g) override { draw (g, dynamic_cast<PluginLookAndFeel&> (getLookAndFeel())); }
};

// Collects the widget states on one panel for a single snapshot. Construct it, set the
// look-and-feel, call build once, then take the picture; topTabs and tickedToggle stay null until
// build has run.
struct Gallery : juce::Component
{
    explicit Gallery (PluginLookAndFeelManager& m) : manager (m) {}

    PluginLookAndFeelManager& manager;
    std::vector<std::unique_ptr<juce::Component>> owned;
    std::vector<std::pair<juce::String, juce::Component*>> regions;
    juce::Rectangle<int> tickArea, tabBarArea;
    juce::TabbedButtonBar* topTabs = nullptr;
    juce::ToggleButton* tickedToggle = nullptr;
    int column = 0, row = 0;

    // Places a widget at the next free spot, shows it, records it under its name and takes
    // ownership. With the default width of 150 the offsets run 0, 160, 320, 480, 640; the next,
    // 800, would end at 950, past 940, so a row holds five of them. The row step is 70 whatever
    // the height. The returned reference stays valid because only the pointer moves, not the
    // widget.
    template <typename Widget>
    Widget& add (const juce::String& name, std::unique_ptr<Widget> widget, int width = 150, int height = 30)
    {
        auto& ref = *widget;
        if (column + width > 940)
        {
            column = 0;
            row += 1;
        }
        ref.setBounds (10 + column, 80 + row * 70, width, height);
        column += width + 10;
        addAndMakeVisible (ref);
        regions.emplace_back (name, &ref);
        owned.push_back (std::move (widget));
        return ref;
    }

    // Adds a button whose name is also its caption and marks it as themed. styleFlags are property
    // names, each set to true; edges is a mask of juce::Button connected-edge flags. The toggle
    // state is set without notification, so "on" can be drawn without a click.
    juce::TextButton& button (const juce::String& name, std::initializer_list<const char*> styleFlags, bool toggleable = false, bool on = false,
                              int edges = 0, bool enabled = true)
    {
        auto& b = add (name, std::make_unique<juce::TextButton> (name));
        b.setButtonText (name);
        b.getProperties().set (Style::themed, true);
        for (auto* p : styleFlags)
            b.getProperties().set (p, true);
        b.setClickingTogglesState (toggleable);
        b.setToggleState (on, juce::dontSendNotification);
        b.setConnectedEdges (edges);
        b.setEnabled (enabled);
        return b;
    }

    // Fills the whole area behind the widgets. The panel check reads its pixel at x 1, which is
    // bare panel because add places nothing left of x 10.
    void paint (juce::Graphics& g) override { manager.drawPanelBackground (g, getLocalBounds()); }

    // Adds the widgets in a fixed order, so repeated renders have equal layouts, which the
    // before-and-after texture comparison counts on. The look-and-feel key must already be set on
    // the gallery, as the combo boxes ask for it while they are added.
    void build()
    {
        // Sliders.
        auto slider = [&] (const juce::String& name, juce::Slider::SliderStyle style, double min, double max, double value,
                           bool minRelative, int w, int h, bool enabled = true)
        {
            auto& s = add (name, std::make_unique<juce::Slider> (style, juce::Slider::NoTextBox), w, h);
            s.setRange (min, max);
            if (style == juce::Slider::TwoValueHorizontal || style == juce::Slider::TwoValueVertical || style == juce::Slider::ThreeValueHorizontal)
            {
                // Puts the outer thumbs at 20 % and 70 % of the range, so 0.2 and 0.7 for 0 to 1.
                // They go first so that the value of 0.5 then falls between them on the
                // three-value slider.
                s.setMinAndMaxValues (min + 0.2 * (max - min), min + 0.7 * (max - min), juce::dontSendNotification);
            }
            s.setValue (value, juce::dontSendNotification);
            if (minRelative)
                s.getProperties().set (Style::minRelative, true);
            s.setEnabled (enabled);
        };
        slider ("linear", juce::Slider::LinearHorizontal, 0, 1, 0.6, false, 200, 40);
        slider ("linear bipolar", juce::Slider::LinearHorizontal, -1, 1, 0.5, false, 200, 30);
        // Same range and value as the bipolar slider before it, so the minRelative flag alone
        // accounts for a difference between the two.
        slider ("linear min relative", juce::Slider::LinearHorizontal, -1, 1, 0.5, true, 200, 30);
        slider ("linear disabled", juce::Slider::LinearHorizontal, 0, 1, 0.4, false, 200, 30, false);
        slider ("two value", juce::Slider::TwoValueHorizontal, 0, 1, 0.5, false, 200, 30);
        slider ("three value", juce::Slider::ThreeValueHorizontal, 0, 1, 0.5, false, 200, 30);
        slider ("vertical", juce::Slider::LinearVertical, 0, 1, 0.7, false, 30, 60);
        slider ("rotary", juce::Slider::RotaryHorizontalVerticalDrag, 0, 1, 0.7, false, 60, 60);
        slider ("rotary bipolar", juce::Slider::RotaryHorizontalVerticalDrag, -12, 12, 6, false, 60, 60);
        slider ("rotary disabled", juce::Slider::RotaryHorizontalVerticalDrag, 0, 1, 0.3, false, 60, 60, false);

        // Toggles and tick boxes.
        auto toggle = [&] (const juce::String& name, bool on, bool enabled, bool noShadow, bool highlight)
        {
            auto& t = add (name, std::make_unique<juce::ToggleButton> (name));
            t.setToggleState (on, juce::dontSendNotification);
            t.setEnabled (enabled);
            if (noShadow)
                t.getProperties().set (Style::noshadow, true);
            if (highlight)
                t.getProperties().set (Style::highlight, true);
            return &t;
        };
        tickedToggle = toggle ("toggle on", true, true, false, false);
        toggle ("toggle off", false, true, false, false);
        toggle ("toggle disabled on", true, false, false, false);
        toggle ("toggle noshadow", false, true, true, false);
        toggle ("toggle highlight", true, true, false, true);

        // Text buttons.
        button ("plain", {});
        button ("highlight", { "highlight" });
        button ("toggle on", {}, true, true);
        // Each of this pair is flagged as joined to the other although add leaves 10 px between
        // them: the join is told by the flags, not by the positions.
        button ("segment left", {}, true, true, juce::Button::ConnectedOnRight);
        button ("segment right", {}, true, false, juce::Button::ConnectedOnLeft);
        button ("segmented", { "segmented" }, true, false);
        button ("Bypass", { "levelerContourMode" });
        button ("Active", { "levelerLimiterMode" });
        button ("mode disabled", { "levelerCompensationAction" }, false, false, 0, false);
        button ("subpage", { "subpage" });
        button ("subpage back", { "subpage", "subpageBack" });
        button ("combo like", { "comboBoxLike", "segmented" });
        button (getSymbolicGlyph ("<settings>"), { "symbolic" });
        button ("disabled", {}, false, false, 0, false);
        auto& pressed = button ("pressed", {});
        // Set last, because juce::Button works its state out from the mouse again when its
        // visibility or enablement changes, which would undo a forced press.
        pressed.setState (juce::Button::buttonDown);
        auto& unthemed = add ("unthemed", std::make_unique<juce::TextButton> ("unthemed"));
        unthemed.setButtonText ("unthemed");

        // Combo boxes.
        for (const bool highlight : { false, true })
        {
            auto combo = createComboBox();
            if (highlight)
                combo->getProperties().set (Style::highlight, true);
            combo->addItem ("First choice", 1);
            combo->addItem ("Second choice", 2);
            auto& c = add (highlight ? "combo highlight" : "combo", std::move (combo));
            manager.applyLookAndFeel (&c, PluginLookAndFeelManager::getLookAndFeelKey (this, 1));
            // Id 0 means no selection, so the plain box shows its placeholder while the
            // highlighted one shows "Second choice".
            c.setSelectedId (highlight ? 2 : 0, juce::dontSendNotification);
        }

        // Labels.
        auto label = [&] (const juce::String& name, std::initializer_list<const char*> styleFlags, const juce::String& text, int h = 30)
        {
            auto& l = add (name, std::make_unique<juce::Label> (name, text), 150, h);
            for (auto* p : styleFlags)
                l.getProperties().set (p, true);
        };
        label ("label", { "themed" }, "Themed label");
        label ("label accent", { "themed", "accent", "highlight" }, "Accent");
        label ("label muted", { "themed", "muted" }, "Muted");
        label ("label noshadow", { "themed", "noshadow" }, "No shadow");
        label ("label plain", {}, "Framework label");
        label ("label lines", { "themed", "multiline" }, "First line\nSecond line", 44);
        label ("label wrap", { "themed", "wordWrap" }, "A longer text that wraps over lines", 44);

        // Text editors.
        for (const bool flat : { false, true })
        {
            auto editor = std::make_unique<PluginPlainTextEditor> ();
            editor->setText (flat ? "flat editor" : "themed editor");
            if (flat)
                editor->getProperties().set (Style::flat, true);
            add (flat ? "editor flat" : "editor", std::move (editor));
        }

        // Groups.
        auto& titled = add ("group", std::make_unique<juce::GroupComponent> ("group", "Settings"), 150, 50);
        titled.getProperties().set (Style::groupDivider, true);
        add ("group untitled", std::make_unique<juce::GroupComponent> ("line", ""), 150, 30);

        // Tabs.
        auto tabs = [&] (const juce::String& name, juce::TabbedButtonBar::Orientation orientation, int w, int h)
        {
            auto& bar = add (name, std::make_unique<juce::TabbedButtonBar> (orientation), w, h);
            for (auto* title : { "General", "Leveler", "Limiter" })
                bar.addTab (title, juce::Colours::transparentBlack, -1);
            // Brings "Leveler" to the front without a change message. render reads tab button 1 as
            // the front tab, so the two indices must stay equal.
            bar.setCurrentTabIndex (1, false);
            return &bar;
        };
        topTabs = tabs ("tabs top", juce::TabbedButtonBar::TabsAtTop, 300, 30);
        tabs ("tabs left", juce::TabbedButtonBar::TabsAtLeft, 30, 240);

        // Table header.
        auto header = std::make_unique<juce::TableHeaderComponent>();
        header->addColumn ("Product", 1, 120);
        header->addColumn ("Version", 2, 100);
        header->setSortColumnId (1, true);
        add ("table header", std::move (header), 240, 26);

        // Painted-only parts: menu items, menu panel, tooltip, window frame and title.
        auto painter = [&] (const juce::String& name, int w, int h, std::function<void (juce::Graphics&, PluginLookAndFeel&)> draw)
        {
            auto p = std::make_unique<Painter>();
            p->draw = std::move (draw);
            add (name, std::move (p), w, h);
        };
        painter ("menu", 200, 120, [] (juce::Graphics& g, PluginLookAndFeel& lf) {
            lf.drawPopupMenuBackground (g, 200, 120);
            // The five flags mean separator, active, highlighted, ticked and has sub-menu. The
            // rows are stacked by hand: 4 + 26 = 30, 30 + 26 = 56, 56 + 10 = 66, and the last one
            // ends at 92 of the 120 px.
            lf.drawPopupMenuItem (g, { 0, 4, 200, 26 }, false, true, true, true, false, "Highlighted", "Ctrl+H", nullptr, nullptr);
            lf.drawPopupMenuItem (g, { 0, 30, 200, 26 }, false, true, false, false, true, "Sub-menu", {}, nullptr, nullptr);
            lf.drawPopupMenuItem (g, { 0, 56, 200, 10 }, true, true, false, false, false, {}, {}, nullptr, nullptr);
            lf.drawPopupMenuItem (g, { 0, 66, 200, 26 }, false, false, true, false, false, "Inactive", {}, nullptr, nullptr);
        });
        painter ("tooltip", 200, 40, [] (juce::Graphics& g, PluginLookAndFeel& lf) { lf.drawTooltip (g, "A tooltip that says what it does", 200, 40); });
        painter ("window frame", 150, 60, [] (juce::Graphics& g, PluginLookAndFeel& lf) {
            // A flat fill in light palettes: shown under a title bar so the region carries both.
            juce::DocumentWindow window ("Frame", juce::Colours::black, 0, false);
            // This window is neither on the desktop nor a child of the gallery, so it inherits no
            // look-and-feel and has to be given the painter's while it is drawn.
            window.setLookAndFeel (&lf);
            lf.drawResizableWindowBorder (g, 150, 60, {}, window);
            lf.drawDocumentWindowTitleBar (window, g, 150, 24, 0, 150, nullptr, true);
            window.setLookAndFeel (nullptr);
        });
        painter ("title bar", 300, 30, [] (juce::Graphics& g, PluginLookAndFeel& lf) {
            juce::DocumentWindow window ("ZYV Kavrel", juce::Colours::black, 0, false);
            window.setLookAndFeel (&lf);
            lf.drawDocumentWindowTitleBar (window, g, 300, 30, 0, 300, nullptr, false);
            window.setLookAndFeel (nullptr);
        });

        // Sized last, as the row count is known only now. The widgets above end in row 10, which
        // gives 100 + 11 * 70 + 200 = 1070 px; the extra 200 leaves room for regions taller than
        // one row.
        setSize (960, 100 + (row + 1) * 70 + 200);
    }
};

// Plain copies that outlive the gallery. The picture is taken at scale 1.0, so positions in the
// gallery are also pixel positions in the image.
struct Snapshot
{
    juce::Image image;
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> regions;
    juce::Rectangle<int> tick, frontTab;
};

// Compares exactly with the top left pixel and stops at the first difference. The right and bottom
// edges are exclusive, and an empty area counts as uniform. Keep the area inside the image, as
// juce::Image reads pixels beyond it as transparent.
bool isUniform (const juce::Image& image, juce::Rectangle<int> area)
{
    const auto first = image.getPixelAt (area.getX(), area.getY());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y) != first)
                return false;
    return true;
}

// overlaidWith paints its argument over the object it is called on, hence the swap. On an opaque
// bottom, a top with alpha 0.92 gives 92 % top and 8 % bottom in each channel.
juce::Colour over (juce::Colour top, juce::Colour bottom)
{
    return bottom.overlaidWith (top);
}

// Allows 2 steps of 255 per channel for rounding in the blending; alpha is not compared.
void expectNear (juce::Colour actual, juce::Colour expected, const juce::String& what)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), 2) << what;
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 2) << what;
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 2) << what;
}

class GuiLookAndFeelGallery : public testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here skips the test body as well, so the bodies can count on the folder and the
        // prepared slots.
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs a display";
        folder = juce::File::getCurrentWorkingDirectory().getChildFile ("gui-gallery");
        folder.createDirectory();
        // The texture test refills these same three slots later. googletest builds a new fixture
        // for each test, so every test starts with its own manager.
        for (const int slot : { 0, 1, 3 })
            manager.prepareTexture (slot, {}, 256, 256);
    }

    // Draws one whole gallery and returns copies of what the checks need. The theme is set on each
    // call, so a render does not depend on the dark flag of the one before. An empty fileName
    // writes no file.
    Snapshot render (int variant, bool dark, const juce::String& fileName)
    {
        manager.setThemeColours (lightTheme, dark);
        Gallery gallery (manager);
        gallery.getProperties().set (Style::lookAndFeelKey, variant);
        manager.applyLookAndFeel (&gallery, variant);
        gallery.build();

        Snapshot snapshot;
        snapshot.image = gallery.createComponentSnapshot (gallery.getLocalBounds(), true, 1.0f);
        for (const auto& [name, component] : gallery.regions)
            snapshot.regions.emplace_back (name, component->getBounds());

        // The tick box sits at x 6, vertically centred, 15.4 px wide; its inner fill is away from the outline.
        const auto toggle = gallery.tickedToggle->getBounds();
        // Worked through: "toggle on" lands in row 1 at column 670, so its bounds start at (680,
        // 150) with a height of 30. The box then starts at (686, 157), as (30 - 15) / 2 is 7 in
        // whole numbers, and the light test samples its fill at (688, 169).
        snapshot.tick = { toggle.getX() + 6, toggle.getY() + (toggle.getHeight() - 15) / 2, 15, 15 };
        // Tab button bounds are relative to the bar, so the bar's position is added to reach
        // gallery coordinates.
        snapshot.frontTab = gallery.topTabs->getTabButton (1)->getBounds() + gallery.topTabs->getPosition();

        if (fileName.isNotEmpty())
        {
            const auto file = folder.getChildFile (fileName);
            // juce::FileOutputStream appends to an existing file, so a picture from an earlier run
            // has to go first.
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (snapshot.image, out);
        }
        gallery.setLookAndFeel (nullptr);
        return snapshot;
    }

    PluginLookAndFeelManager manager;
    juce::File folder;
};
} // namespace

// Makes eight pictures, gallery-0-light.png to gallery-3-dark.png. A file that was not written
// ends the test at once, while a region of one single colour is only recorded, so one run lists
// them all by widget and picture.
TEST_F (GuiLookAndFeelGallery, EveryWidgetDrawsInEveryVariantLightAndDark)
{
    for (int variant = 0; variant < 4; ++variant)
    {
        for (const bool dark : { false, true })
        {
            const auto name = juce::String ("gallery-") + juce::String (variant) + (dark ? "-dark.png" : "-light.png");
            const auto snapshot = render (variant, dark, name);
            ASSERT_TRUE (folder.getChildFile (name).existsAsFile());
            for (const auto& [widget, bounds] : snapshot.regions)
                EXPECT_FALSE (isUniform (snapshot.image, bounds)) << widget << " in " << name;
        }
    }
}

TEST_F (GuiLookAndFeelGallery, LightTickTabBarAndPanelBarShowTheAccentColours)
{
    // Comes first because it sets the light theme; the colours read from the manager below then
    // belong to this picture.
    const auto snapshot = render (1, false, {});
    auto* lookAndFeel = manager.getLookAndFeel (1);
    ASSERT_TRUE (lookAndFeel->isLightTheme());
    const auto background = manager.getBackgroundColour();
    const auto accent = manager.getColour (0);

    // Light tick fill: the accent darkened by 0.08, away from the tick stroke.
    expectNear (snapshot.image.getPixelAt (snapshot.tick.getX() + 2, snapshot.tick.getY() + 12), accent.darker (0.08f), "tick fill");

    // Front tab: the indicator bar along the bottom of the box in the selection colour at 0.92.
    const auto tab = snapshot.frontTab;
    const auto barPixel = snapshot.image.getPixelAt (tab.getCentreX(), tab.getBottom() - 4);
    expectNear (barPixel, over (lookAndFeel->selectionColour.withAlpha (0.92f), background), "front-tab bar");

    // Panel background: the source bar down the left edge at 0.72, below the header band.
    expectNear (snapshot.image.getPixelAt (1, 200), over (accent.withAlpha (0.72f), background), "panel source bar");
}

// Takes the same two pictures before and after the textures change. Variant and layout stay fixed,
// so the textures are the only input that differs: the light pair must match pixel for pixel and
// the dark pair must not.
TEST_F (GuiLookAndFeelGallery, NewTextureImagesChangeDarkSnapshotsOnly)
{
    const auto lightBefore = render (2, false, {});
    const auto darkBefore = render (2, true, {});

    const auto file = folder.getChildFile ("stripes.png");
    {
        // The inner block matters: its end closes the stream, and so flushes the PNG, before
        // prepareTexture reads the file.
        juce::Image stripes (juce::Image::RGB, 64, 64, true);
        juce::Graphics g (stripes);
        for (int x = 0; x < 64; x += 8)
        {
            g.setColour (x % 16 == 0 ? juce::Colours::magenta : juce::Colours::yellow);
            g.fillRect (x, 0, 8, 64);
        }
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (stripes, out);
    }
    for (const int slot : { 0, 1, 3 })
        ASSERT_TRUE (manager.prepareTexture (slot, file.getFullPathName(), 256, 256));

    const auto lightAfter = render (2, false, {});
    const auto darkAfter = render (2, true, {});

    auto differs = [] (const juce::Image& a, const juce::Image& b)
    {
        // Walking the size of a is enough, as both pictures come from the same layout.
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return true;
        return false;
    };
    EXPECT_FALSE (differs (lightBefore.image, lightAfter.image));
    EXPECT_TRUE (differs (darkBefore.image, darkAfter.image));
}
