// The GUI's parameter change flags: lock-free for the audio thread, no refresh
// for the per-block output floats, a discard for transient settings.
#include "zyv_loudness/editor/LoudnessChangeFlags.h"

#include "zyv_loudness/engine/Loudness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Checks the listener that turns the engine's parameter notifications into flags for the GUI. The
// first test calls the listener's callbacks directly, counts the refreshes and discards each call
// asks for, then drains the flags. The second parks a thread inside a drain and requires a writer
// thread to finish while it is parked. Both tests register a local listener with the engine and
// take it off again at the end.
struct Counts
{
    std::atomic<int> refreshes { 0 }, discards { 0 };
};
} // namespace

TEST (ChangeFlags, OutputFloatsSetFlagsWithoutRefreshAndTransientOnesDiscard)
{
    Loudness engine;
    Counts counts;
    LoudnessChangeFlagListener listener (engine, [&] { ++counts.refreshes; }, [&] { ++counts.discards; });
    static_cast<LoudnessParams&> (engine).addListener (&listener);

    // One notification and what it must cause: no callback for the two output floats, a refresh
    // for a setting, and a refresh plus a discard for the block size.
    struct Case
    {
        const char* name;
        int kind, index;
        int refreshes, discards;
    };
    const Case cases[] = {
        { "gainReduction", LoudnessChangeFlags::floatKind, PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, 0, 0 },
        { "gainChangeWrite", LoudnessChangeFlags::floatKind, PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE, 0, 0 },
        { "blockSize", LoudnessChangeFlags::floatKind, PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 1, 1 },
        { "attack", LoudnessChangeFlags::floatKind, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, 1, 0 },
        { "limiterMode", LoudnessChangeFlags::intKind, PLUGIN_PARAM_INT_LIMITER_MODE, 1, 0 },
        { "rangeAuto", LoudnessChangeFlags::boolKind, PLUGIN_PARAM_BOOL_RANGE_AUTO, 1, 0 },
    };
    for (const auto& c : cases)
    {
        // The counters start again for each case, but the flags do not: they pile up for the drain
        // below.
        counts.refreshes = 0;
        counts.discards = 0;
        if (c.kind == LoudnessChangeFlags::floatKind)
            listener.floatParamChanged (c.index, true, 0.0f, 1.0f);
        else if (c.kind == LoudnessChangeFlags::intKind)
            listener.intParamChanged (c.index, 0, 1, true);
        else
            listener.boolParamChanged (c.index, false, true, true);
        EXPECT_TRUE (listener.getFlags().isSet (c.kind, c.index)) << c.name;
        EXPECT_EQ (counts.refreshes.load(), c.refreshes) << c.name;
        EXPECT_EQ (counts.discards.load(), c.discards) << c.name;
    }

    // Only the float kind is drained, so the limiter mode and range flags do not show up. The
    // expected order differs from the order of the cases: the block size was set third but is
    // visited first.
    std::vector<int> seen;
    listener.getFlags().consume (LoudnessChangeFlags::floatKind, [&] (int index) { seen.push_back (index); });
    EXPECT_EQ (seen, (std::vector<int> { PLUGIN_PARAM_FLOAT_BLOCK_SIZE, PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS,
                                         PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE }));
    // Draining a flag also clears it.
    EXPECT_FALSE (listener.getFlags().isSet (LoudnessChangeFlags::floatKind, PLUGIN_PARAM_FLOAT_GAIN_REDUCTION));

    // Bad indices and kinds are ignored.
    LoudnessChangeFlags flags;
    // Just below the first index, one past the last, and far beyond the end.
    for (const int index : { -1, LoudnessParams::numFloats, 1 << 20 })
        flags.set (LoudnessChangeFlags::floatKind, index);
    flags.set (7, 0);
    int visits = 0;
    for (int kind = 0; kind < 4; ++kind)
        flags.consume (kind, [&] (int) { ++visits; });
    EXPECT_EQ (visits, 0);
    static_cast<LoudnessParams&> (engine).removeListener (&listener);
}

TEST (ChangeFlags, BlocksNeverWaitForAStalledRefresh)
{
    Loudness engine;
    LoudnessChangeFlagListener listener (engine, {}, {});
    static_cast<LoudnessParams&> (engine).addListener (&listener);
    // The drain needs one flag to visit. Without it the visitor would not run, stalled would not
    // be set and the wait below would not return.
    listener.floatParamChanged (PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS, true, 0.0f, 1.0f);

    // The message thread stalls in the middle of consuming the flags.
    std::promise<void> stalled, release;
    std::vector<int> visited;
    auto releaseFuture = release.get_future();
    std::thread refresh ([&] {
        bool first = true;
        listener.getFlags().consume (LoudnessChangeFlags::floatKind, [&] (int index) {
            visited.push_back (index);
            // exchange answers the old value, so only the first visit goes on to stall. A second
            // set_value on the same promise would throw.
            if (! std::exchange (first, false))
                return;
            stalled.set_value();
            releaseFuture.wait();
        });
    });
    stalled.get_future().wait();

    // The audio thread's per-block writes complete meanwhile.
    auto writer = std::async (std::launch::async, [&] {
        for (int block = 0; block < 2000; ++block)
        {
            // The values cycle through 50 steps, so two neighbouring blocks write different ones.
            engine.setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, true, nullptr, -0.001f * static_cast<float> (block % 50));
            engine.setFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE, true, nullptr, 0.001f * static_cast<float> (block % 50));
            listener.floatParamChanged (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, true, 0.0f, -1.0f); // as the block's notification does
        }
    });
    // The wait has a limit, so a blocked writer gives a failed test and not a hang.
    const bool finished = writer.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    // Release and join come before the assertion: it returns on failure, and destroying a thread
    // that is still joinable ends the program. After the join, visited can be read without a lock.
    release.set_value();
    refresh.join();
    ASSERT_TRUE (finished) << "a block waited for the refresh";
    // The refresh that was under way picks up the flag set meanwhile.
    EXPECT_NE (std::find (visited.begin(), visited.end(), PLUGIN_PARAM_FLOAT_GAIN_REDUCTION), visited.end());
    static_cast<LoudnessParams&> (engine).removeListener (&listener);
}
