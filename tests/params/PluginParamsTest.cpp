/*
 * Checks the rules of the parameter table on a single thread: what it holds at the start, how
 * writes are clamped, when listeners are told, and how defaults and groups are applied. Most tests
 * share a fixture whose table already has a recording listener. They change the table and compare
 * take() with an exact list of events, so order, old value and notify flag all count. A take()
 * whose result is dropped clears the events of the preparation, and must stand before the step
 * under test.
 */
#include "ParamsTestSupport.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <limits>

namespace
{
// NaN is unequal to itself under ==, so the event lists below that contain it can match only if
// ParamEvent compares two NaNs as equal.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// GoogleTest builds a new fixture for each test, so a test starts from a freshly constructed table
// with one listener and no recorded events.
class PluginParamsTest : public ::testing::Test
{
protected:
    void SetUp() override    { params.addListener (&listener); }
    void TearDown() override { params.removeListener (&listener); }

    LoudnessParams params;
    RecordingListener listener;
};
} // namespace

TEST_F (PluginParamsTest, ConstructionStateIsZeroWithGroupsAndDeferredFlags)
{
    for (int i = 0; i < LoudnessParams::numFloats; ++i) EXPECT_EQ (params.getFloat (i), 0.0f) << i;
    for (int i = 0; i < LoudnessParams::numInts; ++i)   EXPECT_EQ (params.getInt (i), 0) << i;
    for (int i = 0; i < LoudnessParams::numBools; ++i)  EXPECT_FALSE (params.getBool (i)) << i;

    // A sample rate of 1 is also the lowest that setSampleRate stores. Both tempos read minus
    // infinity until one is set, which no real tempo can equal.
    EXPECT_EQ (params.getSampleRate(), 1.0f);
    EXPECT_EQ (params.getHostTempo(), -infinity);
    EXPECT_EQ (params.getTempo(), -infinity);
    EXPECT_EQ (params.getProcessedSamples(), 0u);

    // Latency group: floats 0..7, integers 0, 1, 41, boolean 2; deferred: the same minus integer 41.
    for (int i = 0; i < LoudnessParams::numFloats; ++i)
    {
        EXPECT_EQ (params.getFloatGroup (i), i <= 7 ? 1 : 0) << i;
        EXPECT_EQ (params.isDeferredParamFloat (i), i <= 7) << i;
        EXPECT_EQ (LoudnessParams::isTransientParamFloat (i), i == 101 || i == 196) << i;
    }

    for (int i = 0; i < LoudnessParams::numInts; ++i)
    {
        EXPECT_EQ (params.getIntGroup (i), (i == 0 || i == 1 || i == 41) ? 1 : 0) << i;
        EXPECT_EQ (params.isDeferredParamInt (i), i == 0 || i == 1) << i;
    }

    for (int i = 0; i < LoudnessParams::numBools; ++i)
    {
        EXPECT_EQ (params.getBoolGroup (i), i == 2 ? 1 : 0) << i;
        EXPECT_EQ (params.isDeferredParamBool (i), i == 2) << i;
    }

    float lo, hi, step;
    // Without a registered range the getter returns false, and the three outputs must not be read
    // then.
    EXPECT_FALSE (params.getFloatRange (0, lo, hi, step));
    EXPECT_TRUE (listener.take().empty());
}

TEST_F (PluginParamsTest, InvalidIndicesReadZeroAndWritesAreIgnored)
{
    // The smallest int is included because index arithmetic such as negation would overflow on it.
    for (int index : { -1, -1000, std::numeric_limits<int>::min() })
    {
        EXPECT_EQ (params.getFloat (index), 0.0f);
        EXPECT_EQ (params.getInt (index), 0);
        EXPECT_FALSE (params.getBool (index));
        EXPECT_EQ (params.getFloatGroup (index), 0);
        EXPECT_FALSE (params.isDeferredParamInt (index));
        EXPECT_FALSE (LoudnessParams::isTransientParamFloat (index));
    }

    // The upper bound differs by kind: 207 is already outside for floats, 74 for integers and 87
    // for booleans.
    EXPECT_EQ (params.getFloat (207), 0.0f);
    EXPECT_EQ (params.getInt (74), 0);
    EXPECT_FALSE (params.getBool (87));

    for (int index : { -1, 207 }) params.setFloat (index, true, nullptr, 5.0f);
    for (int index : { -1, 74 })  params.setInt (index, 5, true);
    for (int index : { -1, 87 })  params.setBool (index, true, true);

    // Ranges for bad indices are dropped just like values, which is why the range getters below
    // return false.
    params.setFloatRange (207, 0.0f, 1.0f, 0.1f);
    params.setIntRange (-1, 0, 1);
    params.setBoolRange (87, true, true);

    float lo, hi, step;
    int ilo, ihi;
    bool blo, bhi;
    EXPECT_FALSE (params.getFloatRange (207, lo, hi, step));
    EXPECT_FALSE (params.getIntRange (-1, ilo, ihi));
    EXPECT_FALSE (params.getBoolRange (87, blo, bhi));
    // Clamping with a bad index hands the value back unchanged, unlike the value getters, which
    // give zero.
    EXPECT_EQ (params.clampFloat (-1, 7.0f), 7.0f);

    EXPECT_TRUE (listener.take().empty());
}

TEST_F (PluginParamsTest, FloatSetterClampsIntoItsRange)
{
    // a and b go to setFloatRange in this order, value is then written, and stored is what must be
    // read back.
    struct Case { float a, b, value, stored; };
    const Case cases[] = {
        { 0.0f, 255.0f, 300.0f, 255.0f },
        { 0.0f, 255.0f, -5.0f, 0.0f },
        { 0.0f, 255.0f, 12.5f, 12.5f },     // no snapping to the interval
        { 255.0f, 0.0f, 300.0f, 255.0f },   // bounds in either order
        { 0.0f, 255.0f, infinity, infinity },         // non-finite values pass unclamped
        { 0.0f, 255.0f, -infinity, -infinity },
        { 3.0f, 3.0f, -100.0f, 3.0f },      // an empty range forces its bound
        { 3.0f, 3.0f, 1.0e6f, 3.0f },
    };

    for (const auto& c : cases)
    {
        // A new table per row keeps the range and value of one case from affecting the next.
        LoudnessParams table;
        table.setFloatRange (50, c.a, c.b, 1.0f);
        table.setFloat (50, false, nullptr, c.value);
        EXPECT_EQ (table.getFloat (50), c.stored) << c.a << ".." << c.b << " <- " << c.value;
    }

    // The bounds are sorted when they are stored, so 10..0 reads back as 0..10, and the negative
    // interval becomes 0.
    params.setFloatRange (50, 10.0f, 0.0f, -1.0f);
    float lo, hi, step;
    ASSERT_TRUE (params.getFloatRange (50, lo, hi, step));
    EXPECT_EQ (lo, 0.0f);
    EXPECT_EQ (hi, 10.0f);
    EXPECT_EQ (step, 0.0f);

    // Without a range any value is stored.
    params.setFloat (51, false, nullptr, 1.0e9f);
    EXPECT_EQ (params.getFloat (51), 1.0e9f);
}

TEST_F (PluginParamsTest, IntAndBoolSettersClampAndForce)
{
    struct IntCase { int a, b, value, stored; };
    const IntCase intCases[] = {
        { 0, 3, 7, 3 }, { 0, 3, -2, 0 }, { 0, 3, 2, 2 },
        { 5, 2, 9, 5 }, { 5, 2, 1, 2 },  // (5, 2) is stored as 2..5
        { 4, 4, 9, 4 }, { 4, 4, 0, 4 },
    };

    for (const auto& c : intCases)
    {
        // Integers follow the float rules: with 0..3 a write of 7 gives 3 and -2 gives 0, while
        // 4..4 turns both 9 and 0 into 4.
        LoudnessParams table;
        table.setIntRange (20, c.a, c.b);
        table.setInt (20, c.value, false);
        EXPECT_EQ (table.getInt (20), c.stored) << c.a << ".." << c.b << " <- " << c.value;
    }

    int lo, hi;
    params.setIntRange (20, 5, 2);
    ASSERT_TRUE (params.getIntRange (20, lo, hi));
    EXPECT_EQ (lo, 2);
    EXPECT_EQ (hi, 5);

    bool blo, bhi;
    // Boolean bounds are sorted too, with false below true. The range false..true lets both values
    // through.
    params.setBoolRange (3, true, false);
    ASSERT_TRUE (params.getBoolRange (3, blo, bhi));
    EXPECT_FALSE (blo);
    EXPECT_TRUE (bhi);
    params.setBool (3, true, false);
    EXPECT_TRUE (params.getBool (3));

    // Equal bounds force the value, as an empty number range does: with true..true a write of
    // false is stored as true, although this entry started as false.
    params.setBoolRange (4, true, true);
    params.setBool (4, false, false);
    EXPECT_TRUE (params.getBool (4));

    params.setBoolRange (5, false, false);
    params.setBool (5, true, false);
    EXPECT_FALSE (params.getBool (5));
}

TEST_F (PluginParamsTest, SettersNotifyOnlyRealChanges)
{
    // Argument order differs by type: setFloat takes index, notify, reference and value, while
    // setInt and setBool take index, value and notify. In each pair the second call repeats the
    // value with the other notify flag and gives no event, so the flag alone is not a change.
    // Integers and booleans are recorded as floats, true as 1.
    params.setFloat (10, true, nullptr, -3.0f);
    params.setFloat (10, false, nullptr, -3.0f);
    params.setInt (4, 2, false);
    params.setInt (4, 2, true);
    params.setBool (9, true, true);
    params.setBool (9, true, false);

    const std::vector<ParamEvent> expected {
        { ParamEvent::floatChange, 10, 0.0f, -3.0f, true },
        { ParamEvent::intChange, 4, 0.0f, 2.0f, false },
        { ParamEvent::boolChange, 9, 0.0f, 1.0f, true },
    };
    EXPECT_EQ (listener.take(), expected);

    // A clamped write that lands on the stored value is unchanged as well.
    params.setFloatRange (10, -5.0f, -3.0f, 0.01f);
    // 100 is clamped to the upper bound -3, which is already stored, so the comparison is made
    // after clamping.
    params.setFloat (10, true, nullptr, 100.0f);
    EXPECT_TRUE (listener.take().empty());
}

TEST_F (PluginParamsTest, NaNAlwaysNotifies)
{
    // NaN passes the range 0..1 unclamped. As it differs from itself, the second identical write
    // still counts as a change, and 0.5 then reports NaN as its old value.
    params.setFloatRange (12, 0.0f, 1.0f, 0.0f);
    params.setFloat (12, true, nullptr, notANumber);
    params.setFloat (12, true, nullptr, notANumber);
    params.setFloat (12, false, nullptr, 0.5f);

    const std::vector<ParamEvent> expected {
        { ParamEvent::floatChange, 12, 0.0f, notANumber, true },
        { ParamEvent::floatChange, 12, notANumber, notANumber, true },
        { ParamEvent::floatChange, 12, notANumber, 0.5f, false },
    };
    EXPECT_EQ (listener.take(), expected);
    EXPECT_EQ (params.getFloat (12), 0.5f);
}

TEST_F (PluginParamsTest, ReferenceTableSuppliesTheOldValue)
{
    // A setter given a reference compares the new value with the reference's entry instead of its
    // own, and reports that entry as the old value.
    LoudnessParams reference;
    reference.setFloat (30, false, nullptr, -20.0f);
    reference.setInt (6, 2, false);

    // Equal to the reference: neither stored nor notified, even though it differs here.
    params.setFloat (30, true, &reference, -20.0f);
    EXPECT_EQ (params.getFloat (30), 0.0f);

    // This table still holds 0 at float 30, yet the event says -20 to -10, because -20 is what the
    // reference holds.
    params.setFloat (30, true, &reference, -10.0f);
    params.setInt (6, 1, false, &reference);

    const std::vector<ParamEvent> expected {
        { ParamEvent::floatChange, 30, -20.0f, -10.0f, true },
        { ParamEvent::intChange, 6, 2.0f, 1.0f, false },
    };
    EXPECT_EQ (listener.take(), expected);
}

TEST_F (PluginParamsTest, ListenerAddedTwiceIsCalledTwiceAndRemovedAtOnce)
{
    RecordingListener twice;
    params.addListener (&twice);
    params.addListener (&twice);

    // The setter and notifyAll give one event each. The listener added twice hears both twice, 2 *
    // 2 = 4, and the fixture's listener hears 2.
    params.setInt (12, 3, false);
    params.notifyAll();
    EXPECT_EQ (twice.take().size(), 4u);
    EXPECT_EQ (listener.take().size(), 2u);

    // One removal drops both registrations, so the next change reaches the fixture's listener
    // alone.
    params.removeListener (&twice);
    params.setInt (12, 4, false);
    EXPECT_TRUE (twice.take().empty());
    EXPECT_EQ (listener.take().size(), 1u);
}

TEST_F (PluginParamsTest, SampleRateTempoAndSampleCounter)
{
    struct Case { float rate, stored; };
    // Zero, negative, NaN and rates below 1 all end as 1, so a division by the stored rate cannot
    // meet zero.
    for (const auto& c : { Case { 0.0f, 1.0f }, Case { -48000.0f, 1.0f }, Case { notANumber, 1.0f },
                           Case { 0.5f, 1.0f }, Case { 48000.0f, 48000.0f } })
    {
        params.setSampleRate (c.rate);
        EXPECT_EQ (params.getSampleRate(), c.stored) << c.rate;
    }

    // setHostTempo records the host's value alone, while setTempo below writes both.
    params.setHostTempo (120.0f);
    EXPECT_EQ (params.getHostTempo(), 120.0f);
    EXPECT_EQ (params.getTempo(), -infinity); // applied only by setTempo

    params.setTempo (90.0f);
    EXPECT_EQ (params.getHostTempo(), 90.0f);
    EXPECT_EQ (params.getTempo(), 90.0f);

    // The counter adds up across calls: 512 + 64 = 576.
    params.addProcessedSamples (512);
    params.addProcessedSamples (64);
    EXPECT_EQ (params.getProcessedSamples(), 576u);

    // Dark mode is kept in an ordinary boolean parameter, so listeners hear of it, but with the
    // notify flag off. at() throws on an empty list, so a missing event fails the test.
    params.setDarkMode (true);
    EXPECT_TRUE (params.getDarkMode());
    EXPECT_TRUE (params.getBool (PLUGIN_PARAM_BOOL_PREFER_DARK));
    EXPECT_FALSE (listener.take().at (0).notify);
}

//==============================================================================
TEST_F (PluginParamsTest, ResetWritesEveryCatalogueDefaultAndKeepsTheRest)
{
    // Sentinels that no default equals, so untouched entries are visible.
    for (int i = 0; i < LoudnessParams::numFloats; ++i) params.setFloat (i, false, nullptr, 12345.0f);
    for (int i = 0; i < LoudnessParams::numInts; ++i)   params.setInt (i, 99, false);
    for (int i = 0; i < LoudnessParams::numBools; ++i)  params.setBool (i, true, false);

    // The first flag selects everything outside the block-size group, the second selects that
    // group, and the third becomes the notify flag of the events.
    params.resetToDefaults (true, true, true);

    // The loops take their expected values from the catalogue, so they check that the reset
    // applies its rows. The written-out numbers at the end check some of the rows themselves.
    for (int i = 0; i < LoudnessParams::numFloats; ++i)
    {
        const auto& info = *LoudnessParamCatalogue::getFloatInfo (i);
        EXPECT_EQ (params.getFloat (i), info.hasDefault ? info.defaultValue : 12345.0f) << info.id;
    }

    for (int i = 0; i < LoudnessParams::numInts; ++i)
    {
        const auto& info = *LoudnessParamCatalogue::getIntInfo (i);
        EXPECT_EQ (params.getInt (i), info.hasDefault ? info.defaultValue : 99) << info.id;
    }

    for (int i = 0; i < LoudnessParams::numBools; ++i)
    {
        const auto& info = *LoudnessParamCatalogue::getBoolInfo (i);
        // With true as the sentinel, an entry without a default and one whose default is on both
        // read true. The other entries must have been switched off by the reset.
        const bool expected = info.defaultValue == PLUGIN_BOOL_DEFAULT_NONE
                           || info.defaultValue == PLUGIN_BOOL_DEFAULT_ON
                           || info.defaultValue == PLUGIN_BOOL_DEFAULT_ON_IN_PLUGIN; // not a standalone app
        EXPECT_EQ (params.getBool (i), expected) << info.id;
    }

    // Spot checks against the catalogue's own rows.
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), 64.0f);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH), 44100.0f);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MID_BAND_Q), 0.707f);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_LIMITER_CEILING), -0.3f);
    EXPECT_EQ (params.getInt (PLUGIN_PARAM_INT_TIMING_MODE_V3), 2);
    EXPECT_EQ (params.getInt (PLUGIN_PARAM_INT_SYNC_THRESHOLD_MODE), 3);
    EXPECT_TRUE (params.getBool (PLUGIN_PARAM_BOOL_SHOW_COMPANION));
    EXPECT_TRUE (params.getBool (PLUGIN_PARAM_BOOL_HOST_BPM));
}

TEST_F (PluginParamsTest, ResetNotifiesChangesWithTheSnapshotFlagsAlwaysQuiet)
{
    params.resetToDefaults (true, true, true);
    const auto events = listener.take();

    // Gives the first matching event, or null if there is none. The pointer leads into events,
    // which stays unchanged until the test ends.
    auto find = [&] (ParamEvent::Kind kind, int index) -> const ParamEvent*
    {
        for (const auto& e : events)
            if (e.kind == kind && e.index == index)
                return &e;
        return nullptr;
    };

    // ASSERT stops the test here if the event is missing, because the next line dereferences the
    // result.
    ASSERT_NE (find (ParamEvent::floatChange, PLUGIN_PARAM_FLOAT_BLOCK_SIZE), nullptr);
    EXPECT_TRUE (find (ParamEvent::floatChange, PLUGIN_PARAM_FLOAT_BLOCK_SIZE)->notify);
    EXPECT_EQ (find (ParamEvent::floatChange, PLUGIN_PARAM_FLOAT_ATTACK_HOLD), nullptr); // default 0: unchanged

    // Shown snapshots change to on but are never announced as notifying.
    for (int i = PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC; i <= PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_OUT; ++i)
    {
        ASSERT_NE (find (ParamEvent::boolChange, i), nullptr) << i;
        EXPECT_FALSE (find (ParamEvent::boolChange, i)->notify) << i;
    }

    // This flag starts off and its default is off, so the first reset has nothing to announce.
    EXPECT_EQ (find (ParamEvent::boolChange, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC), nullptr);

    // A second reset changes nothing and tells nobody.
    params.resetToDefaults (true, true, true);
    EXPECT_TRUE (listener.take().empty());

    // Switching on this one flag leaves a single value away from its default. The reset therefore
    // gives exactly one event, and it stays quiet although the third argument asks for notifying.
    params.setBool (PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC, true, false);
    listener.take();
    params.resetToDefaults (true, false, true);
    const auto quiet = listener.take();
    ASSERT_EQ (quiet.size(), 1u);
    EXPECT_FALSE (quiet[0].notify);
}

TEST_F (PluginParamsTest, ResetSelectsGroupsAndHonoursTheExclusion)
{
    // A reset announces only values that differ from their default, so the count of five below
    // also relies on 7 not being the default of those five entries.
    for (int i = 0; i < LoudnessParams::numFloats; ++i) params.setFloat (i, false, nullptr, 7.0f);
    for (int i = 0; i < LoudnessParams::numInts; ++i)   params.setInt (i, 7, false);
    listener.take();

    // Block-size group only: floats 0..3 and integer 0.
    params.resetToDefaults (false, true, false);
    const auto events = listener.take();
    ASSERT_EQ (events.size(), 5u);
    for (const auto& e : events)
        EXPECT_TRUE ((e.kind == ParamEvent::floatChange && e.index <= 3) || (e.kind == ParamEvent::intChange && e.index == 0));

    // Everything else, leaving floats 0..3 alone.
    params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, false, nullptr, 128.0f);
    // 128 differs from the default of 64, so a reset that touched the block size would show. The
    // look-ahead budget going from 7 to 256 proves that the rest was reset.
    params.resetToDefaults (true, false, false);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), 128.0f);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET), 256.0f);

    // Kind codes of the exclusion: 0 integer, 1 float, 2 boolean.
    params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, false, nullptr, 60.0f);
    params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_G, false, nullptr, 103.0f);
    // The callback returns true for an entry to be left alone. SOURCE_R keeps its 60, while its
    // neighbour SOURCE_G goes from 103 back to 104 in the same reset.
    params.resetToDefaults (true, true, true, [] (int kind, int index) { return kind == 1 && index == PLUGIN_PARAM_FLOAT_SOURCE_R; });
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R), 60.0f);
    EXPECT_EQ (params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_G), 104.0f);

    params.setInt (50, 3, false);
    params.resetToDefaults (true, true, true, [] (int kind, int index) { return kind == 0 && index == 50; });
    EXPECT_EQ (params.getInt (50), 3);
}

TEST_F (PluginParamsTest, HostBpmDefaultsOffInTheStandaloneApplication)
{
    // JUCE regards the process as a standalone application while createInstance is not null, so
    // the function only has to be set. The destructor clears it again, or later tests would see
    // standalone defaults.
    struct ScopedStandalone
    {
        ScopedStandalone()  { juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; }; }
        ~ScopedStandalone() { juce::JUCEApplicationBase::createInstance = nullptr; }
    };

    params.resetToDefaults (true, true, true);
    EXPECT_TRUE (params.getBool (PLUGIN_PARAM_BOOL_HOST_BPM));

    {
        // The value is true before this block, so the false read afterwards must have been written
        // by the reset made in here.
        const ScopedStandalone standalone;
        params.resetToDefaults (true, true, true);
    }

    EXPECT_FALSE (params.getBool (PLUGIN_PARAM_BOOL_HOST_BPM));
}

TEST_F (PluginParamsTest, ReapplyGroupsReclampsLatencyGroupFirst)
{
    registerCatalogueRanges (params);
    params.resetToDefaults (true, true, false);
    listener.take();

    // Stored values go through their setters again. With a null reference they are compared with
    // themselves, so only a value that clamping changes is announced.
    params.reapplyGroups (nullptr, true);
    EXPECT_TRUE (listener.take().empty()) << "all defaults lie inside their ranges";

    // Narrow two ranges under the stored values: only those two are announced, latency first.
    params.setFloatRange (PLUGIN_PARAM_FLOAT_SOURCE_R, 0.0f, 10.0f, 1.0f);
    // Setting a range does not touch the stored value; the events still carry the old 64 and 61.
    // SOURCE_R was narrowed first, so the block size coming first in the events is due to its
    // group, not to the order of these calls.
    params.setFloatRange (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 32.0f, 48.0f, 1.0f);
    params.reapplyGroups (nullptr, false);

    const std::vector<ParamEvent> expected {
        { ParamEvent::floatChange, PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 64.0f, 48.0f, false },
        { ParamEvent::floatChange, PLUGIN_PARAM_FLOAT_SOURCE_R, 61.0f, 10.0f, false },
    };
    EXPECT_EQ (listener.take(), expected);
}

TEST_F (PluginParamsTest, ReapplyGroupsAgainstAReferenceAnnouncesTheDifferences)
{
    // A table left at its initial zeros, so exactly the three values set below differ from it.
    LoudnessParams other;
    params.setBool (PLUGIN_PARAM_BOOL_BYPASS, true, false);
    params.setInt (PLUGIN_PARAM_INT_PHASE_MODE, 1, false);
    params.setFloat (PLUGIN_PARAM_FLOAT_KNEE, false, nullptr, 6.0f);
    listener.take();

    // No value changes in either table here; the events describe how params differs from the
    // reference. After the latency group, the float comes before the boolean.
    params.reapplyGroups (&other, true);

    // Integer 41 "phaseMode" is in the latency group, so it comes first.
    const std::vector<ParamEvent> expected {
        { ParamEvent::intChange, PLUGIN_PARAM_INT_PHASE_MODE, 0.0f, 1.0f, true },
        { ParamEvent::floatChange, PLUGIN_PARAM_FLOAT_KNEE, 0.0f, 6.0f, true },
        { ParamEvent::boolChange, PLUGIN_PARAM_BOOL_BYPASS, 0.0f, 1.0f, true },
    };
    EXPECT_EQ (listener.take(), expected);
}

TEST (PluginParamsRegistered, CatalogueRangesClampOnlyRegisteredEntries)
{
    LoudnessParams params;
    registerCatalogueRanges (params);

    struct FloatCase { int index; float value, stored; };
    // The gain row and the tolerance mode row have no registered range, so 300 and 7 are stored as
    // given. In the other rows 300 falls to 255, 10 rises to 32 and 7 falls to 3.
    for (const auto& c : { FloatCase { PLUGIN_PARAM_FLOAT_SOURCE_R, 300.0f, 255.0f },
                           FloatCase { PLUGIN_PARAM_FLOAT_EQ_BAND_1_GAIN, 300.0f, 300.0f },
                           FloatCase { PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 10.0f, 32.0f } })
    {
        params.setFloat (c.index, false, nullptr, c.value);
        EXPECT_EQ (params.getFloat (c.index), c.stored) << c.index;
    }

    struct IntCase { int index, value, stored; };
    for (const auto& c : { IntCase { PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, 7, 3 },
                           IntCase { PLUGIN_PARAM_INT_TOLERANCE_MODE, 7, 7 } })
    {
        params.setInt (c.index, c.value, false);
        EXPECT_EQ (params.getInt (c.index), c.stored) << c.index;
    }
}
