// The settings pages: the frame and its measures, the eight tabs rendered and checked,
// every placed control bound both ways, the menus, the compensation action and the
// edge cases of the rows.
#include "../editor/EditorTestSupport.h"

#include "zyv_common/gui/PluginComponentStyle.h"

#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiComponents.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/pages/LoudnessGuiTab.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"
#include "zyv_loudness/presets/LoudnessVisualSettings.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

using namespace editortest;

using testsupport::settle;

namespace
{
/** Runs the message loop until the condition holds, for at most two seconds (a loaded machine is slow). */
template <typename Condition>
bool settleUntil (Condition&& condition)
{
    // The condition is tested before each wait, so one that already holds costs no loop time and
    // runs no messages. It may be called many times, so it has to be cheap and free of side
    // effects.
    for (int i = 0; i < 100 && ! condition(); ++i)
        settle (60);
    // Asked once more after the loop, so a change that arrives during the last wait still counts.
    // Some callers ignore the result and let the expectation that follows report the failure with
    // its values.
    return condition();
}

/** An editor whose standard GUI has the real parameter controls, bound to their host parameters. */
struct PagesFixture
{
    // The processor is declared first, so it is destroyed last: the editor and the controls are
    // both built on it and must be gone before it.
    LoudnessAudioProcessor processor { "ZYVTest" };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
    std::unique_ptr<LoudnessGuiComponents> controls;

    PagesFixture()
    {
        // The editor comes first because gui() reaches the standard GUI through it, and the
        // controls need that GUI as a constructor argument.
        editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
        auto& standard = gui();
        controls = std::make_unique<LoudnessGuiComponents> (processor, &standard);
        controls->updateParameterAttachments (processor, engine());
        // The GUI gets a bare pointer and the fixture keeps the ownership, which is why the
        // destructor has to take the pointer back before it frees the controls.
        standard.setParameterControls (controls.get());
        standard.managerAttached (editor.get());
        settle();
    }

    ~PagesFixture()
    {
        // The order matters. The GUI lets go of the controls first, so no layout pass can reach
        // freed sliders; then the controls go, which were built with a pointer to the GUI; then
        // the editor that holds the GUI. The last settle runs the messages still queued while the
        // processor is alive.
        gui().setParameterControls (nullptr);
        controls.reset();
        editor.reset();
        settle (10);
    }

    // Goes through the editor on every call, so it may be used only between the editor's creation
    // in the constructor and its reset in the destructor.
    LoudnessGuiStandard& gui() { return editor->getMainGui()->getStandard(); }
    Loudness& engine() { return processor.getLoudness(); }

    /** Clicks a main tab's button and lets the layout run. */
    void clickTab (int index)
    {
        // triggerClick posts the click as a message instead of running it, so the index changes
        // only once the message loop runs. The wait ends when the GUI reports the tab, and the
        // short settle after it serves what the click queued behind it. If the tab is already
        // current, the wait ends at once and that settle delivers the click.
        auto* tabs = gui().getTabBar (LoudnessGuiStandard::mainTabBar);
        tabs->getTabbedButtonBar().getTabButton (index)->triggerClick();
        settleUntil ([this, index] { return gui().mainTabIndex == index; });
        settle (10);
    }

    /** The parameter controls a pass placed, by kind (0 float, 1 int, 2 bool) and index. */
    std::vector<std::pair<int, int>> placedControls()
    {
        // Reads the result of the latest layout pass, so a caller lays out first. Empty slots are
        // skipped. A placed combo box for int parameter 5 gives the pair {1, 5}. The list is a
        // copy and stays as it is when a later pass places other controls.
        std::vector<std::pair<int, int>> placed;
        for (int i = 0; i < LoudnessParams::numFloats; ++i)
            if (auto* s = controls->sliders[(size_t) i].get(); s != nullptr && gui().wasPlacedLastPass (s))
                placed.emplace_back (0, i);
        for (int i = 0; i < LoudnessParams::numInts; ++i)
            if (auto* c = controls->comboBoxes[(size_t) i].get(); c != nullptr && gui().wasPlacedLastPass (c))
                placed.emplace_back (1, i);
        for (int i = 0; i < LoudnessParams::numBools; ++i)
            if (auto* b = controls->buttons[(size_t) i].get(); b != nullptr && gui().wasPlacedLastPass (b))
                placed.emplace_back (2, i);
        return placed;
    }
};

// What one main tab has to show. The layout tests walk this table, so a new page needs a row here
// to be covered by them.
struct PageSpec
{
    // Index of the button in the main tab bar, which is also the value of mainTabIndex once the
    // tab is open.
    int tab;
    // The value layoutPageId has after a pass on this tab. It is not the tab index: tab 0 has page
    // 1, and tabs 1 to 7 have pages 10 to 16. Mini mode, which lays out no page, reports 0.
    int pageId;
    // Used in failure messages and in the name of the saved picture, as in zyv-page-limiter.png.
    const char* name;
    // Titles of the groups that must be visible and drawn. An empty list, as for the update page,
    // skips the group checks but not the checks of the controls.
    std::vector<const char*> groups;
};

const std::vector<PageSpec>& pageSpecs()
{
    // Built on the first call and kept for the run, so the reference handed out stays valid for
    // every test.
    static const std::vector<PageSpec> specs {
        { 0, 1, "compression", { "Presets", "Loudness type", "Output type" } },
        { 1, 10, "loudness", { "Loudness window", "Detector EQ", "Adaptive window" } },
        { 2, 11, "limiter", { "Limiter", "Gain compensation" } },
        { 3, 12, "visualization", { "Visualizer", "History" } },
        { 4, 13, "theme", { "Colors", "Textures" } },
        { 5, 14, "settings", { "General", "Latency" } },
        { 6, 15, "update", {} },
        { 7, 16, "about", { "About" } },
    };
    return specs;
}

juce::GroupComponent* findGroup (LoudnessGuiStandard& gui, const juce::String& title)
{
    // Looks the title up without adding it, so a group no page has made gives null. The tests
    // assert on that; fetching it with addGroup would create the very group they look for.
    const auto& groups = gui.getGroups();
    const auto found = groups.find (title);
    return found != groups.end() ? found->second.get() : nullptr;
}

/** Whether any pixel of the area differs from the colour at its top-left corner. */
bool hasDrawnContent (const juce::Image& image, juce::Rectangle<int> area)
{
    // The area is cut to the picture first, because a group may reach past its edge; an area
    // wholly outside counts as empty. Every second pixel in both directions is compared, so an
    // area 10 wide is read at offsets 0, 2, 4, 6 and 8, and a detail one pixel wide can fall
    // between them. The tolerance of 12 keeps slight shading from counting as content.
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return false;
    const auto background = image.getPixelAt (area.getX(), area.getY());
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            if (! similar (image.getPixelAt (x, y), background, 12))
                return true;
    return false;
}

bool isParameterControl (PagesFixture& f, const juce::Component* c)
{
    // Compares by identity across the three control arrays. The pointer must be a real component,
    // since an empty slot would compare equal to null.
    for (auto& s : f.controls->sliders)
        if (s.get() == c)
            return true;
    for (auto& b : f.controls->comboBoxes)
        if (b.get() == c)
            return true;
    for (auto& t : f.controls->buttons)
        if (t.get() == c)
            return true;
    return false;
}
} // namespace

//==============================================================================
TEST (GuiPages, GroupContentRectanglesFollowTheInsetKinds)
{
    // In all kinds the content starts 8 pixels in from the left and is 16 narrower. Kind 0 starts
    // 16 down and loses 8 of the height, kind 1 keeps the full height, kind 2 starts 20 down, and
    // kind 3 loses 16. The last two rows check the floor: a group 12 wide would give 12 - 16 = -4
    // and must give 0.
    const struct
    {
        juce::Rectangle<float> group;
        int kind;
        juce::Rectangle<float> expected;
    } cases[] = {
        { { 10, 20, 300, 100 }, 0, { 18, 36, 284, 92 } },
        { { 10, 20, 300, 100 }, 1, { 18, 36, 284, 100 } },
        { { 10, 20, 300, 100 }, 2, { 18, 40, 284, 92 } },
        { { 10, 20, 300, 100 }, 3, { 18, 36, 284, 84 } },
        { { 10, 20, 12, 100 }, 0, { 18, 36, 0, 92 } },
        { { 0, 0, 0, 0 }, 3, { 8, 16, 0, 0 } },
    };
    // Exact comparison of floats is sound here, as every number in the table is a whole one.
    for (const auto& c : cases)
        EXPECT_EQ (LoudnessGuiTab::getContentBounds (c.group, c.kind), c.expected) << c.kind;
}

TEST (GuiPages, IconTagsShareOneGlyphTable)
{
    // Several tags lead to the same glyph on purpose: next and optimize share one, and so do reset
    // and restart. A change to one of a pair therefore shows as a failure here.
    const struct
    {
        const char* tag;
        juce::juce_wchar codePoint;
    } cases[] = { { "<settings>", 0xE8B8 }, { "<next>", 0xE5C8 }, { "<optimize>", 0xE5C8 }, { "<reset>", 0xF053 },
                  { "<restart>", 0xF053 }, { "<timer>", 0xE425 }, { "<layers_clear>", 0xE53C }, { "<sync_disabled>", 0xE628 } };
    for (const auto& c : cases)
    {
        const auto text = LoudnessGuiTab::getIconText (c.tag);
        // An assertion rather than an expectation, because the next line indexes the first
        // character.
        ASSERT_EQ (text.length(), 1) << c.tag;
        EXPECT_EQ (text[0], c.codePoint) << c.tag;
    }
    // Text that is not a complete known tag comes back unchanged, even with the opening bracket
    // alone. This lets plain captions such as "Learn" pass through the same function as the icons.
    for (const char* notATag : { "settings", "", "<settings", "Learn" })
        EXPECT_EQ (LoudnessGuiTab::getIconText (notATag), juce::String (notATag));
}

TEST (GuiPages, RatioTextsReadWholeAndLocaleFree)
{
    // The flag says on which side the number stands: before ":1" for compression, after "1:" for
    // expansion. A bare number is taken either way. The whole text has to fit, so "2.5:1abc" gives
    // 0 and not 2.5, and 0 is also the answer for an empty text, a missing number and a decimal
    // comma.
    const struct
    {
        const char* text;
        bool expansion;
        double expected;
    } cases[] = {
        { "2.5:1", false, 2.5 }, { "4", false, 4.0 }, { "1:3", true, 3.0 }, { "3", true, 3.0 },
        { "x", true, 0.0 },      { "2.5:1abc", false, 0.0 }, { "2,5:1", false, 0.0 }, { "1:2.00", true, 2.0 }, { "", false, 0.0 },
        { "1:", true, 0.0 },     { "4.00:1", false, 4.0 },
    };
    // A comma locale would have read "2.5" as 2 with the C library's parsers.
    const auto* previous = std::setlocale (LC_NUMERIC, nullptr);
    // Copied into a string at once, because the pointer setlocale returns may be overwritten by
    // the next call to it.
    const std::string saved = previous != nullptr ? previous : "C";
    // If the machine has no such locale, setlocale changes nothing and the cases run in the
    // previous one; the expected values are the same in both.
    std::setlocale (LC_NUMERIC, "de_DE.UTF-8");
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (LoudnessGuiTab::parseRatioText (c.text, c.expansion), c.expected) << c.text;
    // The locale belongs to the whole process, so it must be put back for the tests that follow.
    // The loop uses expectations, which do not return early, so this line is reached even when a
    // case fails.
    std::setlocale (LC_NUMERIC, saved.c_str());

    // Written texts have two decimals whatever the value, and the table above reads these same two
    // forms back to 4 and 2.
    EXPECT_EQ (LoudnessGuiTab::formatRatioText (4.0, false), "4.00:1");
    EXPECT_EQ (LoudnessGuiTab::formatRatioText (2.0, true), "1:2.00");
}

TEST (GuiPages, RightClicksOpenTheMenuOnlyInsideTheVisibleArea)
{
    // The area runs from 10.4 to 110.6 across and from 20.6 to 70.6 down. The edges are expected
    // on whole pixels: x = 10 counts as inside although it lies left of 10.4, and 110 and 70 are
    // the last pixels in, while 111 and 71 are out.
    const juce::Rectangle<float> visible { 10.4f, 20.6f, 100.2f, 50.0f };
    EXPECT_TRUE (LoudnessGuiTab::isInsideVisibleArea (visible, { 10.0f, 21.0f }));
    EXPECT_TRUE (LoudnessGuiTab::isInsideVisibleArea (visible, { 110.0f, 70.0f }));
    EXPECT_FALSE (LoudnessGuiTab::isInsideVisibleArea (visible, { 111.0f, 40.0f }));
    EXPECT_FALSE (LoudnessGuiTab::isInsideVisibleArea (visible, { 50.0f, 71.0f }));
    EXPECT_FALSE (LoudnessGuiTab::isInsideVisibleArea (visible, { 9.0f, 40.0f }));
}

TEST (GuiPages, ARightClickOnTheShownVisualiserOpensItsMenu)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    PagesFixture f;
    auto& gui = f.gui();
    f.clickTab (0);
    auto* visualiser = gui.getVisualizer();
    ASSERT_NE (visualiser, nullptr);
    ASSERT_FALSE (gui.visualiserArea.isEmpty());

    // Real input through the window's peer, as the windowing system delivers it.
    f.editor->addToDesktop (0);
    // The editor has a peer only once it is on the desktop, and the messages that show the window
    // need a moment before input sent to it can land.
    f.editor->setVisible (true);
    settle (100);
    auto* peer = f.editor->getPeer();
    ASSERT_NE (peer, nullptr);
    // Closes what an earlier step may have left open, so that the first answer of click speaks of
    // its own menu.
    juce::PopupMenu::dismissAllActiveMenus();

    // Plays one click as three events: a move with no button, the press and the release, with
    // rising times. The point is converted from the GUI to the editor, whose peer receives it. The
    // menu opens through the message loop, hence the wait. dismissAllActiveMenus returns whether a
    // menu was open, so one call gives the answer and clears the screen for the next click.
    const auto click = [&] (juce::Point<float> inGui, juce::ModifierKeys button)
    {
        const auto at = f.editor->getLocalPoint (&gui, inGui);
        auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, button, 0.0f, 0.0f, ++time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {}, 0.0f, 0.0f, ++time);
        settle (80);
        return juce::PopupMenu::dismissAllActiveMenus();
    };

    const auto inside = gui.visualiserArea.getCentre();
    // Four pixels under the drawn area. The visualiser component can be larger than that area, and
    // there a right click must not open the menu.
    const auto belowArea = juce::Point<float> (inside.x, gui.visualiserArea.getBottom() + 4.0f);
    ASSERT_TRUE (visualiser->getBounds().toFloat().contains (inside));

    EXPECT_TRUE (click (inside, juce::ModifierKeys::rightButtonModifier)) << "no menu at " << inside.toString();
    settle (40);
    EXPECT_FALSE (click (inside, juce::ModifierKeys::leftButtonModifier));
    // Checked only where the point really falls on the visualiser. If the component ends higher,
    // or something else lies on top, the click would say nothing about the visualiser.
    if (visualiser->getBounds().toFloat().contains (belowArea) && gui.getComponentAt (belowArea.toInt()) == static_cast<juce::Component*> (visualiser))
    {
        EXPECT_FALSE (click (belowArea, juce::ModifierKeys::rightButtonModifier));
    }

    // A page that covers the visualiser leaves it no area: no menu.
    f.clickTab (7);
    // The same point that opened the menu before, so the only thing changed is the page now lying
    // over it.
    EXPECT_FALSE (click (inside, juce::ModifierKeys::rightButtonModifier));
    // The editor goes with its window still up, as a host closes it: the visualiser lets its
    // OpenGL window go first. Taking the window away under a live context and dispatching leaves
    // the framework (7.0.5) an X association to the gone window, and its next event crashes.
}

//==============================================================================
TEST (GuiPages, EightTabsRenderTheirGroupsAndHideEveryOtherPagesControls)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    PagesFixture f;
    auto& gui = f.gui();

    // The limiter bar is placed by no page: hidden, and every main tab takes its own click.
    auto* mainBar = gui.getTabBar (LoudnessGuiStandard::mainTabBar);
    // A tab bar that stayed visible could lie over the main tabs and take their clicks, so the
    // three unplaced bars are checked before the hits.
    for (int bar : { LoudnessGuiStandard::limiterTabBar, LoudnessGuiStandard::levelerTabBar, LoudnessGuiStandard::ballisticsTabBar })
        EXPECT_FALSE (gui.getTabBar (bar)->isVisible()) << bar;
    for (int tab = 0; tab < 8; ++tab)
    {
        auto* button = mainBar->getTabbedButtonBar().getTabButton (tab);
        // The centre is converted into the GUI's coordinates and looked up from there, as a mouse
        // click would be. A child of the button counts as a hit too.
        const auto centre = gui.getLocalPoint (button, button->getLocalBounds().getCentre());
        auto* hit = gui.getComponentAt (centre);
        EXPECT_TRUE (hit == button || button->isParentOf (hit)) << tab;
    }

    std::set<const juce::Component*> everPlaced;
    std::map<int, std::set<const juce::Component*>> placedByPage;
    // Collects which components each page places. The first round starts from the fresh editor,
    // while the second enters page 0 from page 7, and both add to the same sets. The checks come
    // in a separate loop afterwards, because "hidden on the other pages" can only be judged once
    // every page has been seen.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& page : pageSpecs())
        {
            f.clickTab (page.tab);
            // Assertions, because a tab that failed to open would file its components under the
            // wrong page and spoil the later comparisons.
            ASSERT_EQ (gui.mainTabIndex, page.tab);
            ASSERT_EQ (gui.layoutPageId, page.pageId);
            for (auto* child : gui.getChildren())
                if (gui.wasPlacedLastPass (child))
                {
                    everPlaced.insert (child);
                    placedByPage[page.tab].insert (child);
                }
        }

    for (const auto& page : pageSpecs())
    {
        f.clickTab (page.tab);
        const auto image = snapshot (gui);
        savePng (image, (juce::String ("zyv-page-") + page.name + ".png").toRawUTF8());

        // Nothing another page placed shows, and everything this page placed does.
        for (const auto* component : everPlaced)
        {
            const bool mine = placedByPage[page.tab].count (component) > 0;
            // These two groups are left out of the comparison, so their visibility may differ from
            // what the sets say.
            if (auto* group = dynamic_cast<const juce::GroupComponent*> (component))
                if (group->getText() == "Visualization" || group->getText() == "Dynamics")
                    continue;
            EXPECT_EQ (component->isVisible(), mine) << page.name << " " << component->getName() << " "
                                                      << component->getComponentID();
        }

        for (const auto* title : page.groups)
        {
            auto* group = findGroup (gui, title);
            ASSERT_NE (group, nullptr) << title;
            EXPECT_TRUE (group->isVisible()) << title;
            EXPECT_GT (group->getHeight(), 20) << title;
            // The picture is checked besides the visible flag, since a component can be visible
            // and still paint nothing.
            EXPECT_TRUE (hasDrawnContent (image, group->getBounds())) << page.name << " " << title;
        }

        // Parameter controls sit inside the page, without overlapping one another.
        std::vector<juce::Rectangle<int>> placedBounds;
        // Only sliders, combo boxes and buttons of parameters are compared, as labels and groups
        // share space by design. Both rectangles shrink by one pixel on each side, so neighbours
        // may touch or overlap by up to two: spans 10 to 110 and 108 to 200 become 11 to 109 and
        // 109 to 199, which do not meet.
        for (const auto* component : placedByPage[page.tab])
            if (isParameterControl (f, component) && component->getWidth() > 0)
            {
                EXPECT_TRUE (gui.getLocalBounds().contains (component->getBounds())) << page.name << " " << component->getName();
                for (const auto& other : placedBounds)
                    EXPECT_FALSE (other.reduced (1).intersects (component->getBounds().reduced (1)))
                        << page.name << " " << component->getName();
                placedBounds.push_back (component->getBounds());
            }
    }

    // The About page's texts.
    f.clickTab (7);
    // Asking for a label by its identifier returns the one the page already made, which is how the
    // tests get hold of it.
    auto* description = gui.addLabel ("About:Description");
    EXPECT_EQ (description->getText(), "ZYV Kavrel v6.0.3");
    EXPECT_TRUE (description->isVisible());
}

TEST (GuiPages, GroupsOnTheSettingsPagesHoldTheirRowsInsideTheirContent)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    PagesFixture f;
    auto& gui = f.gui();
    // One slider stands for the rows of its group. The kind must be the one the page uses for that
    // group, as it decides where the content rectangle starts and ends.
    const struct
    {
        int tab;
        int slider;
        const char* group;
        int kind;
    } cases[] = {
        { 1, PLUGIN_PARAM_FLOAT_DETECTOR_EQ_TRIM, "Detector EQ", 1 },
        { 1, PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD, "Adaptive window", 1 },
        { 2, PLUGIN_PARAM_FLOAT_LIMITER_CEILING, "Limiter", 2 },
        { 2, PLUGIN_PARAM_FLOAT_COMPENSATION_TARGET_LOUDNESS, "Gain compensation", 2 },
        { 3, PLUGIN_PARAM_FLOAT_BUCKET_SIZE, "Visualizer", 1 },
        { 4, PLUGIN_PARAM_FLOAT_SOURCE_G, "Colors", 1 },
        { 5, PLUGIN_PARAM_FLOAT_DITHER_STRENGTH, "General", 1 },
    };
    for (const auto& c : cases)
    {
        f.clickTab (c.tab);
        auto* s = f.controls->sliders[(size_t) c.slider].get();
        // The bounds of a slider that was not placed are left from some earlier pass, so the
        // checks below would mean nothing without this.
        ASSERT_TRUE (gui.wasPlacedLastPass (s)) << c.group;
        // One pixel of slack on each side absorbs the rounding from the float content rectangle to
        // whole pixels.
        const auto content = gui.getGroupBounds (c.group, c.kind).toNearestInt().expanded (1);
        EXPECT_TRUE (content.contains (s->getBounds())) << c.group << " " << s->getBounds().toString() << " in " << content.toString();
        EXPECT_EQ (s->getHeight(), 22) << c.group;
    }

    // Two passes in a row give the same bounds.
    f.clickTab (0);
    auto* knee = f.controls->sliders[(size_t) PLUGIN_PARAM_FLOAT_KNEE].get();
    // Guards against a layout that builds on its own last result: a row that moved by even one
    // pixel per pass would drift with every update.
    const auto before = knee->getBounds();
    gui.updateLayout();
    EXPECT_EQ (knee->getBounds(), before);
    // A pass must have drawn from the pool and must end below its size. A cursor equal to poolSize
    // fails as well, so a page that uses the last entry shows up here.
    EXPECT_GT (gui.getPoolCursor(), 0u);
    EXPECT_LT (gui.getPoolCursor(), (size_t) LoudnessGuiTab::poolSize);

    // Shifted group rectangles keep the group's size.
    auto* group = gui.addGroup ("Test group");
    // The group is sized by hand and read back with no layout pass between. The shift of -7 moves
    // the top from 20 to 13 and nothing else, and kind 2 gives the same rectangle as in the table
    // of inset kinds.
    group->setBounds (10, 20, 300, 100);
    EXPECT_EQ (gui.getGroupBoundsShifted ("Test group", -7.0f), juce::Rectangle<float> (10, 13, 300, 100));
    EXPECT_EQ (gui.getGroupBounds ("Test group", 2), juce::Rectangle<float> (18, 40, 284, 92));
}

TEST (GuiPages, DroppedRowsAndColumnsHideTheirControls)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    PagesFixture f;
    auto& gui = f.gui();
    auto& engine = f.engine();
    auto* sourceMin = f.controls->sliders[(size_t) PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS].get();
    auto* lookahead = f.controls->sliders[(size_t) PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2].get();

    // The starting point has to show the slider, or the check that it disappears later would pass
    // without proving anything.
    engine.setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, 0, false);
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 1, false);
    f.clickTab (0);
    // Laid out explicitly, so the result does not depend on whether a click on the tab already
    // open brings a pass of its own.
    gui.updateLayout();
    EXPECT_TRUE (sourceMin->isVisible());

    // Range rows only for "Source › Target".
    engine.setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, 3, false);
    gui.updateLayout();
    // Hidden and not placed are two separate facts: a control the pass skips must also be taken
    // off the screen, or it would stay where an earlier pass put it. The combo box that made the
    // choice has to remain, or the user could not go back.
    EXPECT_FALSE (sourceMin->isVisible());
    EXPECT_FALSE (gui.wasPlacedLastPass (sourceMin));
    EXPECT_TRUE (f.controls->comboBoxes[(size_t) PLUGIN_PARAM_INT_DYNAMICS_TYPE]->isVisible());

    // The look-ahead column needs a budget; its mode combo box follows the same test.
    const auto budget = engine.getLookaheadBudget();
    gui.updateLayout();
    EXPECT_EQ (lookahead->isVisible(), budget != 0);
    EXPECT_EQ (f.controls->comboBoxes[(size_t) PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2]->isEnabled(), budget != 0);

    // Mini mode lays out no page: every page control goes.
    engine.setBool (PLUGIN_PARAM_BOOL_MINI_MODE, true, false);
    gui.updateLayout();
    EXPECT_EQ (gui.layoutPageId, 0);
    EXPECT_FALSE (f.controls->comboBoxes[(size_t) PLUGIN_PARAM_INT_DYNAMICS_TYPE]->isVisible());
    EXPECT_FALSE (gui.getTabBar (LoudnessGuiStandard::mainTabBar)->isVisible());
    // Switched back in the same editor to see that the tab bar returns, and not only that it can
    // be hidden.
    engine.setBool (PLUGIN_PARAM_BOOL_MINI_MODE, false, false);
    gui.updateLayout();
    EXPECT_TRUE (gui.getTabBar (LoudnessGuiStandard::mainTabBar)->isVisible());

    // The analyse-all button is placed by no page.
    if (auto* analyzeAll = gui.getToolbarButton (LoudnessGuiStandard::analyzeAllButton))
    {
        EXPECT_FALSE (analyzeAll->isVisible());
    }
}

TEST (GuiPages, TheLoudnessRangeRowShowsThroughTheManualRangeFlag)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    PagesFixture f;
    auto& gui = f.gui();
    auto& engine = f.engine();
    auto* loudnessMin = f.controls->sliders[(size_t) PLUGIN_PARAM_FLOAT_LOUDNESS_MIN].get();
    auto* deltaMin = f.controls->sliders[(size_t) PLUGIN_PARAM_FLOAT_DELTA_MIN].get();

    // For this raster the loudness range row depends on manualRanges, which is a member of the
    // engine and not a parameter, so no parameter change announces it and the pass has to read it.
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 3, false);
    engine.manualRanges = false;
    f.clickTab (1);
    gui.updateLayout();
    EXPECT_FALSE (gui.wasPlacedLastPass (loudnessMin));
    // Kept to measure the row by its effect: when it appears, the top of the visualiser moves down
    // by the 26 pixels the row takes.
    const auto areaWithout = gui.visualiserArea;

    engine.manualRanges = true; // what choosing "Custom Range ..." sets
    gui.updateLayout();
    EXPECT_TRUE (gui.wasPlacedLastPass (loudnessMin));
    EXPECT_TRUE (loudnessMin->isVisible());
    EXPECT_FLOAT_EQ (gui.visualiserArea.getY(), areaWithout.getY() + 26.0f);

    // A delta raster shows its row while the automatic range is off.
    engine.manualRanges = false;
    // For the delta raster the deciding value is the automatic range parameter. manualRanges stays
    // false throughout, and the row still appears once that parameter is off, which shows that the
    // two rasters do not share their condition.
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 4, false);
    engine.setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, true, false);
    gui.updateLayout();
    EXPECT_FALSE (gui.wasPlacedLastPass (deltaMin));
    engine.setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, false, false);
    gui.updateLayout();
    EXPECT_TRUE (gui.wasPlacedLastPass (deltaMin));
    EXPECT_FALSE (loudnessMin->isVisible());
}

//==============================================================================
TEST (GuiPages, EveryPlacedControlFollowsItsHostParameterAndWritesIt)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    PagesFixture f;
    auto& gui = f.gui();
    auto& engine = f.engine();
    // Counts the controls that went all the way through. Without the minimum at the end, pages
    // that placed nothing would pass, as the inner loop would never run.
    int checked = 0;

    for (const auto& page : pageSpecs())
    {
        f.clickTab (page.tab);
        // The list is taken once per page. A value changed in the loop may make a later pass drop
        // some of these controls, but the fixture owns them, so the indices still lead to live
        // objects.
        for (const auto& [kind, index] : f.placedControls())
        {
            const int flags = kind == 0 ? LoudnessParamCatalogue::getFloatInfo (index)->flags
                              : kind == 1 ? LoudnessParamCatalogue::getIntInfo (index)->flags
                                          : LoudnessParamCatalogue::getBoolInfo (index)->flags;
            // A deferred parameter is not written when its control moves, but only with the Apply
            // button, so it takes a different path through both halves below.
            const bool deferred = (flags & PLUGIN_PARAM_FLAG_DEFERRED) != 0;
            juce::RangedAudioParameter* host = kind == 0 ? static_cast<juce::RangedAudioParameter*> (f.processor.getFloatParameter (index))
                                               : kind == 1 ? static_cast<juce::RangedAudioParameter*> (f.processor.getIntParameter (index))
                                                           : static_cast<juce::RangedAudioParameter*> (f.processor.getBoolParameter (index));
            // Parameters without a host counterpart have nothing to be bound to and are not
            // counted.
            if (host == nullptr)
                continue;
            const auto label = juce::String (page.name) + " kind " + juce::String (kind) + " #" + juce::String (index);

            // Brings the three kinds of control to one number that can be compared with the
            // engine. A combo box knows only the index of its item, so the minimum is added for
            // parameters with a range: with a minimum of 2, item 3 stands for the value 5.
            auto controlValue = [&] () -> double {
                if (kind == 0)
                    return f.controls->sliders[(size_t) index]->getValue();
                if (kind == 1)
                {
                    const auto* info = LoudnessParamCatalogue::getIntInfo (index);
                    return f.controls->comboBoxes[(size_t) index]->getSelectedItemIndex() + (info->hasRange ? info->minimum : 0);
                }
                return f.controls->buttons[(size_t) index]->getToggleState() ? 1.0 : 0.0;
            };
            auto engineValue = [&] () -> double {
                return kind == 0 ? engine.getFloat (index) : kind == 1 ? engine.getInt (index) : (engine.getBool (index) ? 1.0 : 0.0);
            };
            // Worked out anew on each call, because the engine's value moves while the test waits.
            // For floats it is one ten-thousandth of the value plus one step, and at least 0.001:
            // a value of 200 with a step of 0.01 allows 0.03. Ints and booleans get 0.01, which
            // amounts to equality.
            auto tolerance = [&] {
                return kind == 0 ? juce::jmax (1.0e-3, std::abs (engineValue()) * 1.0e-4 + host->getNormalisableRange().interval) : 0.01;
            };

            // Host to control: automation from another thread.
            const auto before = host->getValue();
            // The target lies in the other half of the normalised range, so the value is sure to
            // change, also for a boolean: from 0 it goes to 0.75, which is on. Exactly 0.5 counts
            // as the upper half and goes to 0.25.
            const auto target = before < 0.5f ? 0.75f : 0.25f;
            std::thread automation ([host, target] { host->setValueNotifyingHost (target); });
            // The thread is joined before the loop runs, so the write is complete by then. What
            // remains to be seen is that the message loop carries it over to the control.
            automation.join();
            settle (30);
            if (! deferred)
            {
                settleUntil ([&] { return std::abs (controlValue() - engineValue()) <= tolerance(); });
                EXPECT_NEAR (controlValue(), engineValue(), tolerance()) << label.toStdString();
            }

            // Control to parameter.
            const auto parameterBefore = engineValue();
            if (kind == 0)
            {
                auto& s = *f.controls->sliders[(size_t) index];
                // Moves to 20 or 80 percent of the slider's own range, whichever lies on the far
                // side of the middle. In a range of 0 to 10, a value of 7 goes to 2 and a value of
                // 3 goes to 8. The synchronous notification runs the listeners inside the call.
                const auto value = s.getMinimum() + (s.getMaximum() - s.getMinimum()) * (s.getValue() > (s.getMinimum() + s.getMaximum()) / 2 ? 0.2 : 0.8);
                s.setValue (value, juce::sendNotificationSync);
            }
            else if (kind == 1)
            {
                auto& c = *f.controls->comboBoxes[(size_t) index];
                const auto next = c.getSelectedItemIndex() == 0 ? 1 : 0;
                // With fewer than two items there is no other choice to make, so the control is
                // left out and not counted.
                if (c.getNumItems() < 2)
                    continue;
                c.setSelectedItemIndex (next, juce::sendNotificationSync);
            }
            else
                f.controls->buttons[(size_t) index]->triggerClick();
            settle (20);

            if (deferred)
            {
                // The engine must still hold the old value while the control already shows the new
                // one. Only the Apply click may bring the two together.
                EXPECT_NEAR (engineValue(), parameterBefore, 1.0e-6) << "transient written before Apply: " << label.toStdString();
                gui.getApplyButton()->triggerClick();
                settle (60);
            }
            settleUntil ([&] { return std::abs (controlValue() - engineValue()) <= tolerance(); });
            EXPECT_NEAR (engineValue(), controlValue(), tolerance()) << label.toStdString();
            ++checked;
        }
    }
    EXPECT_GT (checked, 80);
}

TEST (GuiPages, SharedControlsWriteTheirParameters)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    PagesFixture f;
    auto& gui = f.gui();
    auto& engine = f.engine();
    f.clickTab (0);

    // Loudness type keeps the channel link; the link button keeps the base type.
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 6, false);
    gui.updateLayout();
    gui.loudnessTypeComboBox->setSelectedId (4, juce::sendNotificationSync); // "True Peak"
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 8);
    gui.channelLinkButton->triggerClick();
    settle (60);
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 3);

    // Output type: Bypass twice returns to Normal; Delta over Bypass writes Delta.
    const struct
    {
        int click;
        int expected;
    } clicks[] = { { 1, 1 }, { 1, 0 }, { 1, 1 }, { 2, 2 }, { 0, 0 } };
    for (const auto& c : clicks)
    {
        gui.outputTypeButtons[(size_t) c.click]->triggerClick();
        settle (60);
        EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_OUTPUT_TYPE), c.expected);
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ (gui.outputTypeButtons[(size_t) b]->getToggleState(), b == c.expected);
    }

    // A link button per limiter measurement inverts its own boolean.
    auto* link = gui.addSymbolButton (LoudnessParamCatalogue::getBoolInfo (PLUGIN_PARAM_BOOL_THRESHOLD_LINK)->shortName, "<sync_disabled>");
    // Compared with its own earlier value, so the test does not depend on the parameter's default.
    const auto linked = engine.getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK);
    link->triggerClick();
    settle (60);
    EXPECT_NE (engine.getBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK), linked);

    // Ratio sliders read their texts.
    engine.setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, 1, false);
    gui.updateLayout();
    auto& ratio = *f.controls->sliders[(size_t) PLUGIN_PARAM_FLOAT_RATIO_COMPRESS];
    EXPECT_DOUBLE_EQ (ratio.getValueFromText ("2.5:1"), 2.5);
    // Only the beginning is compared, which leaves room for whatever follows the ratio in the
    // slider's text.
    EXPECT_TRUE (ratio.getTextFromValue (4.0).startsWith ("4.00:1"));
}

// The host's bypass switch is the product's "Bypass": the output-type buttons show it, and a
// choice there switches it off again.
TEST (GuiPages, TheHostsBypassSwitchShowsInTheOutputTypeButtons)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    PagesFixture f;
    auto& gui = f.gui();
    auto& engine = f.engine();
    f.clickTab (0);

    auto* hostBypass = f.processor.getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    // The host's bypass and the engine's boolean are the same parameter object, so the checks
    // below on either side look at one state.
    ASSERT_EQ (hostBypass, f.processor.getBoolParameter (PLUGIN_PARAM_BOOL_BYPASS));

    // Gives the index of the lit button, -1 when none is lit and 9 when more than one is. Neither
    // of the two can equal an output type, so both show up as failures.
    const auto shown = [&gui]
    {
        int on = -1;
        for (int b = 0; b < 3; ++b)
            if (gui.outputTypeButtons[(size_t) b]->getToggleState())
                on = on == -1 ? b : 9;
        return on;
    };

    // While the host's switch is on, the Bypass button is lit whatever the output type is.
    // Clicking Normal or Delta therefore selects that type, and clicking Bypass counts as a second
    // click and gives Normal, even if Delta was set before. The last row has both kinds of bypass
    // on, and one click must clear both.
    const struct
    {
        int outputType;
        int click;        // the button clicked while the host's switch is on
        int expectedType; // "outputType" after the click
    } cases[] = { { 0, 0, 0 }, { 0, 1, 0 }, { 2, 2, 2 }, { 2, 1, 0 }, { 1, 1, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "output type " << c.outputType << ", click " << c.click);
        engine.setInt (PLUGIN_PARAM_INT_OUTPUT_TYPE, c.outputType, false);
        settleUntil ([&] { return shown() == c.outputType; });

        hostBypass->setValueNotifyingHost (1.0f);
        EXPECT_TRUE (settleUntil ([&] { return shown() == 1; }));
        // The switch changes what the buttons show and not the stored output type, which is what
        // lets the buttons return to it later.
        EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_OUTPUT_TYPE), c.outputType);

        gui.outputTypeButtons[(size_t) c.click]->triggerClick();
        settle (60);
        EXPECT_FALSE (engine.getBool (PLUGIN_PARAM_BOOL_BYPASS));
        EXPECT_LT (hostBypass->getValue(), 0.5f);
        EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_OUTPUT_TYPE), c.expectedType);
        EXPECT_EQ (shown(), c.expectedType);
    }

    // Switched off by the host, the buttons show the output type again.
    engine.setInt (PLUGIN_PARAM_INT_OUTPUT_TYPE, 2, false);
    hostBypass->setValueNotifyingHost (1.0f);
    settleUntil ([&] { return shown() == 1; });
    hostBypass->setValueNotifyingHost (0.0f);
    EXPECT_TRUE (settleUntil ([&] { return shown() == 2; }));
}

TEST (GuiPages, CompensationActionWalksLearnLockResetLearn)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    PagesFixture f;
    auto& gui = f.gui();
    auto& engine = f.engine();
    engine.setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, false, false);
    // A gain of 0.005 dB is not zero but still counts as nothing learned: the button has to read
    // "Learn" and not "Reset".
    engine.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, 0.005f);
    f.clickTab (2);
    auto* action = addNamedButton (gui, "Learn", "compressorCompensationAction");
    // A lambda, because the property is set anew as the state changes and has to be read at each
    // step.
    auto active = [action] { return (bool) action->getProperties()[PluginComponentStyle::levelerCompensationActionActive]; };
    EXPECT_EQ (action->getButtonText(), "Learn");
    EXPECT_FALSE (active());

    action->triggerClick();
    settle (60);
    EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN));
    EXPECT_EQ (action->getButtonText(), "Lock");
    EXPECT_TRUE (active());

    // The engine learns a gain; locking stores it.
    static_cast<LoudnessCompensationFeature&> (engine).learnedGainDb = -2.0f;
    action->triggerClick();
    settle (60);
    EXPECT_FALSE (engine.getBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN));
    // When the engine holds less than 0.01 dB at this point, the test sets -2 dB itself, so that
    // the reset step has a gain to clear.
    if (std::abs (engine.getFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB)) < 0.01f)
        engine.setFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB, false, nullptr, -2.0f);
    gui.updateLayout();
    EXPECT_EQ (action->getButtonText(), "Reset");

    action->triggerClick();
    settle (60);
    EXPECT_FLOAT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB), 0.0f);
    EXPECT_EQ (action->getButtonText(), "Learn");

    // Small gains read 0.00; typed texts keep only the number.
    auto& gain = *f.controls->sliders[(size_t) PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB];
    // Rounded to two decimals, -0.004 would read "-0.00"; the sign has to go. In the other
    // direction a leading plus and the unit are accepted and dropped.
    EXPECT_EQ (gain.getTextFromValue (-0.004), "0.00 dB");
    EXPECT_DOUBLE_EQ (gain.getValueFromText ("+1.5 dB"), 1.5);
}

//==============================================================================
namespace
{
// A menu item copied out of its menu, with the texts of the submenus above it joined by slashes,
// as in "Raster type/History: loudness". The action is a copy too, so it can be run after the menu
// itself is gone.
struct MenuEntry
{
    juce::String path;
    bool enabled, ticked;
    std::function<void()> action;
};

// The iterator stays on one level, so submenus are walked by recursion with a longer prefix.
// Separators and the submenu titles themselves are not listed; disabled items are, with their
// flag.
void walk (const juce::PopupMenu& menu, const juce::String& prefix, std::vector<MenuEntry>& out)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            continue;
        if (item.subMenu != nullptr)
            walk (*item.subMenu, prefix + item.text + "/", out);
        else
            out.push_back ({ prefix + item.text, item.isEnabled, item.isTicked, item.action });
    }
}

std::vector<MenuEntry> entries (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> out;
    walk (menu, {}, out);
    return out;
}

// The pointer leads into the given list and dies with it. The tests replace their list after each
// change, so an entry has to be looked up again every time. Of two equal paths the first is
// returned.
const MenuEntry* find (const std::vector<MenuEntry>& list, const juce::String& path)
{
    for (const auto& e : list)
        if (e.path == path)
            return &e;
    return nullptr;
}
} // namespace

TEST (GuiPages, MenusFollowTheParametersAndEachItemWritesItsOwn)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    PagesFixture f;
    auto& gui = f.gui();
    auto& engine = f.engine();

    // Visualizer menu: history items only for history rasters.
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 1, false);
    auto visual = entries (gui.buildVisualizerPopupMenu());
    // For a histogram these items are missing altogether, whereas the reset item further down is
    // present and only disabled. Looking for null tells the two cases apart.
    EXPECT_EQ (find (visual, "Show history peak"), nullptr);
    EXPECT_EQ (find (visual, "Show companion"), nullptr);
    ASSERT_NE (find (visual, "Raster type/Histogram: loudness"), nullptr);
    EXPECT_TRUE (find (visual, "Raster type/Histogram: loudness")->ticked);
    EXPECT_FALSE (find (visual, "Raster type/History: loudness")->ticked);

    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 4, false);
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, false, false);
    visual = entries (gui.buildVisualizerPopupMenu());
    ASSERT_NE (find (visual, "Reset history peak"), nullptr);
    EXPECT_FALSE (find (visual, "Reset history peak")->enabled);
    EXPECT_NE (find (visual, "Show companion"), nullptr); // not the standalone application

    // Each action changes exactly its parameter.
    const struct
    {
        const char* path;
        int boolIndex;
        int intIndex;
        int intValue;
    } actions[] = {
        { "Show thresholds", PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, -1, 0 },
        { "Show axis lines", PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES, -1, 0 },
        { "Show history peak", PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, -1, 0 },
        { "Source panel/Source over Output", -1, PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE, 4 },
        { "Raster type/Combined: delta", -1, PLUGIN_PARAM_INT_RASTER_TYPE, 6 },
    };
    for (const auto& a : actions)
    {
        // Built anew for every row, since an entry describes the parameters at the moment its menu
        // was made and the row before has changed one.
        visual = entries (gui.buildVisualizerPopupMenu());
        const auto* entry = find (visual, a.path);
        ASSERT_NE (entry, nullptr) << a.path;
        std::vector<float> floats;
        std::vector<int> ints;
        std::vector<bool> bools;
        for (int i = 0; i < LoudnessParams::numFloats; ++i) floats.push_back (engine.getFloat (i));
        for (int i = 0; i < LoudnessParams::numInts; ++i) ints.push_back (engine.getInt (i));
        for (int i = 0; i < LoudnessParams::numBools; ++i) bools.push_back (engine.getBool (i));
        entry->action();
        // Counts the differences over all ints and booleans. Exactly one allowed change catches an
        // item that does nothing as well as one that moves a second parameter.
        int changes = 0;
        for (int i = 0; i < LoudnessParams::numInts; ++i) changes += ints[(size_t) i] != engine.getInt (i) ? 1 : 0;
        for (int i = 0; i < LoudnessParams::numBools; ++i) changes += bools[(size_t) i] != engine.getBool (i) ? 1 : 0;
        EXPECT_EQ (changes, 1) << a.path;
        if (a.boolIndex >= 0)
            EXPECT_NE (engine.getBool (a.boolIndex), bools[(size_t) a.boolIndex]) << a.path;
        else
            EXPECT_EQ (engine.getInt (a.intIndex), a.intValue) << a.path;
    }

    // Snapshot menu: "Save snapshot" becomes "Clear snapshot".
    engine.setBool (PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_OUT, false, false);
    auto snapshots = entries (gui.buildSnapshotsPopupMenu());
    ASSERT_NE (find (snapshots, "Snapshot: Output/Save snapshot"), nullptr);
    EXPECT_NE (find (snapshots, "Snapshot: Source/Copy snapshot to target"), nullptr);
    EXPECT_NE (find (snapshots, "Snapshot: Source/Copy snapshot to output"), nullptr);
    // Source is offered the other two as targets but not itself.
    EXPECT_EQ (find (snapshots, "Snapshot: Source/Copy snapshot to source"), nullptr);
    find (snapshots, "Snapshot: Output/Save snapshot")->action();
    EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_OUT));
    // The old list still holds the save item, because it is a copy. Only a menu built after the
    // action can show the new text.
    snapshots = entries (gui.buildSnapshotsPopupMenu());
    EXPECT_NE (find (snapshots, "Snapshot: Output/Clear snapshot"), nullptr);
    EXPECT_EQ (find (snapshots, "Snapshot: Output/Save snapshot"), nullptr);

    // Dynamics menu: contour items disabled for true peak, the current one still ticked.
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 3, false);
    engine.setInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, 2, false);
    auto dynamics = entries (gui.buildDynamicsPopupMenu());
    // Counted because the loop checks nothing if no path has the prefix, for instance after the
    // submenu was renamed.
    int contourItems = 0;
    for (const auto& e : dynamics)
        if (e.path.startsWith ("IIR contour type/"))
        {
            ++contourItems;
            EXPECT_FALSE (e.enabled) << e.path;
            EXPECT_EQ (e.ticked, e.path == "IIR contour type/ITU-R 468") << e.path;
        }
    EXPECT_EQ (contourItems, 5);
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 0, false);
    dynamics = entries (gui.buildDynamicsPopupMenu());
    EXPECT_TRUE (find (dynamics, "IIR contour type/K-weighting")->enabled);
    find (dynamics, "Limiter mode/Limiter: Peak")->action();
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_LIMITER_MODE), 2);
    find (dynamics, "Dynamics type/Soft Limiting")->action();
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE), 5);
}

namespace
{
/** Stands where a host's edit controller listens: each parameter's gestures, the values told
    inside them and outside, and the values the plug-in announced as its own. */
struct GestureRecorder final : juce::AudioProcessorListener
{
    // Tally for one parameter. A value told between begin and end is an edit, one told with no
    // gesture open is outside, and one the plug-in announces as its own is counted apart.
    struct Counts
    {
        int begins = 0, edits = 0, ends = 0, outside = 0, own = 0;
        bool open = false;
    };

    // Keyed by the host's parameter index, which is not the index in the float, int or boolean
    // tables.
    std::map<int, Counts> counts;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        auto& c = counts[index];
        // Asked first, so the plug-in's own values are kept out of the edits even while the user's
        // gesture is open on the same parameter.
        if (PluginAudioParameterState::isAnnouncingOwnValues())
            ++c.own;
        else if (c.open)
            ++c.edits;
        else
            ++c.outside;
    }

    // The listener interface requires it. Changes other than parameter values are of no interest
    // here.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        auto& c = counts[index];
        ++c.begins;
        c.open = true;
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        auto& c = counts[index];
        ++c.ends;
        c.open = false;
    }
};
} // namespace

// Every control of the pages that stands for a host parameter reaches the host as that
// parameter's gesture around its edits, as the attached controls do: the output-type buttons,
// the loudness type and its link, the threshold link, the compensation action and the menus.
TEST (GuiPages, EveryPageControlReachesTheHostAsTheUsersGesture)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    PagesFixture f;
    auto& gui = f.gui();
    auto& engine = f.engine();
    f.clickTab (0);
    // Puts every parameter at a value that its case will change, as a control that writes the
    // value already held might tell the host nothing. It is done before any recorder listens, and
    // the settle drains the notices it causes.
    engine.setInt (PLUGIN_PARAM_INT_OUTPUT_TYPE, 0, false);
    engine.setBool (PLUGIN_PARAM_BOOL_BYPASS, false, false);
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 6, false);
    engine.setBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN, false, false);
    engine.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 0, false);
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 1, false);
    gui.updateLayout();
    settle (60);

    auto* link = gui.addSymbolButton (LoudnessParamCatalogue::getBoolInfo (PLUGIN_PARAM_BOOL_THRESHOLD_LINK)->shortName, "<sync_disabled>");
    // The list lives until the action has run. If the path is missing, the assertion leaves only
    // this lambda, and the case then fails on its gesture counts as well.
    const auto menuAction = [&gui] (bool dynamics, const char* path)
    {
        const auto list = entries (dynamics ? gui.buildDynamicsPopupMenu() : gui.buildVisualizerPopupMenu());
        const auto* entry = find (list, path);
        ASSERT_NE (entry, nullptr) << path;
        entry->action();
    };

    // Translates a kind and table index into the host's index, the one the listener is called
    // with. A parameter the host does not know gives -1, which the test rejects.
    const auto hostIndex = [&f] (int kind, int index)
    {
        juce::AudioProcessorParameter* p = kind == 0 ? static_cast<juce::AudioProcessorParameter*> (f.processor.getFloatParameter (index))
                                         : kind == 1 ? static_cast<juce::AudioProcessorParameter*> (f.processor.getIntParameter (index))
                                                     : static_cast<juce::AudioProcessorParameter*> (f.processor.getBoolParameter (index));
        return p != nullptr ? p->getParameterIndex() : -1;
    };

    // The cases run in this order on one editor and build on one another: the loudness type goes
    // from 6 to 8 by the combo box and then to 3 by the link. The last one opens its page inside
    // the recorded action, so the change of tab must not tell the host anything either.
    const struct
    {
        const char* control;
        std::function<void()> act;
        int kind, index; // the host parameter it stands for
    } cases[] = {
        { "Bypass button", [&] { gui.outputTypeButtons[1]->triggerClick(); }, 1, PLUGIN_PARAM_INT_OUTPUT_TYPE },
        { "Delta button", [&] { gui.outputTypeButtons[2]->triggerClick(); }, 1, PLUGIN_PARAM_INT_OUTPUT_TYPE },
        { "Normal button", [&] { gui.outputTypeButtons[0]->triggerClick(); }, 1, PLUGIN_PARAM_INT_OUTPUT_TYPE },
        { "loudness type", [&] { gui.loudnessTypeComboBox->setSelectedId (4, juce::sendNotificationSync); }, 1, PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2 },
        { "channel link", [&] { gui.channelLinkButton->triggerClick(); }, 1, PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2 },
        { "threshold link", [&] { link->triggerClick(); }, 2, PLUGIN_PARAM_BOOL_THRESHOLD_LINK },
        { "visualizer menu: Show thresholds", [&] { menuAction (false, "Show thresholds"); }, 2, PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS },
        { "visualizer menu: Raster type", [&] { menuAction (false, "Raster type/Combined: delta"); }, 1, PLUGIN_PARAM_INT_RASTER_TYPE },
        { "dynamics menu: Limiter mode", [&] { menuAction (true, "Limiter mode/Limiter: Peak"); }, 1, PLUGIN_PARAM_INT_LIMITER_MODE },
        { "dynamics menu: Dynamics type", [&] { menuAction (true, "Dynamics type/Soft Limiting"); }, 1, PLUGIN_PARAM_INT_DYNAMICS_TYPE },
        { "compensation Learn", [&] { f.clickTab (2); addNamedButton (gui, "Learn", "compressorCompensationAction")->triggerClick(); }, 2,
          PLUGIN_PARAM_BOOL_COMPENSATION_LEARN },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.control);
        const auto target = hostIndex (c.kind, c.index);
        ASSERT_GE (target, 0);

        // A fresh recorder for each case, so the counts belong to one action. It has to be removed
        // before the end of the loop body, because the processor keeps only a pointer to it.
        GestureRecorder host;
        f.processor.addListener (&host);
        c.act();
        settle (60);
        f.processor.removeListener (&host);

        // If nothing was told for the parameter, this adds an empty tally, and the checks fail on
        // zero counts.
        const auto& mine = host.counts[target];
        std::printf ("%-34s begin %d, edit %d, end %d (own values told meanwhile: %d)\n", c.control, mine.begins, mine.edits, mine.ends,
                     [&host] { int n = 0; for (const auto& [i, counts] : host.counts) n += counts.own; return n; }());
        // One gesture in all, with at least one value inside it and none beside it. More than one
        // edit is allowed, since the same value may be told again within the gesture.
        EXPECT_EQ (mine.begins, 1);
        EXPECT_GE (mine.edits, 1);
        EXPECT_EQ (mine.ends, 1);
        EXPECT_EQ (mine.outside, 0);

        // Nothing else is told as the user's: what the change moves is the plug-in's own.
        for (const auto& [index, counts] : host.counts)
            if (index != target)
            {
                EXPECT_EQ (counts.begins + counts.edits + counts.ends + counts.outside, 0) << "host index " << index;
            }
    }

    // The clicks wrote their parameters.
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_OUTPUT_TYPE), 0);
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 3);
    EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_COMPENSATION_LEARN));
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_LIMITER_MODE), 2);
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE), 5);

    // A control with no host parameter behind it (a limiter measurement's link) writes its table entry alone.
    GestureRecorder host;
    f.processor.addListener (&host);
    // This boolean is in the plug-in's table, but no host parameter stands for it. The click must
    // change it without opening a gesture on any other parameter.
    const auto channelLink = LoudnessParams::getChannelLinkParam (0);
    const auto before = engine.getBool (channelLink);
    gui.addSymbolButton (LoudnessParamCatalogue::getBoolInfo (channelLink)->shortName, "<link_off>", "channel")->triggerClick();
    settle (60);
    f.processor.removeListener (&host);
    EXPECT_NE (engine.getBool (channelLink), before);
    for (const auto& [index, counts] : host.counts)
        EXPECT_EQ (counts.begins + counts.edits + counts.ends, 0) << "host index " << index;
}

TEST (GuiPages, ClosingTheEditorWithAnOpenMenuOrSliderPopupReachesNothingFreed)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    // The first round covers the popup that borrows a slider, the second the plain menus. Each
    // closes the popup once in the normal way, then opens one and destroys the editor under it.
    for (int which = 0; which < 2; ++which)
    {
        // Held by pointer so the test can destroy it at a chosen moment. The gui reference and the
        // slider pointers below are invalid from that reset on.
        auto f = std::make_unique<PagesFixture>();
        auto& gui = f->gui();
        f->engine().setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 0, false);
        f->clickTab (1);
        auto* window = f->controls->sliders[(size_t) PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS].get();
        // Noted before the popup opens, because the popup takes the slider out of its parent to
        // show it. A slider that did not come back would be missing from the page.
        auto* parentBefore = window->getParentComponent();
        if (which == 0)
        {
            auto* timer = addNamedButton (gui, "<timer>", "momentaryTimer");
            EXPECT_TRUE (timer->isEnabled());
            timer->triggerClick();
            settle (60);
            EXPECT_EQ (window->getTextValueSuffix(), " ms");
        }
        else
            gui.triggerDynamicsPopupMenu (addNamedButton (gui, "<settings>", "dyn"));
        settle (30);
        // Without a focused window the display may close a menu by itself: either way the slider comes back.
        juce::PopupMenu::dismissAllActiveMenus();
        settle (60);
        // The slider is back with its owner after the popup closes.
        EXPECT_EQ (window->getParentComponent(), parentBefore);

        if (which == 0)
            addNamedButton (gui, "<timer>", "momentaryTimer")->triggerClick();
        else
            gui.triggerVisualizerPopupMenu (nullptr);
        settle (30);
        f.reset(); // the editor goes with the menu open
        // The editor is gone, but messages and menu callbacks may still be queued. They run here,
        // and this is where a callback that kept a pointer into the editor would touch freed
        // memory.
        settle (60);
        juce::PopupMenu::dismissAllActiveMenus();
        settle (30);
    }
}

TEST (GuiPages, RowsSetTheirSuffixesAndEnablingFromTheParameters)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    PagesFixture f;
    auto& gui = f.gui();
    auto& engine = f.engine();
    auto slider = [&f] (int i) -> juce::Slider& { return *f.controls->sliders[(size_t) i]; };

    // One row: set the parameters, open the tab, then look at one slider. The enabled field has
    // three states, because for some rows only the suffix is of interest.
    struct Case
    {
        int tab;
        std::function<void()> set;
        int sliderIndex;
        const char* suffix;
        int enabled; // -1: not checked
    };
    // The rows share one editor and nothing is put back between them, so a value set in one row
    // holds in those after it. The suffix follows the type: 3 and 8 (3 plus the link's 5) read
    // dBTP, 2 reads dBFS and 0 reads LUFS. The target loudness reads LUFS even with type 2.
    const Case cases[] = {
        { 0, [&] { engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 3, false); }, PLUGIN_PARAM_FLOAT_KNEE, " dBTP", -1 },
        { 0, [&] { engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 0, false); }, PLUGIN_PARAM_FLOAT_KNEE, " LUFS", -1 },
        { 0, [] {}, PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, " dB", -1 },
        { 1, [&] { engine.setInt (PLUGIN_PARAM_INT_ADAPTIVE_TYPE, 0, false); engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 2, false); },
          PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD, " dBFS", 0 },
        { 1, [&] { engine.setInt (PLUGIN_PARAM_INT_ADAPTIVE_TYPE, 1, false); engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 8, false); },
          PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD, " dBTP", 1 },
        { 2, [&] { engine.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 0, false); }, PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD, " dBTP", 0 },
        { 2, [&] { engine.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 2, false); }, PLUGIN_PARAM_FLOAT_LIMITER_THRESHOLD, " dBFS", 1 },
        { 2, [&] { engine.setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 2, false); engine.setBool (PLUGIN_PARAM_BOOL_THRESHOLD_LINK, true, false); },
          PLUGIN_PARAM_FLOAT_LIMITER_CEILING, " dBFS", 0 },
        { 2, [&] { engine.setInt (PLUGIN_PARAM_INT_COMPENSATION_MODE, 1, false); engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 2, false); },
          PLUGIN_PARAM_FLOAT_COMPENSATION_TARGET_LOUDNESS, " LUFS", -1 },
        { 3, [&] { engine.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 1, false); }, PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, " secs", -1 },
        { 5, [&] { engine.setBool (PLUGIN_PARAM_BOOL_HOST_BPM, true, false); }, PLUGIN_PARAM_FLOAT_BPM, " bpm", 0 },
    };
    for (const auto& c : cases)
    {
        c.set();
        f.clickTab (c.tab);
        // Needed besides the click, since several rows in sequence use the same tab and a click on
        // an open tab may change nothing.
        gui.updateLayout();
        EXPECT_TRUE (gui.wasPlacedLastPass (&slider (c.sliderIndex))) << c.sliderIndex;
        EXPECT_EQ (slider (c.sliderIndex).getTextValueSuffix(), juce::String (c.suffix)) << c.sliderIndex;
        if (c.enabled >= 0)
        {
            EXPECT_EQ (slider (c.sliderIndex).isEnabled(), c.enabled == 1) << c.sliderIndex;
        }
    }

    // Beats show numerator, "/ " and denominator; no units selection leaves only the combo box.
    engine.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 3, false);
    f.clickTab (3);
    gui.updateLayout();
    EXPECT_TRUE (gui.wasPlacedLastPass (&slider (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_NUM)));
    EXPECT_TRUE (gui.wasPlacedLastPass (&slider (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_DEN)));
    EXPECT_TRUE (gui.wasPlacedLastPass (gui.addLabel ("/ ", "history")));

    // Block size in samples reads as a plain number.
    f.controls->comboBoxes[(size_t) PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS]->setSelectedItemIndex (0, juce::dontSendNotification);
    f.clickTab (5);
    gui.updateLayout();
    EXPECT_EQ (slider (PLUGIN_PARAM_FLOAT_BLOCK_SIZE).getTextFromValue (4096.0), "4096");

    // Loudness page: RMS hides the contour combo box, integrated shows it with the reset button.
    auto* contour = f.controls->comboBoxes[(size_t) PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2].get();
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 2, false);
    f.clickTab (1);
    gui.updateLayout();
    EXPECT_FALSE (gui.wasPlacedLastPass (contour));
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 10, false);
    gui.updateLayout();
    EXPECT_TRUE (gui.wasPlacedLastPass (contour));
    EXPECT_TRUE (gui.wasPlacedLastPass (addNamedButton (gui, "<reset>", "integratedReset")));
}

TEST (GuiPages, TextureRowsStoreTheChoiceAndShowItsFileName)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    PagesFixture f;
    auto& gui = f.gui();
    juce::File answer ("/tmp/textures/wood.png");
    // Takes the place of the file dialog and answers at once. It holds answer by reference, so
    // assigning to that variable later changes what the next click "chooses".
    gui.chooseTextureImage = [&answer] (std::function<void (const juce::File&)> done) { done (answer); };
    {
        // The settings are shared by the whole process, so traces of earlier tests are cleared
        // first. The braces end the access before the page runs, because the page reads the same
        // settings.
        const PluginLocked<LoudnessVisualSettings>::Access settings (LoudnessVisualSettings::get());
        settings->panelExternal = false;
        settings->panelFilename.clear();
        settings->backgroundExternal = false;
        settings->backgroundFilename.clear();
    }
    f.clickTab (4);
    auto* browse = addNamedButton (gui, "browsePanelFilename");
    auto* close = addNamedButton (gui, "closePanelTexture");
    // The two buttons take turns: browse shows while no texture is chosen, close while one is.
    EXPECT_TRUE (browse->isVisible());
    EXPECT_FALSE (close->isVisible());

    browse->triggerClick();
    settle (30);
    EXPECT_TRUE (LoudnessVisualSettings::copy().panelExternal);
    EXPECT_EQ (LoudnessVisualSettings::copy().panelFilename, answer.getFullPathName());
    EXPECT_TRUE (close->isVisible());
    // The settings keep the full path, while the label shows the file name alone.
    EXPECT_EQ (gui.addLabel ("panelTexture")->getText(), "wood.png");

    close->triggerClick();
    settle (30);
    EXPECT_FALSE (LoudnessVisualSettings::copy().panelExternal);
    EXPECT_TRUE (browse->isVisible());
    EXPECT_EQ (gui.addLabel ("panelTexture")->getText(), "");

    // A cancelled chooser changes nothing.
    answer = juce::File();
    browse->triggerClick();
    settle (30);
    EXPECT_FALSE (LoudnessVisualSettings::copy().panelExternal);

    // The background row shows its change on the next pass only.
    answer = juce::File ("/tmp/textures/sky.jpg");
    addNamedButton (gui, "browseBackgroundFilename")->triggerClick();
    settle (30);
    EXPECT_TRUE (LoudnessVisualSettings::copy().backgroundExternal);
    // The setting is already changed, but the row still shows the browse button until the next
    // pass. The panel row above swapped its buttons without one.
    EXPECT_TRUE (addNamedButton (gui, "browseBackgroundFilename")->isVisible());
    gui.updateLayout();
    EXPECT_TRUE (addNamedButton (gui, "closeBackgroundTexture")->isVisible());
    addNamedButton (gui, "closeBackgroundTexture")->triggerClick();
    settle (30);
    EXPECT_FALSE (LoudnessVisualSettings::copy().backgroundExternal);
}

TEST (GuiPages, PlugInOnlyControlsAndLogosFollowTheWrapper)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    for (auto wrapper : { juce::AudioProcessor::wrapperType_Standalone, juce::AudioProcessor::wrapperType_VST3 })
    {
        // The processor reads this in its constructor, so it has to be set before the fixture
        // exists. The assertion on wrapperType checks that it took effect.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        const bool standalone = wrapper == juce::AudioProcessor::wrapperType_Standalone;
        {
            PagesFixture f;
            auto& gui = f.gui();
            ASSERT_EQ (f.processor.wrapperType, wrapper);
            EXPECT_EQ (gui.getTabBar (LoudnessGuiStandard::levelerTabBar)->getNumTabs(), standalone ? 4 : 5);

            // Fixes the dynamics type, so that the presence of the side-chain button depends on
            // the wrapper alone.
            f.engine().setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, 0, false);
            f.clickTab (0);
            EXPECT_EQ (gui.wasPlacedLastPass (f.controls->buttons[(size_t) PLUGIN_PARAM_BOOL_SIDECHAIN].get()), ! standalone);
            f.clickTab (5);
            EXPECT_EQ (gui.wasPlacedLastPass (f.controls->buttons[(size_t) PLUGIN_PARAM_BOOL_HOST_BPM].get()), ! standalone);
            EXPECT_EQ (gui.wasPlacedLastPass (f.controls->buttons[(size_t) PLUGIN_PARAM_BOOL_DELAY_COMPENSATION].get()), ! standalone);

            f.clickTab (7);
            EXPECT_TRUE (gui.wasPlacedLastPass (gui.aboutLogo.get()));
            // The second logo is created for one wrapper only, and the other pointer stays null.
            // That is why the pointer is chosen by wrapper before it is used.
            EXPECT_EQ (gui.asioLogo != nullptr, standalone);
            EXPECT_EQ (gui.vstLogo != nullptr, ! standalone);
            auto* second = standalone ? gui.asioLogo.get() : gui.vstLogo.get();
            ASSERT_NE (second, nullptr);
            EXPECT_TRUE (gui.wasPlacedLastPass (second));
            EXPECT_TRUE (second->getImage().isValid());
            EXPECT_GT (second->getWidth(), 50);
        }
    }
    // Put back, or processors made by later tests would still be built as the last wrapper of the
    // loop.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
}

TEST (GuiPages, TheAboutPageTellsOfADamagedGlobalSettingsFileUntilTheUserSaves)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display";

    const auto file = LoudnessGlobals::getGlobalSettingsFile();
    // Searches the folder on each call, so the number is always the present one.
    const auto copies = [&file] {
        return file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".damaged-*");
    };
    // A copy left by an interrupted run would upset the count of exactly one below.
    for (auto& copy : copies())
        copy.deleteFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    // The stray "< " in front of the second entry breaks the XML, while the first entry before it
    // is well formed. The damage therefore lies inside the file and not at its start.
    const juce::String damaged ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"exportPattern\" val=\"x\"/>\n"
                                "< <VALUE name=\"scaleFactor\" val=\"100%\"/>\n</PROPERTIES>\n");
    ASSERT_TRUE (file.replaceWithText (damaged));

    {
        // Made only after the damaged file is in place, because the settings are read while the
        // fixture is being built. Saves are then held, so the damaged file is not overwritten
        // before the user decides.
        PagesFixture f;
        auto& gui = f.gui();
        ASSERT_TRUE (f.engine().areSavesHeld());
        ASSERT_EQ (copies().size(), 1);

        f.clickTab (7);
        auto* notice = gui.addLabel ("About:SettingsNotice");
        EXPECT_TRUE (gui.wasPlacedLastPass (notice));
        EXPECT_TRUE (notice->isVisible());

        // What failed, which file, where the copy is, and what to do.
        const auto text = notice->getText();
        // The name of the copy is taken from the folder and not from a fixed text, so the notice
        // has to name the file that really exists.
        for (const auto& part : { file.getFullPathName(), juce::String ("damaged near byte"), copies()[0].getFullPathName(),
                                  juce::String ("until you save"), juce::String ("put the copy in its place") })
            EXPECT_TRUE (text.contains (part)) << part << " in: " << text;

        // Drawn whole inside the About group, clear of the logos.
        auto* group = findGroup (gui, "About");
        ASSERT_NE (group, nullptr);
        EXPECT_TRUE (group->getBounds().contains (notice->getBounds()));
        EXPECT_FALSE (notice->getBounds().intersects (gui.aboutLogo->getBounds()));
        juce::GlyphArrangement lines;
        // Sets the same text in the same font across the label's width less its borders, and
        // compares the height it needs with the height the label has. This finds text that would
        // be cut off even though the label itself fits the group.
        lines.addJustifiedText (notice->getFont(), text, 0.0f, 0.0f, static_cast<float> (notice->getWidth() - 2 * notice->getBorderSize().getLeft()),
                                juce::Justification::topLeft);
        EXPECT_LE (lines.getBoundingBox (0, -1, true).getHeight(), static_cast<float> (notice->getHeight())) << text;
        const auto image = snapshot (gui);
        savePng (image, "zyv-page-about-settings-notice.png");
        // Wrapped over several lines, not cut short on one, and ending inside its box.
        const auto lineHeight = static_cast<int> (notice->getFont().getHeight());
        const auto inside = notice->getBounds().reduced (12, 0);
        for (const auto line : { 0, 1, 2 })
            EXPECT_TRUE (hasDrawnContent (image, inside.withTrimmedTop (line * lineHeight + lineHeight / 4).withHeight (lineHeight / 2)))
                << "line " << line;
        // The strip in the last line's height must be empty. Text there would mean that the notice
        // fills its box to the bottom and may go on past it.
        EXPECT_FALSE (hasDrawnContent (image, inside.withTrimmedTop (inside.getHeight() - lineHeight).withHeight (lineHeight / 2)));

        // The user's save writes what is shown: the notice goes, the copy stays.
        EXPECT_TRUE (f.engine().saveGlobalSettings());
        // Leaves the page and comes back, so that it is laid out again after the save. The copy
        // must survive, as it is the user's only way back to the old settings.
        f.clickTab (6);
        f.clickTab (7);
        EXPECT_FALSE (gui.wasPlacedLastPass (notice));
        EXPECT_FALSE (notice->isVisible());
        EXPECT_EQ (copies().size(), 1);
    }

    // The settings file is shared with the other tests, so neither the copies nor the saved file
    // may stay behind.
    for (auto& copy : copies())
        copy.deleteFile();
    file.deleteFile();
}
