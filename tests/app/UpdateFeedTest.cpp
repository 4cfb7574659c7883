/*
 * Checks how a product update feed is parsed, fetched over HTTP, run through a checker thread and
 * shown in a table page and in the whole editor. Most network cases talk to a small loopback
 * server whose reply the test supplies as a function, so feed text, status codes and stalls are
 * all under the test's control. The same good feed text serves the parser, fetch, checker and page
 * tests, which therefore expect the same two entries. Time limits are part of what is tested: they
 * show which of a deadline, a cancel or a normal end stopped a fetch. Tests that open windows skip
 * themselves without a display.
 */
#include "zyv_common/app/PluginUpdateFeed.h"
#include "zyv_loudness/app/LoudnessUpdateChecker.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/editor/LoudnessGui.h"
#include "zyv_loudness/editor/LoudnessGuiComponents.h"
#include "zyv_loudness/editor/LoudnessGuiStandard.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"
#include "zyv_loudness/pages/LoudnessUpdatePage.h"
#include "../support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using testsupport::hasDisplay;

namespace
{
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a test cannot distort the
// span.
double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// A one-connection-at-a-time HTTP server on a free local port; each reply is written by the test.
class LocalHttpServer
{
public:
    using Reply = std::function<void (juce::StreamingSocket&, const std::atomic<bool>& stopping)>;

    // The listener is opened before the thread starts, so getOrigin() has its port as soon as the
    // constructor returns and serve() begins with a socket that is already set up.
    explicit LocalHttpServer (Reply replyToUse) : reply (std::move (replyToUse))
    {
        // Port 0 lets the system pick a free port, so tests running side by side do not collide;
        // getBoundPort() reads back the choice.
        listening = socket.createListener (0, "127.0.0.1");
        thread = std::thread ([this] { serve(); });
    }

    // The order matters. The flag goes up first, so the loops in serve() and in the stalling
    // replies can end; closing the socket then releases a thread that waits for a connection; the
    // join comes last because the thread still uses the members. A reply that ignores the flag
    // holds the destructor up until it returns.
    ~LocalHttpServer()
    {
        stopping = true;
        socket.close();
        thread.join();
    }

    juce::String getOrigin() const { return "http://127.0.0.1:" + juce::String (socket.getBoundPort()); }
    bool isListening() const noexcept { return listening; }
    int getRequests() const noexcept { return requests.load(); }

    static void send (juce::StreamingSocket& client, const juce::String& status, const juce::String& body,
                      const juce::String& extraHeaders = {})
    {
        // Content-Length counts UTF-8 bytes and not characters, because that is how the body goes
        // out. The blank line that ends the head follows extraHeaders directly, so a caller must
        // end each extra header with its own CRLF, as the redirect case does.
        const auto text = "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
                          + juce::String (body.getNumBytesAsUTF8()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
        client.write (text.toRawUTF8(), static_cast<int> (text.getNumBytesAsUTF8()));
    }

private:
    // Runs on the server's own thread and finishes one client before it accepts the next, so a
    // stalling reply keeps later clients waiting. The client socket closes at the end of each
    // pass, which keeps the promise of "Connection: close".
    void serve()
    {
        while (! stopping)
        {
            // A null client is what a closed listener gives, so it ends the loop instead of
            // spinning.
            std::unique_ptr<juce::StreamingSocket> client (socket.waitForNextConnection());
            if (client == nullptr)
                break;

            // The request head is all the client sends.
            juce::MemoryBlock request;
            char buffer[1024];
            // The head may arrive in several pieces, so the search for its closing blank line
            // covers everything collected so far and not just the last read.
            while (! stopping && ! request.toString().contains ("\r\n\r\n"))
            {
                // Waits in slices of 200 ms, so that a silent client cannot keep the thread from
                // noticing the stop flag.
                if (client->waitUntilReady (true, 200) != 1)
                    continue;
                // The false makes the read return with whatever has arrived; a blocking read would
                // wait for a full 1024 bytes, which a short request never fills.
                const auto read = client->read (buffer, sizeof (buffer), false);
                if (read <= 0)
                    break;
                request.append (buffer, static_cast<size_t> (read));
            }

            // Counted before the reply goes out, so a client that has its answer is already
            // included in getRequests().
            ++requests;
            reply (*client, stopping);
        }
    }

    juce::StreamingSocket socket;
    bool listening = false;
    Reply reply;
    std::atomic<bool> stopping { false };
    std::atomic<int> requests { 0 };
    std::thread thread;
};

// The third entry has a number for a name and is dropped by the parser, so this text of three
// entries yields two. The counts of 2 in the tests below rest on that.
const char* const goodFeed = R"({"projects": [
    {"name": "Kavrel", "version": "6.0.10", "download": "https://zyv.example/kavrel"},
    {"name": "Velvet Loom", "version": "6.0.9", "download": "https://zyv.example/loom"},
    {"name": 42, "version": "1", "download": "https://zyv.example/x"}
]})";

} // namespace

TEST (UpdateFeed, ParsesProductsAndRefusesWhatIsNotAFeed)
{
    const auto good = parseUpdateFeed (goodFeed);
    EXPECT_TRUE (good.error.isEmpty());
    ASSERT_EQ (good.entries.size(), 2u);
    EXPECT_EQ (good.entries[1].name, "Velvet Loom");

    // The two messages split the failures. Text that is not a JSON object, even a valid array such
    // as [1, 2], is invalid data; an object whose "projects" is absent or not an array has no
    // product list. The last case has the right outer shape and is refused for its 70 nested
    // arrays alone, and the 100000 deep one must be turned away without exhausting the stack.
    const struct { juce::String text; const char* error; } failures[] {
        { "not json", "The update service returned invalid data." },
        { "[1, 2]", "The update service returned invalid data." },
        { "", "The update service returned invalid data." },
        { "{}", "The update service did not return a product list." },
        { R"({"projects": {"name": "x"}})", "The update service did not return a product list." },
        { juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000), "The update service returned invalid data." },
        { "{\"projects\": " + juce::String::repeatedString ("[", 70) + juce::String::repeatedString ("]", 70) + "}",
          "The update service returned invalid data." },
    };
    for (const auto& f : failures)
    {
        const auto feed = parseUpdateFeed (f.text);
        // The message shows 40 characters at most, since some of these inputs are 200000 long.
        EXPECT_EQ (feed.error, f.error) << f.text.substring (0, 40);
        EXPECT_TRUE (feed.entries.empty());
    }

    // An empty list is a feed; a long one is cut at the cap.
    EXPECT_TRUE (parseUpdateFeed (R"({"projects": []})").error.isEmpty());
    // All 1500 entries are well formed, so a shorter result can come from the cap alone. The
    // number must stay above maximumEntries for the cap to be reached.
    juce::String many ("{\"projects\": [");
    for (int i = 0; i < 1500; ++i)
        many << (i > 0 ? "," : "") << "{\"name\": \"p" << i << "\", \"version\": \"1\", \"download\": \"https://zyv.example\"}";
    many << "]}";
    EXPECT_EQ (parseUpdateFeed (many).entries.size(), static_cast<size_t> (PluginUpdateFeed::maximumEntries));
}

TEST (UpdateFeed, FetchReadsOnlyAGoodReplyWithinItsDeadline)
{
    // The returned reply copies its strings, because it runs on the server's thread long after
    // this call and its parameters are gone.
    const auto respondWith = [] (juce::String status, juce::String body, juce::String headers = {})
    {
        return [=] (juce::StreamingSocket& client, const std::atomic<bool>&) { LocalHttpServer::send (client, status, body, headers); };
    };

    // Each refused case differs from a good reply in one respect. The 404 and 500 carry the good
    // feed as their body, so the status alone must refuse them, and the oversized body is valid
    // JSON with an empty list, so its 1.1 million characters of padding are the reason.
    const struct
    {
        const char* name;
        LocalHttpServer::Reply reply;
        bool ok;
    } cases[] {
        { "good feed", respondWith ("200 OK", goodFeed), true },
        { "404", respondWith ("404 Not Found", goodFeed), false },
        { "500", respondWith ("500 Internal Server Error", goodFeed), false },
        { "redirect", respondWith ("302 Found", "", "Location: http://127.0.0.1:1/update/latest.json\r\n"), false },
        { "invalid JSON", respondWith ("200 OK", "{\"projects\": [ oops"), false },
        { "oversized body", respondWith ("200 OK", "{\"projects\": [], \"pad\": \"" + juce::String::repeatedString ("x", 1100000) + "\"}"), false },
        { "nested 100000 deep", respondWith ("200 OK", juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000)), false },
        { "stall after the head",
          [] (juce::StreamingSocket& client, const std::atomic<bool>& stopping)
          {
              // The head promises 100000 bytes, but after a few come at most 200 single spaces,
              // spread over about 10 seconds. The fetch can neither complete nor see a silent
              // connection, so its overall deadline has to end it.
              const juce::String head ("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{\"projects\": [");
              client.write (head.toRawUTF8(), static_cast<int> (head.getNumBytesAsUTF8()));
              // A trickle above curl's low-speed floor would still stall a plain read for long.
              for (int i = 0; i < 200 && ! stopping; ++i)
              {
                  client.write (" ", 1);
                  std::this_thread::sleep_for (std::chrono::milliseconds (50));
              }
          },
          false },
    };

    for (const auto& c : cases)
    {
        // A new server for each case starts the request count at zero, which is what makes the
        // check for exactly one request below meaningful.
        LocalHttpServer server (c.reply);
        ASSERT_TRUE (server.isListening());

        const auto start = Clock::now();
        const auto feed = fetchUpdateFeed (server.getOrigin(), nullptr, 1500);
        const auto took = secondsSince (start);

        EXPECT_EQ (feed.error.isEmpty(), c.ok) << c.name << ": " << feed.error;
        // A refused reply must also leave the list empty, so a caller never gets part of a feed
        // along with an error.
        EXPECT_EQ (feed.entries.size(), c.ok ? 2u : 0u) << c.name;
        // Twice the 1.5 s deadline: room for a slow machine, yet far below the 10 s that the
        // trickling reply would last.
        EXPECT_LT (took, 3.0) << c.name;
        EXPECT_EQ (server.getRequests(), 1) << c.name; // no redirect followed
    }
}

TEST (UpdateFeed, RefusedUnreachableAndCancelledFetchesEndQuickly)
{
    // A port that was just free refuses the connection.
    int freePort = 0;
    {
        // The inner scope closes the probe before the fetch starts; while it was open, the
        // connection would be accepted rather than refused.
        juce::StreamingSocket probe;
        ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
        freePort = probe.getBoundPort();
    }
    auto start = Clock::now();
    EXPECT_FALSE (fetchUpdateFeed ("http://127.0.0.1:" + juce::String (freePort)).error.isEmpty());
    EXPECT_LT (secondsSince (start), 4.0);

    // A host that never answers (or, offline, no route at all): the default deadline (3.5 s) ends it,
    // long before the system gives up a connection (over two minutes), however loaded the machine.
    start = Clock::now();
    EXPECT_EQ (fetchUpdateFeed ("http://10.255.255.1").error, "Could not connect to the ZYV Software update service.");
    EXPECT_LT (secondsSince (start), 30.0);

    // Addresses that are not http(s) are never opened.
    for (const char* origin : { "file:///etc", "ftp://127.0.0.1", "", "not a url" })
        EXPECT_FALSE (fetchUpdateFeed (origin).error.isEmpty()) << origin;

    // Cancel from another thread ends a stalled fetch at once (well within a second).
    LocalHttpServer server ([] (juce::StreamingSocket&, const std::atomic<bool>& stopping)
                            {
                                while (! stopping)
                                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                            });
    PluginUpdateFetchControl control;
    // The 300 ms let the fetch connect and start to wait for a reply that never comes, so the
    // cancel hits a request under way and not one that has yet to begin.
    std::thread canceller ([&control] {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        control.cancel();
    });
    start = Clock::now();
    // With 30 s allowed, the deadline cannot explain an early return; only the cancel can.
    const auto feed = fetchUpdateFeed (server.getOrigin(), &control, 30000);
    const auto took = secondsSince (start);
    // The canceller holds a reference to the local control, so it must be finished before this
    // function ends.
    canceller.join();
    EXPECT_FALSE (feed.error.isEmpty());
    // The 0.3 is the canceller's own delay, which leaves one second for the abort itself.
    EXPECT_LT (took, 0.3 + 1.0) << took;

    // A cancelled control never connects again.
    EXPECT_FALSE (fetchUpdateFeed (server.getOrigin(), &control).error.isEmpty());
}

// Drives the checker in two ways: fetchUpdateInfo() carries out a whole check before it returns,
// which suits recording the states, while startThread() runs it in the background so that it can
// be interrupted.
TEST (GuiUpdatePage, CheckerMovesThroughItsStatesAndStopsOnCancel)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the checker's progress window needs a display";

    LocalHttpServer good ([] (juce::StreamingSocket& client, const std::atomic<bool>&) { LocalHttpServer::send (client, "200 OK", goodFeed); });

    // Keeps the state entered at each change, as an int, so a whole run can be compared with a
    // plain list of numbers.
    struct Recorder : StateMachine<UpdateCheckState>::StateMachineListener
    {
        void stateChanged (UpdateCheckState, UpdateCheckState to) override { states.push_back (static_cast<int> (to)); }
        std::vector<int> states;
    };

    for (const bool reachable : { true, false })
    {
        LoudnessUpdateChecker checker (nullptr);
        Recorder recorder;
        checker.addStateListener (&recorder);
        checker.origin = reachable ? good.getOrigin() : juce::String ("http://127.0.0.1:1");
        checker.fetchUpdateInfo();
        // The recorder is declared after the checker and so is destroyed before it; taking it off
        // the list keeps the checker from holding a pointer to a dead listener.
        checker.removeStateListener (&recorder);

        // The list is compared whole, so an extra or repeated change fails too: 1 then 2 when the
        // feed arrives, 1 then back to 0 when the connection fails.
        EXPECT_EQ (recorder.states, (std::vector<int> { 1, reachable ? 2 : 0 }));
        EXPECT_EQ (checker.getEntries().size(), reachable ? 2u : 0u);
    }

    // The progress window's cancel signals the thread: the request is aborted, no 10 s kill.
    LocalHttpServer stalled ([] (juce::StreamingSocket&, const std::atomic<bool>& stopping)
                             {
                                 while (! stopping)
                                     std::this_thread::sleep_for (std::chrono::milliseconds (10));
                             });
    LoudnessUpdateChecker checker (nullptr);
    checker.origin = stalled.getOrigin();
    // Far longer than the 5 s allowed below, so running into the deadline cannot pass for a
    // working cancel.
    checker.deadlineMs = 30000;
    checker.startThread();
    // Gives the thread time to connect, so that the signal meets a request in progress.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    const auto start = Clock::now();
    // This call merely asks the thread to stop and does not wait, so the checker itself has to
    // pass the request on to the running fetch.
    checker.signalThreadShouldExit();
    // Well before such a kill and the fetch's own 30 s deadline, however loaded the machine.
    EXPECT_TRUE (checker.waitForThreadToExit (5000));
    EXPECT_LT (secondsSince (start), 5.0);
    EXPECT_EQ (checker.get(), UpdateCheckState::initial);
}

TEST (UpdateFeed, PageRowsSortAndLinks)
{
    LoudnessUpdatePage page (nullptr);
    page.setRows ({ { "Velvet Loom", "6.0.10", "https://zyv.example/loom" },
                    { "Kavrel", "6.0.9", "https://zyv.example/kavrel" },
                    { "kavrel", "1.0", "javascript:alert(1)" },
                    { "Empty", "2", "" } });

    // Row 1 has the feed version 6.0.9, so the 6.0.3 in column 2 does not come from the row. It
    // appears where the row's name matches exactly; the lower-case "kavrel" gets a dash.
    EXPECT_EQ (page.getUpdateCellText (1, 2), "6.0.3");
    EXPECT_EQ (page.getUpdateCellText (2, 2), "-"); // the name differs in case
    EXPECT_EQ (page.getUpdateCellText (0, 5), "");
    // Row 9 lies past the four rows and must give empty text rather than read outside the list.
    EXPECT_EQ (page.getUpdateCellText (9, 1), "");

    page.sortOrderChanged (3, true);
    // Versions are compared by their numbers: forwards the order is 1.0, 2, 6.0.9, 6.0.10.
    // Compared as plain text, 6.0.10 would come before 6.0.9 and these two checks would fail.
    EXPECT_EQ (page.getRows()[2].version, "6.0.9");
    EXPECT_EQ (page.getRows()[3].version, "6.0.10");
    // The framework's natural order puts "-" before "6.0.3".
    page.sortOrderChanged (2, false);
    // Column 2 sorts by the text it shows and not by the row's feed version, so Kavrel with its
    // 6.0.3 leads the dashes backwards and ends the list forwards.
    EXPECT_EQ (page.getRows().front().name, "Kavrel");
    page.sortOrderChanged (2, true);
    EXPECT_EQ (page.getRows().back().name, "Kavrel");

    // Every link shows its own row's address; only http(s) ones can be opened.
    for (int row = 0; row < page.getNumRows(); ++row)
    {
        // Passing null for the existing component makes the page create a new one. A table would
        // normally take ownership of it; here the unique_ptr does.
        std::unique_ptr<juce::Component> cell (page.refreshComponentForCell (row, 4, false, nullptr));
        auto* link = dynamic_cast<juce::HyperlinkButton*> (cell.get());
        ASSERT_NE (link, nullptr);
        EXPECT_EQ (link->getButtonText(), page.getRows()[static_cast<size_t> (row)].download);
        // The rows hold two https addresses, a javascript one and an empty one, so both outcomes
        // are covered. The refused addresses still show as text but cannot be clicked.
        EXPECT_EQ (link->isEnabled(), link->getButtonText().startsWith ("https://"));
        // Other columns have no component of their own, here the name column, and are painted as
        // text.
        EXPECT_EQ (page.refreshComponentForCell (row, 1, false, nullptr), nullptr);
    }
    for (const char* address : { "file:///etc/passwd", "javascript:alert(1)", "https://", "ftp://zyv.example", "" })
        EXPECT_FALSE (LoudnessUpdatePage::isOpenableLink (address)) << address;
    EXPECT_TRUE (LoudnessUpdatePage::isOpenableLink ("http://zyv.example/a"));

    EXPECT_EQ (page.getColumnAutoSizeWidth (2), 58);
}

TEST (GuiUpdatePage, ShowsTheFeedAndTheFailureRow)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    LocalHttpServer good ([] (juce::StreamingSocket& client, const std::atomic<bool>&) { LocalHttpServer::send (client, "200 OK", goodFeed); });

    LoudnessUpdatePage page (nullptr);
    page.setBounds (0, 0, 960, 420);
    auto& table = page.getTable();
    // Set before any result arrives and read again at the end, to show that new rows do not reset
    // the chosen sort column.
    table.getHeader().setSortColumnId (1, true);

    // The feed comes first and the failure second, so the second pass must replace two rows with
    // one. The checks after the loop rely on the failure being last.
    for (const bool reachable : { true, false })
    {
        LoudnessUpdateChecker checker (nullptr);
        checker.origin = reachable ? good.getOrigin() : juce::String ("http://127.0.0.1:1");
        checker.fetchUpdateInfo();
        page.showCheckResult (checker);

        // The table is the same object and shows the rows.
        EXPECT_EQ (&page.getTable(), &table);
        EXPECT_EQ (table.getNumRows(), reachable ? 2 : 1);
        const auto snapshot = page.createComponentSnapshot (page.getLocalBounds());
        const auto tableArea = table.getBounds();
        // Counts bright pixels in a strip 196 wide and 30 high that begins 30 below the table's
        // top. This shows that the rows are really painted, which the row count alone cannot tell;
        // it relies on text that is lighter than its background.
        int drawn = 0;
        for (int y = tableArea.getY() + 30; y < tableArea.getY() + 60; ++y)
            for (int x = tableArea.getX() + 4; x < tableArea.getX() + 200; ++x)
                drawn += snapshot.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
        EXPECT_GT (drawn, 20) << (reachable ? "feed rows" : "failure row");
    }

    ASSERT_EQ (page.getRows().size(), 1u);
    EXPECT_EQ (page.getRows()[0].name, "update check failed");
    EXPECT_EQ (page.getRows()[0].version, "-");
    EXPECT_EQ (table.getHeader().getSortColumnId(), 1);
}

TEST (GuiUpdatePage, TheEditorShowsThePageOnItsTabOnlyAndKeepsIt)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";

    // Runs the message loop for a while, because clicks and deferred updates take effect only when
    // their messages are delivered.
    const auto settle = [] (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); };
    LoudnessAudioProcessor processor ("ZYVTest");
    auto editor = std::make_unique<LoudnessAudioProcessorEditor> (processor, 1024, 576);
    auto& gui = editor->getMainGui()->getStandard();
    // The gui is handed a plain pointer to these controls, so the test stays their owner and has
    // to detach them before it destroys them at the end.
    auto controls = std::make_unique<LoudnessGuiComponents> (processor, &gui);
    controls->updateParameterAttachments (processor, processor.getLoudness());
    gui.setParameterControls (controls.get());
    gui.managerAttached (editor.get());
    settle (100);

    // Searches the gui's children anew at each call, so comparing two results later shows whether
    // the page was kept or rebuilt.
    const auto findPage = [&gui]() -> LoudnessUpdatePage*
    {
        for (auto* child : gui.getChildren())
            if (auto* page = dynamic_cast<LoudnessUpdatePage*> (child))
                return page;
        return nullptr;
    };
    const auto showTab = [&] (int index)
    {
        // triggerClick() only posts the click, so the loop below runs messages until the tab index
        // has changed, for at most 50 times 40 ms, or 2 s. If it never changes, the checks that
        // follow fail. The final 20 ms let the layout catch up.
        gui.getTabBar (LoudnessGuiStandard::mainTabBar)->getTabbedButtonBar().getTabButton (index)->triggerClick();
        for (int i = 0; i < 50 && gui.mainTabIndex != index; ++i)
            settle (40);
        settle (20);
    };

    showTab (6);
    auto* page = findPage();
    ASSERT_NE (page, nullptr);
    EXPECT_TRUE (page->isVisible());
    EXPECT_FALSE (page->getBounds().isEmpty());
    EXPECT_TRUE (gui.getLocalBounds().contains (page->getBounds()));

    // The link row stands below the table, its two links side by side, inside the page's group.
    const auto findLink = [&gui] (const juce::String& text) -> juce::HyperlinkButton*
    {
        for (auto* child : gui.getChildren())
            if (auto* link = dynamic_cast<juce::HyperlinkButton*> (child); link != nullptr && link->getButtonText() == text)
                return link;
        return nullptr;
    };
    auto* site = findLink ("https://zyv.invalid");
    auto* docs = findLink ("https://docs.zyv.invalid");
    ASSERT_NE (site, nullptr);
    ASSERT_NE (docs, nullptr);
    // The table's bounds are relative to the page, while the links are children of the gui. Adding
    // the page's position brings both into the same coordinates.
    const auto table = page->getTable().getBounds() + page->getPosition();
    for (auto* link : { site, docs })
    {
        EXPECT_TRUE (link->isVisible());
        EXPECT_GT (link->getHeight(), 10);
        EXPECT_GE (link->getY(), table.getBottom());
        EXPECT_TRUE (gui.getLocalBounds().contains (link->getBounds()));
    }
    EXPECT_EQ (site->getY(), docs->getY());
    EXPECT_LT (site->getRight(), docs->getX());
    EXPECT_TRUE (site->getURL().toString (false).startsWith ("https://"));
    // The single row and its selection serve as marks: a page rebuilt on a tab change would come
    // back without them.
    page->setRows ({ getUpdateFailureRow() });
    page->getTable().selectRow (0);

    showTab (7);
    EXPECT_FALSE (page->isVisible());
    EXPECT_TRUE (site->isVisible()); // the About page shows the same row
    showTab (0);
    EXPECT_FALSE (site->isVisible());
    showTab (6);
    EXPECT_TRUE (site->isVisible());
    // The same pointer, the selected row and the row count together show that leaving the tab
    // hides the page and does not destroy it.
    EXPECT_EQ (findPage(), page);
    EXPECT_TRUE (page->isVisible());
    EXPECT_EQ (page->getTable().getSelectedRow(), 0);
    EXPECT_EQ (page->getNumRows(), 1);

    // Teardown runs in order of dependence: the gui lets go of the controls, then they are
    // destroyed, then the editor, all while the processor is still alive. The last settle()
    // delivers messages that are still queued.
    gui.setParameterControls (nullptr);
    controls.reset();
    editor.reset();
    settle (10);
}
