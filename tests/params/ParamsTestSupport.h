/*
 * Shared helpers for the parameter tests. RecordingListener turns the callbacks of a
 * LoudnessParams table into ParamEvent values, which a test collects with take and can compare or
 * print. registerCatalogueRanges copies the catalogue's ranges into a table, and runOrAbortAfter
 * bounds the time that a threaded test may take.
 */
#pragma once

#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/params/LoudnessParamCatalogue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

/** One notification as a listener saw it; values of every kind are held as float. */
struct ParamEvent
{
    enum Kind { floatChange, intChange, boolChange, allChange };

    Kind kind;
    int index;
    float oldValue;
    float newValue;
    bool notify;

    /* Compares like a bitwise match would for NaN: a != a holds only for NaN, so two NaN values
       count as equal and events carrying them can be matched. */
    bool operator== (const ParamEvent& other) const
    {
        auto same = [] (float a, float b) { return a == b || (a != a && b != b); };
        return kind == other.kind && index == other.index && same (oldValue, other.oldValue)
            && same (newValue, other.newValue) && notify == other.notify;
    }
};

/* GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
   ParamEvent. */
inline void PrintTo (const ParamEvent& e, std::ostream* os)
{
    *os << "{kind " << e.kind << ", index " << e.index << ", " << e.oldValue << " -> " << e.newValue
        << ", notify " << e.notify << "}";
}

/** Records every notification it receives. */
class RecordingListener : public PluginParamsListener
{
public:
    /* notify is the second argument here but the last one in the integer and boolean callbacks. */
    void floatParamChanged (int index, bool notify, float oldValue, float newValue) override
    {
        record ({ ParamEvent::floatChange, index, oldValue, newValue, notify });
    }

    void intParamChanged (int index, int oldValue, int newValue, bool notify) override
    {
        /* A float holds integers exactly up to 16777216, so larger values may be rounded in the
           record. */
        record ({ ParamEvent::intChange, index, static_cast<float> (oldValue), static_cast<float> (newValue), notify });
    }

    void boolParamChanged (int index, bool oldValue, bool newValue, bool notify) override
    {
        record ({ ParamEvent::boolChange, index, oldValue ? 1.0f : 0.0f, newValue ? 1.0f : 0.0f, notify });
    }

    void allParamsChanged() override
    {
        /* Index -1 marks an event that belongs to no single parameter. */
        record ({ ParamEvent::allChange, -1, 0.0f, 0.0f, false });
    }

    /* Moves the list out under the lock and leaves it empty, so a second call returns just what
       arrived in between. */
    std::vector<ParamEvent> take()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return std::move (events);
    }

private:
    void record (const ParamEvent& e)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events.push_back (e);
    }

    std::mutex mutex;
    std::vector<ParamEvent> events;
};

/** Gives the table the ranges that host-parameter registration gives it. */
inline void registerCatalogueRanges (LoudnessParams& params)
{
    /* Entries without a range are skipped and keep what the table already has. */
    for (int i = 0; i < LoudnessParams::numFloats; ++i)
        if (const auto& info = *LoudnessParamCatalogue::getFloatInfo (i); info.hasRange)
            params.setFloatRange (i, info.minimum, info.maximum, info.interval);

    for (int i = 0; i < LoudnessParams::numInts; ++i)
        if (const auto& info = *LoudnessParamCatalogue::getIntInfo (i); info.hasRange)
            params.setIntRange (i, info.minimum, info.maximum);

    for (int i = 0; i < LoudnessParams::numBools; ++i)
        if (LoudnessParamCatalogue::getBoolInfo (i)->hasRange)
            params.setBoolRange (i, false, true);
}

/** Runs body on its own thread; a deadlock aborts the test run instead of hanging it. */
template <typename Body>
void runOrAbortAfter (std::chrono::seconds limit, Body&& body)
{
    /* The async policy forces a thread of its own. A deferred task would not start during
       wait_for. */
    auto done = std::async (std::launch::async, std::forward<Body> (body));

    if (done.wait_for (limit) != std::future_status::ready)
    {
        /* Needs a running test, because current_test_info is null outside one. */
        std::fprintf (stderr, "deadlock: %s did not finish within %lld s\n",
                      ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                      static_cast<long long> (limit.count()));
        /* Returning or throwing would not help: the future from std::async waits for its thread
           when destroyed, so a stuck body would hang there. */
        std::abort();
    }

    /* Rethrows an exception that body let escape. */
    done.get();
}
