/*
 * Shows product versions from an update check in a four-column table with clickable download
 * addresses, and plugs that page into a tab. The button starts the check. Its outcome becomes a
 * list of rows, which the table reads back through its model callbacks for text, links, sorting
 * and column widths. Colours and fonts come from a look-and-feel manager when one exists and from
 * fixed defaults otherwise. The installed layout function builds the page on its first call and
 * positions it on each call.
 */
#include "zyv_loudness/pages/LoudnessUpdatePage.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"
#include "zyv_loudness/resources/EmbeddedResources.h"
#include "zyv_loudness/app/LoudnessUpdateChecker.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/pages/LoudnessGuiTab.h"
#include "zyv_loudness/visualiser/LoudnessVisualizationComponent.h"
#include "zyv_loudness/processor/LoudnessInterfaceManager.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int outputVariant = 3;
constexpr int normalVariant = 1;
constexpr float cellFontHeight = 13.0f;
} // namespace

LoudnessUpdatePage::LoudnessUpdatePage (LoudnessInterfaceManager* registry) : manager (registry)
{
    logo.setImage (juce::ImageCache::getFromMemory (EmbeddedResources::zyv256x256_png, EmbeddedResources::zyv256x256_pngSize),
                   juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
    addAndMakeVisible (logo);

    checkButton.onClick = [this] { runUpdateCheck (*this); };
    addAndMakeVisible (checkButton);

    table.setModel (this);
    table.setOutlineThickness (1);

    const auto output = getVariantColour (outputVariant);
    table.setColour (juce::ListBox::outlineColourId, output);
    table.setColour (juce::ListBox::textColourId, output);
    table.setColour (juce::ListBox::backgroundColourId, getVariantColour (normalVariant).withAlpha (0.6f));

    auto& header = table.getHeader();
    const int columnFlags = juce::TableHeaderComponent::defaultFlags;
    // The ids 1 to 4 tie the header to the switches in getUpdateCellText and sortOrderChanged, and
    // id 4 also selects the link cells, so renumbering a column means changing them all. After the
    // id come the initial width, the minimum of 50 and -1 for no maximum.
    header.addColumn ("Product", 1, 240, 50, -1, columnFlags);
    header.addColumn ("Current Version", 2, 215, 50, -1, columnFlags);
    header.addColumn ("Latest Version", 3, 215, 50, -1, columnFlags);
    header.addColumn ("Download", 4, 290, 50, -1, columnFlags);
    addAndMakeVisible (table);
}

LoudnessUpdatePage::~LoudnessUpdatePage()
{
    // A running check ends (its request is aborted) before the rows and the table go.
    runningCheck.reset();
    // The table holds a plain pointer to this object as its model, so it is cleared while the rows
    // still exist.
    table.setModel (nullptr);
}

PluginLookAndFeelManager* LoudnessUpdatePage::getLookAndFeelManager() const
{
    // Both the registry and its manager entry may be null, so callers test the result and fall
    // back to defaults.
    return manager != nullptr ? manager->getInterfaces().lookAndFeelManager : nullptr;
}

juce::Colour LoudnessUpdatePage::getVariantColour (int variant) const
{
    if (auto* lookAndFeelManager = getLookAndFeelManager())
        return lookAndFeelManager->getColour (variant);
    return variant == outputVariant ? juce::Colours::white : juce::Colours::darkgrey;
}

juce::Font LoudnessUpdatePage::getCellFont() const
{
    if (auto* lookAndFeelManager = getLookAndFeelManager())
        return lookAndFeelManager->getFont (cellFontHeight);
    return juce::Font (cellFontHeight);
}

void LoudnessUpdatePage::setRows (std::vector<UpdateRow> newRows)
{
    rows = std::move (newRows);
    table.updateContent();
    // New rows can match the old ones in number, so a repaint is requested as well as the content
    // update.
    table.repaint();
}

void LoudnessUpdatePage::showCheckResult (const LoudnessUpdateChecker& checker)
{
    if (checker.get() == UpdateCheckState::finished)
        setRows (checker.getEntries());
    else
        setRows ({ getUpdateFailureRow() });
}

void LoudnessUpdatePage::startCheck (std::unique_ptr<LoudnessUpdateChecker> checker)
{
    // The page takes ownership, and any checker still held from an earlier run is destroyed by
    // this assignment. The argument must not be null, since it is used on the next line.
    runningCheck = std::move (checker);
    runningCheck->launchThread();
}

void LoudnessUpdatePage::releaseChecker()
{
    runningCheck.reset();
}

juce::String LoudnessUpdatePage::getUpdateCellText (int row, int column) const
{
    // An index outside the current rows yields empty text, which paintCell skips.
    if (! juce::isPositiveAndBelow (row, static_cast<int> (rows.size())))
        return {};

    const auto& entry = rows[static_cast<size_t> (row)];
    switch (column)
    {
        case 1: return entry.name;
        // Only the row whose name equals productTitle exactly has a known installed version; every
        // other row shows "-".
        case 2: return entry.name == productTitle ? juce::String (productVersion) : juce::String ("-");
        case 3: return entry.version;
        case 4: return entry.download;
        default: return {};
    }
}

bool LoudnessUpdatePage::isOpenableLink (const juce::String& address)
{
    // The feed is remote: a "file:", "javascript:" or any other scheme is shown, never opened.
    const juce::URL url (address.trim());
    const auto scheme = url.getScheme().toLowerCase();
    return (scheme == "https" || scheme == "http") && url.getDomain().isNotEmpty();
}

int LoudnessUpdatePage::getNumRows()
{
    return static_cast<int> (rows.size());
}

void LoudnessUpdatePage::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    const auto output = getVariantColour (outputVariant);
    if (selected)
        g.fillAll (output);
    else if (row % 2 == 1)
        g.fillAll (getVariantColour (normalVariant).interpolatedWith (output, 0.1f));
}

void LoudnessUpdatePage::paintCell (juce::Graphics& g, int row, int column, int width, int height, bool selected)
{
    const auto output = getVariantColour (outputVariant), normal = getVariantColour (normalVariant);
    const auto text = getUpdateCellText (row, column);

    if (text.isNotEmpty())
    {
        g.setColour (selected ? normal : output);
        g.setFont (getCellFont());
        g.drawText (text, 2, 1, width - 4, height, juce::Justification::centredLeft, true);
    }

    g.setColour (selected ? output : normal.interpolatedWith (output, 0.1f));
    // A one-pixel divider on the cell's right edge. It has the same colour as the fill of selected
    // and odd rows, so it stands out only on even ones.
    g.fillRect (width - 1, 0, 1, height);
}

// Under the table's contract this method takes over the existing component: it must either return
// it updated or delete it and return a replacement or null.
juce::Component* LoudnessUpdatePage::refreshComponentForCell (int row, int column, bool selected, juce::Component* existing)
{
    if (column != 4 || ! juce::isPositiveAndBelow (row, static_cast<int> (rows.size())))
    {
        delete existing;
        return nullptr;
    }

    // The cast gives null both for no component and for one of another type; deleting a null
    // pointer is harmless, so one branch handles both.
    auto* link = dynamic_cast<juce::HyperlinkButton*> (existing);
    if (link == nullptr)
    {
        delete existing;
        link = new juce::HyperlinkButton();
        link->setFont (getCellFont().withStyle (juce::Font::underlined), false, juce::Justification::centredLeft);
    }

    const auto address = rows[static_cast<size_t> (row)].download;
    // A reused link may have served another row, so text, URL, enabled state and tooltip are all
    // set again on each call.
    link->setButtonText (address);
    const bool openable = isOpenableLink (address);
    link->setURL (openable ? juce::URL (address.trim()) : juce::URL());
    link->setEnabled (openable);
    link->setTooltip (openable ? address : juce::String());

    if (auto* lookAndFeelManager = getLookAndFeelManager())
        lookAndFeelManager->applyLookAndFeel (link, selected ? normalVariant : outputVariant);

    return link;
}

void LoudnessUpdatePage::sortOrderChanged (int column, bool forwards)
{
    // Column id 0 means that no sort column is chosen, so the present order stays.
    if (column == 0)
        return;

    std::sort (rows.begin(), rows.end(), [this, column, forwards] (const UpdateRow& a, const UpdateRow& b)
               {
                   const auto key = [this, column] (const UpdateRow& r)
                   {
                       switch (column)
                       {
                           case 1: return r.name;
                           // This repeats the rule in getUpdateCellText so that sorting follows
                           // the displayed text; keep the two in step.
                           case 2: return r.name == productTitle ? juce::String (productVersion) : juce::String ("-");
                           case 3: return r.version;
                           case 4: return r.download;
                           default: return juce::String();
                       }
                   };
                   // Natural comparison ignores case here and ranks digit runs by value, so "2.9"
                   // comes before "2.10".
                   const auto order = key (a).compareNatural (key (b), false);
                   // Both directions use a strict test, so equal keys return false either way, as
                   // std::sort requires. Rows with equal keys may change places.
                   return forwards ? order < 0 : order > 0;
               });

    table.updateContent();
    table.repaint();
}

int LoudnessUpdatePage::getColumnAutoSizeWidth (int column)
{
    const auto font = getCellFont();
    float widest = 0.0f;

    for (int row = 0; row < static_cast<int> (rows.size()); ++row)
    {
        const auto text = getUpdateCellText (row, column);
        if (text.isNotEmpty())
            widest = std::max (widest, font.getStringWidthFloat (text));
    }

    // The padding is added after the minimum: a widest text of 100.2 gives 101 + 8 = 109, while an
    // empty table gives 50 + 8 = 58.
    return std::max (50, static_cast<int> (std::ceil (widest))) + 8;
}

void LoudnessUpdatePage::resized()
{
    // Strips are cut from the top in order and the table gets what remains. For a page 600 high,
    // 592 is left after the inset, 417 after the gaps, logo and button, and 409 for the table.
    auto area = getLocalBounds().reduced (4);
    area.removeFromTop (8);
    logo.setBounds (area.removeFromTop (125));
    area.removeFromTop (8);
    checkButton.setBounds (area.removeFromTop (26).withSizeKeepingCentre (180, 26));
    area.removeFromTop (8);
    table.setBounds (area.withTrimmedBottom (8));
}

void LoudnessUpdatePage::paint (juce::Graphics&)
{
}

void installUpdatePage (LoudnessGuiTab& tab)
{
    // A layout function already in place is kept, along with the page it owns, so repeated calls
    // change nothing.
    if (tab.updatePageLayout)
        return;

    // Owned by the layout function, so it lives exactly as long as the tab keeps the function.
    auto page = std::make_shared<std::unique_ptr<LoudnessUpdatePage>>();
    // The tab is captured by reference, so the function must not be called after the tab is gone.
    // Copies of the function share one page through the shared pointer.
    tab.updatePageLayout = [&tab, page]
    {
        if (*page == nullptr)
        {
            LoudnessInterfaceManager* manager = tab.getInterfaces().editor;
            *page = std::make_unique<LoudnessUpdatePage> (manager);
            // Added without being made visible, since showing and hiding are left to the tab.
            tab.addChildComponent (page->get());
        }

        auto& frame = tab.getPageFrame (false);
        frame.items.add (juce::FlexItem (tab.addGroupFlexItem ("Update")).withFlex (1.0f).withMargin (tab.marginAll));
        frame.performLayout (tab.getLocalBounds().toFloat());

        // Placed through a pooled box: the tab shows it on this page and hides it on every other.
        // Below the table: the About page's link row.
        auto& content = tab.acquirePooledItem (juce::FlexBox::Direction::column);
        // The page has the only flexible item, so it takes the height left over by the 22-pixel
        // link row, the 8-pixel spacer and their margins.
        content.items.add (juce::FlexItem (**page).withFlex (1.0f));
        content.items.add (juce::FlexItem (tab.getRowLinks()).withHeight (22.0f).withMargin (tab.marginAll));
        content.items.add (juce::FlexItem().withHeight (8.0f).withMargin (tab.marginAll));
        content.performLayout (tab.getGroupBounds ("Update", 3));

        // The page covers the visualiser.
        if (auto* standard = dynamic_cast<LoudnessGuiStandard*> (&tab))
            if (auto* visualiser = dynamic_cast<LoudnessVisualizationComponent*> (standard->getVisualizer()))
                visualiser->setVisibleArea ({});
    };
}
