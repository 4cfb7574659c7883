// The self-test results table: rows per queued test, their statuses, one refresh per burst,
// sorting that keeps each report on its own test, teardown while workers still run, and the
// rendered table (PNG files in selftest-gui/ of the working folder).
#include "zyv_common/tests/PluginTest.h"
#include "zyv_common/tests/PluginTestGui.h"
#include "zyv_common/tests/PluginUnitTestWindow.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using testsupport::hasDisplay;

namespace
{
juce::StringArray args (std::initializer_list<const char*> list)
{
    juce::StringArray a;
    for (auto* s : list)
        a.add (s);
    return a;
}

// Gives the message loop the thread for the stated milliseconds. The tests occupy the message
// thread themselves, so posted refreshes and steps that workers hand over are delivered only while
// this runs.
void pump (int ms = 5)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// Pumps until the run completes or the deadline passes. The extra pump after the loop delivers a
// refresh posted along with the last result, so callers can read the rows straight away. On a
// timeout it returns false rather than hanging.
bool waitForRun (const PluginTests& runner, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! runner.isComplete() && juce::Time::getMillisecondCounter() < end)
        pump();
    pump();
    return runner.isComplete();
}

/** Counts the refreshes that reach the table. */
struct CountingTable : PluginTestGuiStandard
{
    using PluginTestGuiStandard::PluginTestGuiStandard;
    // The pending flag has to be read before the base class handles the message, because handling
    // the refresh clears it. Messages that arrive with nothing pending are not counted.
    void handleCommandMessage (int commandId) override
    {
        if (commandId == 0 && isUpdatePending())
            ++refreshes;
        PluginTestGuiStandard::handleCommandMessage (commandId);
    }
    int refreshes = 0;
};

// Keys the statuses by subtest name so that a check does not depend on the current row order. Two
// rows with the same subtest would collapse into the later one, so callers use distinct names, and
// rows must not exceed the table's row count.
std::map<std::string, std::string> statusBySubtest (const PluginTestGuiStandard& table, int rows)
{
    std::map<std::string, std::string> result;
    for (int i = 0; i < rows; ++i)
    {
        const auto row = table.getRowAt (i);
        result[row.subtest] = row.status;
    }
    return result;
}
} // namespace

TEST (PluginTestGuiStandard, RegisteredTestsGetQueuedRowsAndOneRefresh)
{
    CountingTable table (args ({ "--test-thread-count=1" }));
    EXPECT_EQ (table.getWidth(), 800);
    EXPECT_EQ (table.getHeight(), 420);
    EXPECT_EQ (table.getTable().getHeader().getNumColumns (true), 3);
    EXPECT_EQ (table.getTable().getHeader().getColumnName (2), "Subtest");

    // Registering returns the new row's index and runs nothing, which is why the rows still read
    // "Queued" at the end.
    EXPECT_EQ (table.registerTest ("Cat", "first"), 0);
    EXPECT_EQ (table.registerTest ("Cat", "second"), 1);
    EXPECT_EQ (table.registerTest ("Cat", "third"), 2);

    EXPECT_EQ (table.getNumRows(), 3);
    // Three registrations leave one pending update. It stays pending until the pump, as nothing
    // has dispatched messages yet.
    EXPECT_TRUE (table.isUpdatePending());
    pump (50);
    EXPECT_EQ (table.refreshes, 1);
    EXPECT_FALSE (table.isUpdatePending());
    EXPECT_NE (table.getTable().getComponentForRowNumber (2), nullptr); // the list shows the rows
    EXPECT_EQ (table.getRowAt (1).subtest, "second");
    EXPECT_EQ (table.getRowAt (2).test, "Cat");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (table.getRowAt (i).status, "Queued");
}

TEST (PluginTestGuiStandard, StatusesFollowTheRun)
{
    // Manual reset: once signalled it stays signalled, so a worker that arrives late passes too.
    // It is declared before the table and so outlives the workers that hold a reference to it.
    juce::WaitableEvent release (true);
    PluginTestGuiStandard table (args ({ "--test-thread-count=1" }));
    table.queueTest ("Cat", "waits", [&release] { release.wait (10000); });
    // With one worker, this test cannot start while the first one blocks, which makes the "Queued"
    // check below deterministic.
    table.queueTest ("Cat", "fails", [] { PluginTest::expect (false, "on purpose"); });

    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (table.getRowAt (0).status != "Running..." && juce::Time::getMillisecondCounter() < end)
        pump();
    EXPECT_EQ (table.getRowAt (0).status, "Running...");
    EXPECT_EQ (table.getRowAt (1).status, "Queued");

    release.signal();
    // Work starts as soon as a test is queued, as the "Running..." row has just shown. This call
    // only says that no more tests will come, which the run needs before it can complete.
    table.setTestsQueued();
    ASSERT_TRUE (waitForRun (table));
    EXPECT_EQ (table.getRowAt (0).status, "Success");
    EXPECT_EQ (table.getRowAt (1).status, "Failure");
    EXPECT_EQ (table.getExitCode(), 1);
}

TEST (PluginTestGuiStandard, SortingKeepsEveryReportOnItsOwnTest)
{
    juce::WaitableEvent release (true);
    // Two workers hold two tests open during the sort while three still wait. All five reports
    // therefore arrive after the rows have moved, and a report filed under its old row index would
    // land on another test.
    PluginTestGuiStandard table (args ({ "--test-thread-count=2" }));
    const char* names[] = { "alpha passes", "beta fails", "gamma passes", "alphabet fails", "Zulu passes" };

    for (auto* name : names)
        table.queueTest ("Sort", name, [&release, name]
        {
            release.wait (10000);
            PluginTest::expect (std::string (name).find ("fails") == std::string::npos, "failed on purpose");
        });

    // Descending by subtest as bytes: a prefix sorts below the longer text, capitals below small letters.
    table.sortOrderChanged (2, true);
    // "alphabet fails" and "alpha passes" differ at the sixth byte, 'b' (0x62) against a space
    // (0x20), so "alphabet" comes first in descending order. 'Z' (0x5A) is below 'a' (0x61), which
    // puts "Zulu" last.
    const char* sorted[] = { "gamma passes", "beta fails", "alphabet fails", "alpha passes", "Zulu passes" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (table.getRowAt (i).subtest, sorted[i]);

    release.signal();
    table.setTestsQueued();
    ASSERT_TRUE (waitForRun (table));

    table.sortOrderChanged (3, false); // by status: Success above Failure
    EXPECT_EQ (table.getRowAt (0).status, "Success");
    EXPECT_EQ (table.getRowAt (4).status, "Failure");

    // Each name tells its own expected outcome, so this check holds whatever order the sort by
    // status gave to equal rows.
    for (const auto& [subtest, status] : statusBySubtest (table, 5))
        EXPECT_EQ (status, subtest.find ("fails") != std::string::npos ? "Failure" : "Success") << subtest;

    table.sortOrderChanged (0, true); // no column: nothing moves
    EXPECT_EQ (table.getRowAt (0).status, "Success");
}

TEST (PluginTestGuiStandard, DestroyingTheTableWhileAWorkerWaitsForTheMessageThreadReturns)
{
    // Lives outside the inner block because the worker writes to it through a reference until the
    // table's destructor has returned.
    std::atomic<bool> waiting { false };
    const auto start = juce::Time::getMillisecondCounter();
    {
        PluginTestGuiStandard table (args ({ "--test-thread-count=1" }));
        table.queueTest ("c", "waits for the message thread", [&waiting]
        {
            waiting = true;
            runOnMessageThread ([] {});
        });
        table.queueTest ("c", "queued behind it", [] {});
        // Spins until the worker is inside the test body, so that destruction overlaps a running
        // test and not an idle worker. Pumping here instead would serve the worker's request and
        // end the wait under test.
        while (! waiting)
            std::this_thread::yield();
        // This (message) thread destroys the table and never pumps.
    }
    // A hang, not a pace: the worker's wait has no deadline of its own, and the whole takes
    // a tenth of a second idle and 13 s at a load of 60 on eight cores.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 180000u);
}

TEST (GuiSelfTest, TableRendersStatusesInTheirColours)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    PluginTestGui gui (args ({ "--test-thread-count=1" }));
    EXPECT_EQ (gui.getWidth(), 1280);
    EXPECT_EQ (gui.getHeight(), 720);
    auto& table = gui.getTestGui();
    juce::WaitableEvent release (true);
    table.queueTest ("Render", "passes", [] {});
    table.queueTest ("Render", "fails", [] { PluginTest::expect (false, "no"); });
    table.queueTest ("Render", "keeps running", [&release] { release.wait (10000); });
    table.queueTest ("Render", "stays queued", [] {});

    // Wait until the first two finished and the third runs.
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    // A single worker takes the tests in order, so the third one running means that the first two
    // have reported and the fourth has not begun.
    while (table.getRowAt (2).status != "Running..." && juce::Time::getMillisecondCounter() < end)
        pump();
    pump (50);

    gui.setSize (800, 200);
    const auto image = gui.createComponentSnapshot (gui.getLocalBounds(), true, 1.0f);
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("selftest-gui");
    folder.createDirectory();
    {
        juce::FileOutputStream out (folder.getChildFile ("results-table.png"));
        // A JUCE file stream opens an existing file at its end. Rewinding and truncating replaces
        // the picture of an earlier run instead of appending to it.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    auto& box = table.getTable();
    const auto rowHeight = box.getRowHeight();
    const auto top = table.getTable().getHeader().getHeight() + 1;
    // Comes to x = 641. The pixel checks depend on these column widths and have to follow them if
    // they change.
    const auto statusLeft = 1 + 240 + 400; // outline, then the Test and Subtest columns

    // Counts the pixels of a row's status cell that are mostly one colour channel.
    auto countInStatusCell = [&] (int row, auto isColour)
    {
        int count = 0;
        for (int y = top + row * rowHeight; y < top + (row + 1) * rowHeight; ++y)
            for (int x = statusLeft; x < statusLeft + 100; ++x)
                if (isColour (image.getPixelAt (x, y)))
                    ++count;
        return count;
    };
    // The thresholds accept strongly coloured pixels and leave out the blended edges of the
    // glyphs, so a few matches are enough to prove the text colour.
    auto green = [] (juce::Colour c) { return c.getGreen() > 150 && c.getRed() < 80 && c.getBlue() < 80; };
    auto red = [] (juce::Colour c) { return c.getRed() > 150 && c.getGreen() < 80 && c.getBlue() < 80; };

    EXPECT_GT (countInStatusCell (0, green), 5);
    EXPECT_EQ (countInStatusCell (0, red), 0);
    EXPECT_GT (countInStatusCell (1, red), 5);
    EXPECT_EQ (countInStatusCell (1, green), 0);
    EXPECT_EQ (countInStatusCell (2, red) + countInStatusCell (2, green), 0);
    EXPECT_EQ (countInStatusCell (3, red) + countInStatusCell (3, green), 0);

    // Odd rows are shaded, even rows keep the list's background.
    const auto even = image.getPixelAt (statusLeft - 20, top + rowHeight / 2);
    // Both samples lie at x = 621, near the right end of the Subtest column and clear of its short
    // texts, so they compare backgrounds and not glyphs.
    const auto odd = image.getPixelAt (statusLeft - 20, top + rowHeight + rowHeight / 2);
    EXPECT_NE (even, odd);

    // The third test still holds a reference to the event, which is destroyed before the table.
    // The run therefore has to finish here, before the scope ends.
    release.signal();
    table.setTestsQueued();
    EXPECT_TRUE (waitForRun (table));
}

namespace
{
void queueTwoTests (PluginTests* runner)
{
    runner->queueTest ("Window", "one", [] {});
    runner->queueTest ("Window", "two", [] {});
}
} // namespace

TEST (GuiSelfTest, UnitTestWindowStartsItsSuites)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    // The window starts the suites itself: nothing here calls the registry or closes the queue.
    // The null entry must be skipped, and two rows instead of four show that the duplicate was
    // dropped.
    PluginUnitTestWindow window ({ &queueTwoTests, &queueTwoTests, nullptr });
    EXPECT_EQ (window.getName(), "ZYV Kavrel");
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getContentComponent()->getWidth(), 1280);
    ASSERT_TRUE (waitForRun (window.getTestGui()));
    EXPECT_EQ (window.getTestGui().getNumRows(), 2); // the repeated suite runs once
    EXPECT_EQ (window.getTestGui().getExitCode(), 0);
}
