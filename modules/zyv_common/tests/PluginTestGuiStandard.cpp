/*
 * Shows the runner's tests as a live, sortable table. Registration and result callbacks change the
 * rows under testsMutex and post a command message, whose handler refreshes the table. Rows are
 * only appended and never moved, so a test's id stays its index in rows; order maps visible
 * positions to ids, and sorting rearranges that alone.
 */
#include "zyv_common/tests/PluginTestGuiStandard.h"

#include "zyv_common/gui/PluginGuiResources.h"

#include <algorithm>

namespace
{
juce::Font makeCellFont()
{
    const auto& face = PluginGuiResources::get().mainFont;
    // Without an embedded face the default font is used at the same 11 points.
    if (face.isEmpty())
        return juce::Font().withPointHeight (11.0f);

    auto typeface = juce::Typeface::createSystemTypefaceFor (face.data, static_cast<std::size_t> (face.size));
    return juce::Font (typeface).withPointHeight (11.0f);
}

// Returns a reference into the row, so callers hold testsMutex for as long as they use the text.
// The empty string is static so that its reference outlives the call.
const std::string& columnText (const PluginTestGuiStandard::Row& row, int columnId)
{
    static const std::string empty;
    switch (columnId)
    {
        case 1:  return row.test;
        case 2:  return row.subtest;
        case 3:  return row.status;
        default: return empty;
    }
}

// std::string compares char_traits<char>, which is unsigned-byte order: a prefix sorts first.
bool bytesLess (const std::string& a, const std::string& b)
{
    return a.compare (b) < 0;
}
} // namespace

PluginTestGuiStandard::PluginTestGuiStandard()
    : PluginTests()
{
    setUp();
}

PluginTestGuiStandard::PluginTestGuiStandard (const juce::StringArray& arguments)
    : PluginTests (arguments)
{
    setUp();
}

void PluginTestGuiStandard::setUp()
{
    cellFont = makeCellFont();

    setSize (800, 420);
    addAndMakeVisible (table);
    table.setBounds (getLocalBounds());
    table.setModel (this);

    table.setColour (juce::ListBox::outlineColourId, juce::Colours::black);
    table.setColour (juce::ListBox::textColourId, juce::Colours::black);
    table.setColour (juce::ListBox::backgroundColourId, juce::Colours::black);
    table.setOutlineThickness (1);

    auto& header = table.getHeader();
    header.addColumn ("Test", 1, 240, 50, -1);
    header.addColumn ("Subtest", 2, 400, 50, -1);
    header.addColumn ("Status", 3, 100, 50, -1);
}

PluginTestGuiStandard::~PluginTestGuiStandard()
{
    // Workers touch the rows: they must be done first. A worker waiting for this (message)
    // thread gives up instead of blocking the join.
    joinPool();
    // The table member is destroyed after this body, so it must not keep pointing at a model that
    // is being torn down.
    table.setModel (nullptr);
}

//==============================================================================
std::int32_t PluginTestGuiStandard::registerTest (const std::string& category, const std::string& name)
{
    const std::lock_guard<std::mutex> lock (testsMutex);
    // The id is the row's index, taken before the row is added: the first test gets 0, the third
    // gets 2.
    const auto id = static_cast<std::int32_t> (rows.size());
    rows.push_back ({ category, name, "Queued" });
    order.push_back (id);
    // Kept beside the vector so that getNumRows can answer without taking testsMutex.
    rowCount.store (static_cast<int> (rows.size()));
    requestUpdateLocked();
    return id;
}

void PluginTestGuiStandard::testStarted (const std::string& category, const std::string& name, std::int32_t id)
{
    // The base class runs before the lock is taken, so testsMutex covers only the status change.
    PluginTests::testStarted (category, name, id);
    const std::lock_guard<std::mutex> lock (testsMutex);
    setStatusLocked (id, "Running...");
}

void PluginTestGuiStandard::testFinished (const std::string& category, const std::string& name, std::int32_t id,
                                          bool passed, std::int64_t elapsedMs, const std::string& failureText)
{
    PluginTests::testFinished (category, name, id, passed, elapsedMs, failureText);
    const std::lock_guard<std::mutex> lock (testsMutex);
    setStatusLocked (id, passed ? "Success" : "Failure");
}

void PluginTestGuiStandard::setStatusLocked (std::int32_t id, const char* status)
{
    // The placeholder and tests queued through another runner carry no row.
    if (id < 0 || id >= static_cast<std::int32_t> (rows.size()))
        return;

    rows[static_cast<std::size_t> (id)].status = status;
    requestUpdateLocked();
}

void PluginTestGuiStandard::requestUpdateLocked()
{
    // Only the change that turns the flag from false to true posts a message; fifty results before
    // the next refresh cost one message, not fifty.
    if (! updatePending.exchange (true))
        postCommandMessage (0);
}

//==============================================================================
const PluginTestGuiStandard::Row& PluginTestGuiStandard::rowAtLocked (int rowNumber) const
{
    // With order {2, 0, 1}, visible row 0 shows rows[2]. The caller holds testsMutex and has
    // checked the range.
    return rows[static_cast<std::size_t> (order[static_cast<std::size_t> (rowNumber)])];
}

// Returns a copy, since a reference would be used after the lock is released; a row number out of
// range gives an empty row.
PluginTestGuiStandard::Row PluginTestGuiStandard::getRowAt (int rowNumber) const
{
    const std::lock_guard<std::mutex> lock (testsMutex);
    if (rowNumber < 0 || rowNumber >= static_cast<int> (order.size()))
        return {};
    return rowAtLocked (rowNumber);
}

int PluginTestGuiStandard::getNumRows()
{
    return rowCount.load();
}

void PluginTestGuiStandard::paintRowBackground (juce::Graphics& g, int rowNumber, int, int, bool rowIsSelected)
{
    auto& lf = getLookAndFeel();
    const auto alternate = lf.findColour (juce::ListBox::backgroundColourId)
                               .interpolatedWith (lf.findColour (juce::ListBox::textColourId), 0.03f);

    // Selection wins over striping, and even rows that are not selected are left unpainted here.
    if (rowIsSelected)
        g.fillAll (juce::Colour (0xffadd8e6));
    else if (rowNumber % 2 != 0)
        g.fillAll (alternate);
}

void PluginTestGuiStandard::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    auto& lf = getLookAndFeel();
    const auto textColour = lf.findColour (juce::ListBox::textColourId);

    {
        const std::lock_guard<std::mutex> lock (testsMutex);
        // The row number comes from the table, so it is checked against order under the lock
        // before it is used as an index.
        if (rowNumber >= 0 && rowNumber < static_cast<int> (order.size()) && columnId >= 1 && columnId <= 3)
        {
            const auto& row = rowAtLocked (rowNumber);
            const auto& text = columnText (row, columnId);

            auto colour = textColour;
            if (columnId == 3)
            {
                if (text.find ("Success") != std::string::npos)
                    colour = juce::Colour (0, 255, 0);
                else if (text.find ("Failure") != std::string::npos)
                    colour = juce::Colour (255, 0, 0);
            }

            g.setFont (cellFont);
            g.setColour (colour);
            g.drawText (juce::String::fromUTF8 (text.c_str()), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
        }
    }

    // The one pixel separator at the right edge is drawn even when the cell has no text.
    g.setColour (lf.findColour (juce::ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}

int PluginTestGuiStandard::getColumnAutoSizeWidth (int columnId)
{
    const std::lock_guard<std::mutex> lock (testsMutex);
    // Starts at the columns' minimum width, so the result is at least 58; a text 120.3 wide is
    // rounded up to 121 and gives 129.
    int widest = 50;

    for (const auto& row : rows)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (cellFont, juce::String::fromUTF8 (columnText (row, columnId).c_str()), 0.0f, 0.0f);
        widest = std::max (widest, static_cast<int> (std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth())));
    }

    return widest + 8;
}

void PluginTestGuiStandard::sortOrderChanged (int newSortColumnId, bool)
{
    // Column 0 means that no column is sorted, so the present order stays.
    if (newSortColumnId == 0)
        return;

    const auto column = newSortColumnId == 1 || newSortColumnId == 2 ? newSortColumnId : 3;
    const std::lock_guard<std::mutex> lock (testsMutex);

    std::sort (order.begin(), order.end(), [this, column] (std::int32_t a, std::int32_t b)
    {
        // The operands are swapped, which sorts descending: Success, Running..., Queued, Failure.
        // Only ids move, so those held by the runner stay valid. Rows with equal text may land in
        // any order among themselves, and tests registered later go to the end.
        return bytesLess (columnText (rows[static_cast<std::size_t> (b)], column),
                          columnText (rows[static_cast<std::size_t> (a)], column));
    });
}

//==============================================================================
void PluginTestGuiStandard::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void PluginTestGuiStandard::resized()
{
    table.setBounds (getLocalBounds());
}

void PluginTestGuiStandard::handleCommandMessage (int commandId)
{
    // The flag is cleared before the table is read, so a change arriving during the refresh posts
    // a new message and is not lost. A command 0 with nothing pending does nothing.
    if (commandId != 0 || ! updatePending.exchange (false))
        return;

    table.updateContent();
    // A status change leaves the row count as it was, so the table is repainted explicitly as
    // well.
    repaint (table.getBounds());
}
