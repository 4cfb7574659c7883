/*
 * Tests the shared plugin code by comparing its results with fixed values, values read earlier or
 * plain recalculations. The queue methods hand the runner one lambda per test, and each lambda
 * calls a static run method that returns normally on success and throws std::runtime_error at its
 * first failed check. The parameter and state tests take the product's catalogue by reference and
 * build their own tables or processors from it, so they leave no changed parameter behind for the
 * next test. Tests that hold a database, a listener or a temporary file release it on the throwing
 * path too.
 */
#include "zyv_common/tests/PluginTest.h"

#include "zyv_common/app/PluginStateFiles.h"
#include "zyv_common/app/PluginUpdateFeed.h"
#include "zyv_common/core/PluginProductInfo.h"
#include "zyv_common/dsp/PluginMovingSum.h"
#include "zyv_common/dsp/PluginRampCrossfade.h"
#include "zyv_common/dsp/PluginRunningMax.h"
#include "zyv_common/dsp/PluginRunningMin.h"
#include "zyv_common/dsp/PluginWindowPool.h"
#include "zyv_common/processor/PluginAudioProcessor.h"
#include "zyv_common/tests/PluginTestContext.h"
#include "zyv_common/tests/PluginTests.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace
{
// The common tests' category, which the product names.
std::string common()
{
    return PluginProductInfo::get().commonTestCategory;
}

// The equality test comes first so that two equal infinities match: their difference is NaN, which
// is below no tolerance. The tolerance is absolute, so 0.0005 and 0 count as equal whatever the
// size of the range they come from.
bool nearlyEqual (float a, float b)
{
    return a == b || std::abs (a - b) < 0.001f;
}

// Like nearlyEqual, but in double, with the caller's tolerance, and with a difference of exactly
// the tolerance accepted. NaN on either side fails.
bool within (double a, double b, double tolerance)
{
    return a == b || std::abs (a - b) <= tolerance;
}
} // namespace

// Leaves the full report in the calling thread's test context and throws only the short message,
// so a catcher that wants file, line and function has to read failureText for the same thread. The
// text is stored before the throw, as nothing after it runs.
void expectCondition (bool condition, const std::string& message, const std::string& file, int line, const std::string& function)
{
    if (condition)
        return;

    std::ostringstream text;
    text << "Test failure: " << message << "\n"
         << "  File: " << file << "\n"
         << "  Line: " << line << "\n"
         << "  Func: " << function << "\n";
    getThreadTestContext().failureText = text.str();
    throw std::runtime_error (message);
}

// Cuts a source path down to the part from its last "/modules/" or, failing that, its last
// "/tests/". "/modules/" is tried first, so "/work/modules/zyv_common/tests/PluginTest.cpp" gives
// "modules/zyv_common/tests/PluginTest.cpp" and not "tests/PluginTest.cpp". The slash in front is
// needed: a path that starts with "modules/" is not matched there and falls through to "/tests/".
// Null gives an empty string, and a path with neither folder comes back unchanged.
std::string getTestSourcePath (const char* file)
{
    const std::string path (file != nullptr ? file : "");

    for (const auto* folder : { "/modules/", "/tests/" })
        if (const auto at = path.rfind (folder); at != std::string::npos)
            return path.substr (at + 1);

    return path;
}

// The short form of expectCondition: it throws the message alone and leaves the thread context's
// failureText as it was. The message is built by the caller even when the condition holds, which
// counts inside the sample loops below.
void PluginTest::expect (bool condition, const std::string& message)
{
    if (! condition)
        throw std::runtime_error (message);
}

//==============================================================================
void PluginTest::queueCommonTests (PluginTests* runner, const PluginParamCatalogue& catalogue)
{
    queueSQLiteTests (runner);
    queueParameterTests (runner, catalogue);
    queueAudioProcessorStateTests (runner, catalogue);
    queueDSPTests (runner);
    queueUpdateTests (runner);
}

void PluginTest::queueSQLiteTests (PluginTests* runner)
{
    runner->queueTest ("SQLite test", "SQLite", [] { runSQLiteTest(); }, true);
}

void PluginTest::queueParameterTests (PluginTests* runner, const PluginParamCatalogue& catalogue)
{
    // The lambda keeps a reference, not a copy, so the catalogue must still exist whenever the
    // runner calls it. The same goes for the other lambdas that capture the catalogue.
    runner->queueTest (common(), "Common parameter reset exclusions", [&catalogue] { runParameterResetExclusionTest (catalogue); });
    runner->queueTest (common(), "Common registered parameter reset coverage", [&catalogue] { runParameterResetCoverageTest (catalogue); });
}

void PluginTest::queueAudioProcessorStateTests (PluginTests* runner, const PluginParamCatalogue& catalogue)
{
    runner->queueTest (common(), "Common audio processor state", [&catalogue] { runProcessorStateRoundTripTest (catalogue); });
}

void PluginTest::queueDSPTests (PluginTests* runner)
{
    runner->queueTest (common(), "Common running statistics", [] { runRunningStatisticsTest(); });
    runner->queueTest (common(), "Common plugin window pool", [] { runWindowPoolTest(); });
    runner->queueTest (common(), "Common ramp crossfade", [] { runRampCrossfadeTest(); });
}

void PluginTest::queueUpdateTests (PluginTests* runner)
{
    runner->queueTest (common(), "Common update feed parsing", [] { runUpdateFeedParsingTest(); });
}

void PluginTest::runUpdateFeedParsingTest()
{
    const juce::String url ("https://zyv.example/download/velvet-loom");
    // The raw string stops just after the quote that opens the download value, the URL is joined
    // on, and the next raw string starts with the closing quote. The second entry has a number as
    // its name, which makes it the malformed one.
    const auto feed = parseUpdateFeed (R"({
        "projects": [
            { "name": "Velvet Loom", "version": "1.2.3", "download": ")" + url + R"(" },
            { "name": 42, "version": "ignored", "download": ")" + url + R"(" }
        ]
    })");

    expect (feed.error.isEmpty(), "expected a valid update feed to parse");
    // Checked before entries[0] is read, so an empty list fails here instead of being indexed.
    expect (feed.entries.size() == 1, "expected malformed update entries to be ignored");
    expect (feed.entries[0].name == "Velvet Loom", "expected the update product name to be retained");
    expect (feed.entries[0].version == "1.2.3", "expected the update version to be retained");
    expect (feed.entries[0].download == url, "expected the update download URL to be retained");

    // Two separate ways to fail: text that is no JSON at all, and valid JSON that lacks the
    // "projects" list.
    const auto notJson = parseUpdateFeed ("not json");
    const auto noList = parseUpdateFeed ("{}");
    expect (notJson.error.isNotEmpty(), "expected invalid update JSON to fail");
    expect (noList.error.isNotEmpty(), "expected an update feed without a product list to fail");
}

//==============================================================================
void PluginTest::runSQLiteTest()
{
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    // Holds references to the two pointers, so it sees the handles that are filled in after it is
    // built, and it runs when a check throws as well. The statement is finalised before the
    // database is closed, because sqlite3_close refuses with SQLITE_BUSY while a statement is
    // still open. It stands before sqlite3_open since a failed open can still hand back a handle
    // that needs closing.
    struct Cleanup
    {
        sqlite3*& db;
        sqlite3_stmt*& statement;
        ~Cleanup()
        {
            if (statement != nullptr)
                sqlite3_finalize (statement);
            if (db != nullptr)
                sqlite3_close (db);
        }
    } cleanup { db, statement };

    const auto opened = sqlite3_open (":memory:", &db);
    expect (opened == SQLITE_OK, "expected SQLite in-memory database to open");
    expect (db != nullptr, "expected SQLite database handle to be populated");

    const auto execute = [&db] (const char* sql)
    {
        char* message = nullptr;
        const auto result = sqlite3_exec (db, sql, nullptr, nullptr, &message);
        // SQLite allocates the message, so it is copied and freed before the check, which may
        // throw. sqlite3_free accepts the null left by a successful call.
        const std::string text = message != nullptr ? message : "";
        sqlite3_free (message);
        expect (result == SQLITE_OK, "expected SQLite statement to execute: " + text);
    };

    execute ("create table plugin_test (id integer primary key, name text not null)");
    execute ("insert into plugin_test (name) values ('zyv')");

    // The first row put into an empty table with an integer primary key gets id 1, so the query
    // finds the row inserted above. The length -1 makes SQLite read the text up to its terminator.
    expect (sqlite3_prepare_v2 (db, "select name from plugin_test where id = 1", -1, &statement, nullptr) == SQLITE_OK,
            "expected SQLite select statement to prepare");
    expect (sqlite3_step (statement) == SQLITE_ROW, "expected SQLite row to be returned");

    // The text belongs to the statement and is valid only until the next step or finalise, so it
    // is compared before sqlite3_step is called again.
    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, 0));
    expect (text != nullptr, "expected SQLite text column to be populated");
    expect (std::string (text) == "zyv", "expected SQLite text column to round-trip");
    expect (sqlite3_step (statement) == SQLITE_DONE, "expected SQLite result set to be exhausted");
}

//==============================================================================
void PluginTest::runParameterResetExclusionTest (const PluginParamCatalogue& catalogue)
{
    // Two neighbouring entries with defaults: the first two theme colours.
    const int excluded = catalogue.getFirstColourFloat();
    // Computed before it is known to exist; the check on the next line has to pass before either
    // index is used.
    const int other = excluded + 1;
    expect (excluded >= 0 && catalogue.getNumColourFloats() >= 2, "expected the catalogue to list theme colours");

    auto table = std::make_unique<PluginParams> (catalogue);
    // otherBefore is read after this reset, so it is the value to which the second reset must
    // bring the entry back.
    table->resetToDefaults (true, true, true);

    // Moves a value by exactly 1 and across or away from zero: 0.25 becomes -0.75, and 0 becomes
    // 1.
    const auto changed = [&table] (int index)
    {
        const auto value = table->getFloat (index);
        table->setFloat (index, false, nullptr, value > 0.0f ? value - 1.0f : value + 1.0f);
    };

    const auto otherBefore = table->getFloat (other);
    changed (excluded);
    changed (other);
    // Read back from the table instead of being calculated, so the later comparison is with what
    // the table really stored and can be exact.
    const auto excludedChanged = table->getFloat (excluded);

    // The predicate answers true for the entry to leave alone. It tests the kind as well as the
    // index because floats, ints and bools are each numbered from 0, and the index alone would
    // also match an int or a bool.
    table->resetToDefaults (true, false, true, [excluded] (int kind, int index)
                            { return kind == PluginParams::resetKindFloat && index == excluded; });

    if (table->getFloat (excluded) != excludedChanged)
        throw std::runtime_error ("expected reset exclusions to preserve excluded parameters");
    if (table->getFloat (other) != otherBefore)
        throw std::runtime_error ("expected reset exclusions not to suppress other parameters");
}

namespace
{
// Notes which parameters a table reports as changed, one flag per index and kind. A flag is set by
// the call alone, whatever the old and new values are, and is never cleared, so a listener serves
// for one reset only.
struct ResetCoverageListener : PluginParamsListener
{
    explicit ResetCoverageListener (const PluginParams& table)
        : floats (static_cast<size_t> (table.getNumFloats())),
          ints (static_cast<size_t> (table.getNumInts())),
          bools (static_cast<size_t> (table.getNumBools()))
    {
    }

    // Sized once from the table's counts, all false. An index outside these sizes is ignored by
    // the callbacks.
    std::vector<bool> floats, ints, bools;

    void floatParamChanged (int index, bool, float, float) override
    {
        if (index >= 0 && index < static_cast<int> (floats.size()))
            floats[static_cast<size_t> (index)] = true;
    }
    void intParamChanged (int index, int, int, bool) override
    {
        if (index >= 0 && index < static_cast<int> (ints.size()))
            ints[static_cast<size_t> (index)] = true;
    }
    void boolParamChanged (int index, bool, bool, bool) override
    {
        if (index >= 0 && index < static_cast<int> (bools.size()))
            bools[static_cast<size_t> (index)] = true;
    }
};

// Builds the failure text from a head that must end with a space, the number of entries and one
// indented line for each. rfind at position 0 is a prefix test: a head starting with "resetParams"
// gets the word "dirty", so one entry gives "resetParams did not reset 1 dirty registered
// parameter(s):" and then the entry.
std::string listText (const std::string& head, const std::vector<std::string>& entries)
{
    auto text = head + std::to_string (entries.size()) + " registered parameter(s):";
    if (head.rfind ("resetParams", 0) == 0)
        text = head + std::to_string (entries.size()) + " dirty registered parameter(s):";
    for (const auto& entry : entries)
        text += "\n  " + entry;
    return text;
}
} // namespace

// Works in three steps: check each registered parameter's range and clamping while moving it off
// its reset value, reset the table with a listener attached, then require a notification for every
// parameter that was moved.
void PluginTest::runParameterResetCoverageTest (const PluginParamCatalogue& catalogue)
{
    auto processor = PluginAudioProcessor::createDefaultForTraits (catalogue);
    auto& table = processor->getParams();
    // Each orig below is read after this reset, so a dirty parameter is one that differs from its
    // value after a reset.
    table.resetToDefaults (true, true, true);

    const auto numFloats = table.getNumFloats();
    const auto numInts = table.getNumInts();
    const auto numBools = table.getNumBools();
    std::vector<bool> floatDirty (static_cast<size_t> (numFloats));
    std::vector<bool> intDirty (static_cast<size_t> (numInts));
    std::vector<bool> boolDirty (static_cast<size_t> (numBools));
    int dirtied = 0;
    std::vector<std::string> couldNotDirty;

    for (int i = 0; i < numFloats; ++i)
    {
        // A table entry without a registered parameter is skipped; its dirty flag stays false, so
        // the final check asks nothing of it.
        auto* parameter = processor->getFloatParameter (i);
        if (parameter == nullptr)
            continue;

        const auto orig = table.getFloat (i);
        const auto& range = parameter->getNormalisableRange();
        const std::string id = catalogue.getFloatInfo (i)->id;
        float minimum = 0, maximum = 0, interval = 0;

        if (! table.getFloatRange (i, minimum, maximum, interval))
            throw std::runtime_error ("expected mirrored float range for " + id);

        // The table keeps its own limits beside those of the host parameter, and the two must
        // agree before the clamping checks can use either.
        if (! nearlyEqual (range.start, minimum) || ! nearlyEqual (range.end, maximum) || ! nearlyEqual (range.interval, interval))
            throw std::runtime_error ("expected matching float range for " + id);

        // Without two finite, different limits there is no span to step outside by and no second
        // value to move to, so the parameter is left clean.
        if (! std::isfinite (minimum) || ! std::isfinite (maximum) || ! (minimum < maximum))
            continue;

        // Writes one whole span beyond each end. For a range of 0 to 10 that is -10 and then 20,
        // which must read back as 0 and 10. The expected limit passes through snapToRange so that
        // it is compared in the form the parameter's own snapping gives it.
        const auto span = maximum - minimum;
        table.setFloat (i, true, nullptr, minimum - span);
        if (! nearlyEqual (table.getFloat (i), PluginAudioParameterState::snapToRange (range, minimum)))
            throw std::runtime_error ("expected lower float clamping for " + id);

        table.setFloat (i, true, nullptr, maximum + span);
        if (! nearlyEqual (table.getFloat (i), PluginAudioParameterState::snapToRange (range, maximum)))
            throw std::runtime_error ("expected upper float clamping for " + id);

        // Picks the end that is not the reset value: in 0 to 10, an orig of 0 goes to 10 and an
        // orig of 5 goes to 0. The comparison uses the 0.001 tolerance, so a range narrower than
        // that ends up in couldNotDirty and fails the test.
        table.setFloat (i, true, nullptr, nearlyEqual (orig, minimum) ? maximum : minimum);
        if (nearlyEqual (table.getFloat (i), orig))
            couldNotDirty.push_back ("float " + id);
        else
            floatDirty[static_cast<size_t> (i)] = true, ++dirtied;
    }

    for (int j = 0; j < numInts; ++j)
    {
        auto* parameter = processor->getIntParameter (j);
        if (parameter == nullptr)
            continue;

        const auto orig = table.getInt (j);
        const auto& range = parameter->getNormalisableRange();
        // The host range is held in floating point, so its ends are cast to int. The upper end is
        // raised to the lower one if it falls below it: a range of 0 to -1 is expected in the
        // table as 0 to 0.
        const auto hostMin = static_cast<int> (range.start);
        const auto hostMax = std::max (hostMin, static_cast<int> (range.end));
        const std::string id = catalogue.getIntInfo (j)->id;
        int minimum = 0, maximum = 0;

        if (! table.getIntRange (j, minimum, maximum))
            throw std::runtime_error ("expected mirrored int range for " + id);
        if (minimum != hostMin || maximum != hostMax)
            throw std::runtime_error ("expected matching int range for " + id);

        if (! (minimum < maximum))
            continue;

        // Going one below the smallest int would overflow, which is undefined, so a range that
        // reaches it skips this check. The upper end is treated the same way.
        if (minimum != std::numeric_limits<int>::min())
        {
            table.setInt (j, minimum - 1, true);
            if (table.getInt (j) != minimum)
                throw std::runtime_error ("expected lower int clamping for " + id);
        }
        if (maximum != std::numeric_limits<int>::max())
        {
            table.setInt (j, maximum + 1, true);
            if (table.getInt (j) != maximum)
                throw std::runtime_error ("expected upper int clamping for " + id);
        }

        // Ints are compared exactly, so two different limits always leave one that differs from
        // orig.
        table.setInt (j, orig == minimum ? maximum : minimum, true);
        if (table.getInt (j) == orig)
            couldNotDirty.push_back ("int " + id);
        else
            intDirty[static_cast<size_t> (j)] = true, ++dirtied;
    }

    for (int k = 0; k < numBools; ++k)
    {
        if (processor->getBoolParameter (k) == nullptr)
            continue;

        const auto orig = table.getBool (k);
        const std::string id = catalogue.getBoolInfo (k)->id;
        bool minimum = false, maximum = false;

        if (! table.getBoolRange (k, minimum, maximum))
            throw std::runtime_error ("expected mirrored bool range for " + id);
        if (minimum || ! maximum)
            throw std::runtime_error ("expected standard bool range for " + id);

        // A bool has no value outside false to true, so clamping is tested by narrowing the range
        // to true alone: writing false must then read back as true.
        table.setBoolRange (k, true, true);
        table.setBool (k, false, true);
        if (! table.getBool (k))
            throw std::runtime_error ("expected bool clamping for " + id);

        // The full range has to return before the flip; with the range still true to true, a
        // parameter whose orig is true could not be set to false.
        table.setBoolRange (k, false, true);
        table.setBool (k, ! orig, true);
        if (table.getBool (k) == orig)
            couldNotDirty.push_back ("bool " + id);
        else
            boolDirty[static_cast<size_t> (k)] = true, ++dirtied;
    }

    // Fails when nothing was moved, as the reset check would otherwise pass without having looked
    // at a single parameter.
    if (dirtied == 0)
        throw std::runtime_error ("expected at least one registered parameter to be dirtied");
    if (! couldNotDirty.empty())
        throw std::runtime_error (listText ("reset coverage test could not dirty ", couldNotDirty));

    // Attached only after all the writes above, so that its flags come from the reset alone. It is
    // declared after the processor and therefore destroyed before it.
    ResetCoverageListener listener (table);
    table.addListener (&listener);
    // The listener lives on the stack, so it is removed on both paths; otherwise the table would
    // keep a pointer to a dead object while the exception unwinds.
    try
    {
        table.resetToDefaults (true, true, true);
    }
    catch (...)
    {
        table.removeListener (&listener);
        throw;
    }
    table.removeListener (&listener);

    // Judges by notification, not by value: a parameter that was moved but not reported counts as
    // not reset. The flags share their indices because both sets of vectors are sized from the
    // same table's counts.
    std::vector<std::string> notReset;
    for (int i = 0; i < numFloats; ++i)
        if (floatDirty[static_cast<size_t> (i)] && ! listener.floats[static_cast<size_t> (i)])
            notReset.push_back (std::string ("float ") + catalogue.getFloatInfo (i)->id);
    for (int j = 0; j < numInts; ++j)
        if (intDirty[static_cast<size_t> (j)] && ! listener.ints[static_cast<size_t> (j)])
            notReset.push_back (std::string ("int ") + catalogue.getIntInfo (j)->id);
    for (int k = 0; k < numBools; ++k)
        if (boolDirty[static_cast<size_t> (k)] && ! listener.bools[static_cast<size_t> (k)])
            notReset.push_back (std::string ("bool ") + catalogue.getBoolInfo (k)->id);

    if (! notReset.empty())
        throw std::runtime_error (listText ("resetParams did not reset ", notReset));
}

//==============================================================================
void PluginTest::runProcessorStateRoundTripTest (const PluginParamCatalogue& catalogue)
{
    auto first = PluginAudioProcessor::createDefaultForTraits (catalogue);
    juce::MemoryBlock inMemory;
    // Taken before any value is touched, so that this block describes the same state as the values
    // in starting.
    first->getStateInformation (inMemory);

    const auto parameters = first->getParameters();
    std::vector<float> starting;
    for (auto* parameter : parameters)
        starting.push_back (parameter->getValue());

    int changed = 0;
    for (size_t i = 0; i < static_cast<size_t> (parameters.size()); ++i)
    {
        // Sends each normalised value to the end at least half the range away: 0.3 goes to 1, and
        // 0.5 goes to 0. A parameter need not accept its probe value; one that moves by more than
        // 1e-6 is enough for the test to go on.
        parameters[static_cast<int> (i)]->setValueNotifyingHost (starting[i] < 0.5f ? 1.0f : 0.0f);
        if (std::abs (parameters[static_cast<int> (i)]->getValue() - starting[i]) > 1e-6f)
            ++changed;
    }
    expect (changed > 0, "expected generic processor parameters to accept probe values");

    first->setStateInformation (inMemory.getData(), static_cast<int> (inMemory.getSize()));
    for (size_t i = 0; i < starting.size(); ++i)
        expect (within (parameters[static_cast<int> (i)]->getValue(), starting[i], 1e-5),
                "expected in-memory processor state to restore every registered parameter");

    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("zyv-common-audio-processor-state-" + juce::Uuid().toString(), ".preset", false);
    // Deletes the file when the test leaves, also through a failed check. It holds its own copy of
    // the file name, not a reference.
    struct RemoveFile
    {
        juce::File file;
        ~RemoveFile() { file.deleteFile(); }
    } removeFile { file };

    // Saved after the restore above was checked, so the file should hold the starting values,
    // which are what the reloaded processor is compared with at the end.
    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    expect (writeStateFile (file, saved).wasOk(), "expected processor state file save to succeed");

    juce::MemoryBlock readBack;
    expect (readStateFile (file, readBack).wasOk(), "expected processor state file read to succeed");
    expect (! readBack.isEmpty(), "expected processor state file to contain a state blob");

    // A second processor takes the file, so the values it reports cannot be left over from the
    // first.
    auto reloaded = PluginAudioProcessor::createDefaultForTraits (catalogue);
    expect (loadProcessorStateFile (*reloaded, file).wasOk(), "expected processor state file load to succeed");

    const auto reloadedParameters = reloaded->getParameters();
    // The parameters are matched by position below, which needs both processors to register the
    // same ones in the same order.
    expect (reloadedParameters.size() == parameters.size(), "expected reloaded processor to register the same parameter count");

    const auto count = std::min (reloadedParameters.size(), parameters.size());
    for (int i = 0; i < count; ++i)
        expect (within (reloadedParameters[i]->getValue(), starting[static_cast<size_t> (i)], 1e-5),
                "expected file-backed processor state to restore every registered parameter");
}

//==============================================================================
namespace
{
constexpr int statisticsChannels = 3;
constexpr int statisticsValues = 4411;
// Five times the longest length below, so with every length the window fills and goes on to drop
// old samples.
constexpr int statisticsPushed = 4410;
constexpr std::array<int, 5> statisticsLengths { 2, 4, 7, 441, 882 };

// Compares a running maximum or minimum with a plain scan of the same data, for every length, then
// shrinks and regrows the window without pushing. isMax must match the Extremum type, as it
// selects the getter that is compiled, the comparison and the starting value.
template <typename Extremum, bool isMax>
void checkExtremumPhase (juce::Random& random)
{
    // The neutral start for pick: the maximum of minus infinity and any sample is that sample, and
    // likewise for the minimum with plus infinity.
    constexpr auto empty = isMax ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    const auto pick = [] (float a, float b) { return isMax ? std::max (a, b) : std::min (a, b); };
    const auto current = [] (const Extremum& e, int c)
    {
        if constexpr (isMax)
            return e.getMax (c);
        else
            return e.getMin (c);
    };

    // One object serves all the lengths, so each round also shows whether setLength and clear
    // leave anything behind from the round before.
    Extremum extremum;
    extremum.setChannels (16384, statisticsChannels);

    for (const auto length : statisticsLengths)
    {
        std::vector<std::vector<float>> data (statisticsChannels, std::vector<float> (statisticsValues));
        for (auto& channel : data)
            for (auto& v : channel)
                v = random.nextFloat();

        // Scans from and to inclusive. A start below 0 is raised to 0, so early on only the
        // samples pushed so far count: with length 4 and n = 2 the range -1 to 2 becomes 0 to 2.
        const auto direct = [&] (int c, int from, int to)
        {
            auto value = empty;
            for (int n = std::max (0, from); n <= to; ++n)
                value = pick (value, data[static_cast<size_t> (c)][static_cast<size_t> (n)]);
            return value;
        };

        // The second pass starts from a filled and then cleared object, so a sample that survived
        // clear could show up as a wrong extremum in the first pushes.
        for (int pass = 0; pass < 2; ++pass)
        {
            extremum.setLength (static_cast<uint64_t> (length));
            extremum.clear();

            for (int n = 0; n < statisticsPushed; ++n)
                for (int c = 0; c < statisticsChannels; ++c)
                {
                    // Each sample goes to all channels before the next one, and the channels hold
                    // different data, so values mixed up between channels would show.
                    const auto sample = data[static_cast<size_t> (c)][static_cast<size_t> (n)];
                    extremum.push (c, sample);
                    PluginTest::expect (extremum.getLatest (c) == sample, "expected running extremum to retain its latest sample");
                    PluginTest::expect (within (current (extremum, c), direct (c, n + 1 - length, n), 1e-5),
                                        "expected running extremum to match direct calculation");
                }
        }

        // Shrinks without a push, so old samples must expire in setLength itself. With length 441,
        // half is 220 and the samples 4190 to 4409 remain.
        const auto half = length / 2;
        extremum.setLength (static_cast<uint64_t> (half));
        for (int c = 0; c < statisticsChannels; ++c)
            PluginTest::expect (within (current (extremum, c), direct (c, statisticsPushed - half, statisticsPushed - 1), 1e-5),
                                "expected shrinking a running extremum to expire old samples");

        std::array<float, statisticsChannels> noted {};
        for (int c = 0; c < statisticsChannels; ++c)
            noted[static_cast<size_t> (c)] = current (extremum, c);

        // Growing the window must not bring expired samples back, so the expected value is the one
        // noted for the short window and not a scan over the full length.
        extremum.setLength (static_cast<uint64_t> (length));
        for (int c = 0; c < statisticsChannels; ++c)
            PluginTest::expect (within (current (extremum, c), noted[static_cast<size_t> (c)], 1e-5),
                                "expected growing a running extremum to preserve retained samples");
    }
}
} // namespace

void PluginTest::runRunningStatisticsTest()
{
    // A fixed seed makes every run use the same data. The three phases draw from the one generator
    // in turn, so changing the draws of one changes the data of those after it.
    juce::Random random (5921110);
    checkExtremumPhase<PluginRunningMax, true> (random);
    checkExtremumPhase<PluginRunningMin, false> (random);

    for (const auto length : statisticsLengths)
    {
        PluginMovingSum sum;
        sum.setChannels (static_cast<uint64_t> (length), statisticsChannels);

        std::vector<std::vector<double>> data (statisticsChannels, std::vector<double> (statisticsValues));
        for (auto& channel : data)
            for (auto& v : channel)
                v = random.nextDouble();

        // The second pass pushes the same data after reset and must give the same sums from the
        // first push on, which it cannot if anything is left in the window.
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int n = 0; n < statisticsPushed; ++n)
                for (int c = 0; c < statisticsChannels; ++c)
                {
                    sum.push (c, data[static_cast<size_t> (c)][static_cast<size_t> (n)]);
                    double direct = 0.0;
                    // Adds up the last length values, or all of them while fewer have been pushed.
                    // The tolerance leaves room for rounding, since a running sum may add in
                    // another order.
                    for (int k = std::max (0, n + 1 - length); k <= n; ++k)
                        direct += data[static_cast<size_t> (c)][static_cast<size_t> (k)];
                    expect (within (sum.getSum (c), direct, 1e-5), "expected running sum to match direct calculation");
                }

            sum.reset();
        }
    }
}

void PluginTest::runWindowPoolTest()
{
    for (const int interval : { 128, 256 })
        for (const int blockSize : { 1, 2, 3, 7 })
            for (const int windowCount : { 5, 10, 16 })
                for (const int channelCount : { 1, 2, 3 })
                {
                    const auto description = "interval=" + std::to_string (interval) + ", blockSize=" + std::to_string (blockSize)
                                             + ", windowCount=" + std::to_string (windowCount)
                                             + ", channelCount=" + std::to_string (channelCount);
                    PluginWindowPool pool;
                    pool.prepare (interval, blockSize, windowCount, channelCount);

                    std::vector<std::vector<float*>> windows (static_cast<size_t> (windowCount),
                                                              std::vector<float*> (static_cast<size_t> (channelCount)));
                    std::vector<float> block (static_cast<size_t> (blockSize));

                    // Takes every window before any is checked or given back, so up to 16 per
                    // channel are held at once and each must keep its samples while later blocks
                    // are pushed. Block w is filled with the number w, so a sample tells which
                    // block it came from.
                    for (int w = 0; w < windowCount; ++w)
                    {
                        std::fill (block.begin(), block.end(), static_cast<float> (w));
                        for (int c = 0; c < channelCount; ++c)
                        {
                            pool.pushBlock (c, block.data(), blockSize);
                            windows[static_cast<size_t> (w)][static_cast<size_t> (c)] = pool.acquireWindow (c);
                        }
                    }

                    for (int w = 0; w < windowCount; ++w)
                    {
                        const auto pushed = blockSize * (w + 1);
                        for (int c = 0; c < channelCount; ++c)
                        {
                            auto* window = windows[static_cast<size_t> (w)][static_cast<size_t> (c)];
                            expect (window != nullptr, "expected window allocation: " + description);
                            expect (reinterpret_cast<std::uintptr_t> (window) % 32 == 0, "expected aligned window allocation: " + description);

                            for (int j = 0; j < interval; ++j)
                            {
                                // Finds the stream position of window sample j; positions before
                                // the first push must read as 0. With interval 128, blockSize 3
                                // and w = 4, 15 samples have been pushed, so j = 113 is position 0
                                // and j = 127 is position 14, which belongs to block 14 / 3 = 4.
                                // At most 7 * 16 = 112 samples are pushed, fewer than the shortest
                                // interval, so every window starts with such zeros.
                                const auto s = pushed - interval + j;
                                const auto want = s >= 0 ? static_cast<float> (s / blockSize) : 0.0f;
                                expect (window[j] == want, "expected isolated window samples: " + description);
                            }

                            // Given back only after its samples were compared, and to the channel
                            // it was taken from, since the pool may reuse the memory.
                            pool.releaseWindow (c, window);
                        }
                    }
                }
}

void PluginTest::runRampCrossfadeTest()
{
    for (const int n : { 44, 32, 16384 })
    {
        // With a all 0 and b all 1 the mixed output is the ratio itself, so the samples can be
        // compared with it directly. The three constant ratios are exact in binary, which allows
        // the comparison with ==.
        const std::vector<float> a (static_cast<size_t> (n), 0.0f);
        const std::vector<float> b (static_cast<size_t> (n), 1.0f);
        std::vector<float> out (static_cast<size_t> (n));
        PluginRampCrossfade crossfade;

        for (const float r : { 0.0f, 0.5f, 1.0f })
        {
            crossfade.processConstant (a.data(), b.data(), out.data(), n, r);
            expect (crossfade.getRatio() == r, "expected constant crossfade ratio");
            expect (std::all_of (out.begin(), out.end(), [r] (float v) { return v == r; }), "expected constant crossfade samples");
        }

        // d is the step that crosses the whole range in n samples. The steps thus cover a ramp
        // that ends exactly at 1, one that gets there halfway and must hold, one that stops at
        // 0.5, and the first two downwards.
        const auto d = 1.0f / static_cast<float> (n);
        for (const float e : { d, 2 * d, d / 2, -d, -2 * d })
        {
            // A rising ramp starts at 0 and a falling one at 1. For n = 32 and a step of 2 * d the
            // unlimited end would be 2, so the target is clamped to 1.
            const auto s = e >= 0 ? 0.0f : 1.0f;
            const auto target = std::clamp (s + static_cast<float> (n) * e, 0.0f, 1.0f);
            crossfade.processRamp (a.data(), b.data(), out.data(), n, s, e);
            expect (within (crossfade.getRatio(), target, 1e-6), "expected crossfade to reach its target ratio");

            // Counts from 1 because the first output sample already includes one step: sample i -
            // 1 is s + i * e, and the last one lands on the target.
            for (int i = 1; i <= n; ++i)
            {
                auto want = static_cast<float> (i) * e + s;
                // Holds the expected value once the target is reached: with n = 32 and a step of 2
                // * d, i = 16 gives 1, and i = 17 would give 1.0625 but stays at 1.
                want = e > 0 ? std::min (want, target) : std::max (want, target);
                want = std::clamp (want, 0.0f, 1.0f);
                expect (within (out[static_cast<size_t> (i - 1)], want, 1e-6), "expected crossfade samples to follow the requested ramp");
            }
        }
    }
}
