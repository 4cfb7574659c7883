#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

/**
    A diagnostic record of what every block and host call did, for finding where a host's roll
    and the engine's kept input part: off unless ZYV_BLOCK_TRACE names a file when the first
    engine starts. Preallocated; a record is a slot taken with one atomic add, so the audio
    thread neither allocates nor waits. A thread of its own appends the records to the file
    (with the process id after its name) every second, since hosts are often ended by a signal.
*/
struct LoudnessBlockTrace
{
    enum Kind : std::int32_t
    {
        engineBlock = 1,  // the engine processed the block
        standIn = 2,      // the stand-in played the kept input
        primed = 3,       // the engine took over, its delay primed from the kept input
        passed = 4,       // the block was given silence (a suspended processor)
        copied = 6,       // without rows the input passed as it is
        callBegin = 10,   // a host's program or state call began
        callEnd = 11,
        latencyTold = 12, // the latency the host was told
        hostReset = 13,   // the host stopped processing (a re-activation begins with it)
        prepareBegin = 14, // the host's activation
        prepareEnd = 15,
        restartBegin = 16, // a restart of ours began (extra: its flags; samples: 1 on our own thread)
        restartEnd = 17,
        callStage = 18,   // how far a host's program call got (extra: the stage)
    };

    struct Record
    {
        std::int64_t ns = 0;
        const void* who = nullptr;
        std::int64_t position = 0;  // the host's project time
        std::int64_t written = 0;   // the kept input's write count before the block
        std::int32_t kind = 0;
        std::int32_t samples = 0;
        std::int32_t delay = 0;
        std::int32_t extra = 0;
        float in0 = 0, in1 = 0, out0 = 0;
    };

    static constexpr std::size_t capacity = 1u << 20;

    static void start()
    {
        static std::once_flag once;
        std::call_once (once, []
        {
            const char* path = std::getenv ("ZYV_BLOCK_TRACE");

            if (path == nullptr || *path == 0)
                return;

            file() = std::string (path) + "." + std::to_string (::getpid());
            records().reset (new Record[capacity]);
            on().store (true);
            std::thread (writer).detach();
        });
    }

    static bool enabled() noexcept { return on().load (std::memory_order_relaxed); }

    static void add (const Record& r) noexcept
    {
        if (! enabled())
            return;

        const auto i = next().fetch_add (1);

        if (i >= capacity)
            return;

        auto& slot = records()[i];
        slot = r;
        slot.ns = std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
        ready()[i % readyFlags].store (i + 1, std::memory_order_release);
    }

    /** A host's call or event, without a block's data; nothing when off. */
    static void mark (const void* who, Kind kind, std::int32_t extra = 0, std::int32_t samples = 0) noexcept
    {
        if (! enabled())
            return;

        Record r;
        r.who = who;
        r.kind = kind;
        r.extra = extra;
        r.samples = samples;
        add (r);
    }

private:
    static constexpr std::size_t readyFlags = 4096;

    static std::atomic<bool>& on() { static std::atomic<bool> v { false }; return v; }
    static std::atomic<std::size_t>& next() { static std::atomic<std::size_t> v { 0 }; return v; }
    static std::unique_ptr<Record[]>& records() { static std::unique_ptr<Record[]> v; return v; }
    static std::string& file() { static std::string v; return v; }
    static std::atomic<std::size_t>* ready() { static std::atomic<std::size_t> v[readyFlags] {}; return v; }

    static void writer()
    {
        std::size_t done = 0;

        for (;;)
        {
            std::this_thread::sleep_for (std::chrono::seconds (1));
            const auto upTo = std::min (next().load(), capacity);

            if (auto* f = std::fopen (file().c_str(), "a"))
            {
                for (; done < upTo && ready()[done % readyFlags].load (std::memory_order_acquire) >= done + 1; ++done)
                {
                    const auto& r = records()[done];
                    std::fprintf (f, "%lld %p %d %lld %lld %d %d %d %.9g %.9g %.9g\n", static_cast<long long> (r.ns), r.who, r.kind,
                                  static_cast<long long> (r.position), static_cast<long long> (r.written), r.samples,
                                  r.delay, r.extra, static_cast<double> (r.in0), static_cast<double> (r.in1),
                                  static_cast<double> (r.out0));
                }

                std::fclose (f);
            }
        }
    }
};
