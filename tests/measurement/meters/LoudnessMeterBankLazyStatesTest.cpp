#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"

#include "../../support/AllocationCounter.h"
#include "MeterBankTestSignals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using namespace meterbanktest;

// A bank makes a row's states only once an enabled type reads them. Every reading of a bank
// that made its states late must equal, bit for bit, that of a bank that made every state
// at its preparation and was enabled the same way.

namespace
{
using Set = juce::AudioChannelSet;

constexpr int blockLength = 480;
constexpr int numBlocks = 500;   // 5 s: past the short-term window

/** When a type is on, by block. */
enum class Schedule
{
    early,     // from the first block
    late,      // from block 250
    toggled    // blocks 40..160, then from 330 on
};

bool isOn (Schedule schedule, int block) noexcept
{
    switch (schedule)
    {
        case Schedule::early:   return true;
        case Schedule::late:    return block >= 250;
        case Schedule::toggled: return (block >= 40 && block < 160) || block >= 330;
    }

    return false;
}

/** How a bank is set up besides its types. */
struct BankSetup
{
    const char* name;
    bool range = false;
    int rangeSource = 0;
    bool adaptive = false;
};

/** Noise with level steps and a silent second, one channel per seed. */
std::vector<std::vector<float>> programme (int channels)
{
    std::vector<std::vector<float>> out;

    for (int c = 0; c < channels; ++c)
    {
        auto x = noise (numBlocks * blockLength, static_cast<unsigned int> (11 + c), 0.05 * (c + 1));

        for (size_t i = 0; i < x.size(); ++i)
        {
            const auto second = i / 48000;
            x[i] *= second == 3 ? 0.0f : static_cast<float> (1.0 + 0.8 * std::sin (0.9 * static_cast<double> (second)));
        }

        out.push_back (std::move (x));
    }

    return out;
}

/** Appends the bits of a float to a record. */
void put (std::vector<std::uint32_t>& record, float value)
{
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof (bits));
    record.push_back (bits);
}

/** Every reading of every type and channel after a block. */
void recordReadings (LoudnessMeterBank& bank, std::vector<std::uint32_t>& record)
{
    for (int c = 0; c < bank.getNumChannels(); ++c)
        for (int t = 0; t < 12; ++t)
        {
            const auto type = static_cast<LoudnessWindowType> (t);
            put (record, bank.getMeasurement (c, type));
            put (record, bank.getMeasurement (c, type, true));
            put (record, bank.getCount (c, type));
            put (record, bank.getLinkedLevel (c, type));

            for (int selector = 0; selector < 4; ++selector)
                put (record, bank.getWindowMeasurement (c, type, selector));
        }

    bank.computeLoudnessRange();
    put (record, bank.getLRA());
}

/** Runs a programme through a bank prepared for prepareType whose block routine enables base every block and
    extra by the schedule; beforeBlock runs after the enabling, as the engine's state check does. */
std::vector<std::uint32_t> run (const BankSetup& setup, const Set& layout, int prepareType, int base, int extra, Schedule schedule,
                                const std::function<void (LoudnessMeterBank&)>& beforeBlock = {})
{
    const auto signal = programme (layout.size());
    LoudnessMeterBank bank;
    bank.setRangeEnabled (setup.range);
    bank.prepare (layout.size(), prepareType, blockLength, true, layout, rate, nullptr);
    bank.setRangeSource (setup.rangeSource);
    bank.setWeighting (3);   // not the states' own default, so that a late state must be given it
    bank.adaptiveEdges = setup.adaptive ? 1 : 0;

    std::vector<std::uint32_t> record;

    for (int b = 0; b < numBlocks; ++b)
    {
        bank.enableLoudnessTypeWithPeaks (static_cast<LoudnessWindowType> (base), 0);

        if (isOn (schedule, b))
            bank.enableLoudnessType (static_cast<LoudnessWindowType> (extra));

        if (beforeBlock)
            beforeBlock (bank);

        for (int c = 0; c < layout.size(); ++c)
            bank.process (c, signal[static_cast<size_t> (c)].data() + b * blockLength, blockLength);

        recordReadings (bank, record);
    }

    return record;
}
} // namespace

TEST (LoudnessMeterBankLazyStates, LateStatesReadAsEagerOnesForEveryTypeAndSchedule)
{
    // The base type makes one kind of state at the preparation; every other type then needs states
    // of other kinds, made on demand, while the eager bank made them all at its preparation.
    const BankSetup setups[] = {
        { "plain" },
        { "range", true, 0 },
        { "flat range", true, 1 },
        { "adaptive edges", false, 0, true },
    };

    const std::pair<int, const char*> bases[] = { { LOUDNESS_TYPE_RMS, "RMS" }, { LOUDNESS_TYPE_MOMENTARY_LINKED, "linked momentary" } };

    for (const auto& setup : setups)
        for (const auto& [base, baseName] : bases)
            for (int extra = 0; extra < 12; ++extra)
                for (const auto schedule : { Schedule::early, Schedule::late, Schedule::toggled })
                {
                    // Past the plain setup one base will do: it leaves the most kinds to be made late.
                    if ((setup.range || setup.adaptive) && base != LOUDNESS_TYPE_RMS)
                        continue;

                    SCOPED_TRACE (testing::Message() << setup.name << ", base " << baseName << ", extra type " << extra
                                                     << ", schedule " << static_cast<int> (schedule));

                    const auto eager = run (setup, Set::stereo(), LOUDNESS_TYPE_ALL, base, extra, schedule);
                    const auto lazy = run (setup, Set::stereo(), base, base, extra, schedule);
                    ASSERT_EQ (lazy, eager);
                }
}

TEST (LoudnessMeterBankLazyStates, SurroundWithItsLfeReadsAsEager)
{
    for (int extra : { LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_RMS, LOUDNESS_TYPE_TRUE_PEAK, LOUDNESS_TYPE_INTEGRATED_LINKED })
    {
        SCOPED_TRACE (extra);
        const BankSetup setup { "range", true, 0 };
        const auto eager = run (setup, Set::create5point1(), LOUDNESS_TYPE_ALL, LOUDNESS_TYPE_SHORT_TERM_LINKED, extra, Schedule::toggled);
        const auto lazy = run (setup, Set::create5point1(), LOUDNESS_TYPE_SHORT_TERM_LINKED, LOUDNESS_TYPE_SHORT_TERM_LINKED, extra, Schedule::toggled);
        ASSERT_EQ (lazy, eager);
    }
}

TEST (LoudnessMeterBankLazyStates, AnAudioThreadBankAllocatesNothingAndReadsAsEagerOnceMade)
{
    // The engine's banks never make states in process(): a newly enabled type reads minus infinity
    // until its states are made where allocating is allowed, and from then on as an eager one.
    const auto signal = noise (blockLength, 3, 0.1);
    LoudnessMeterBank bank;
    bank.prepare (2, LOUDNESS_TYPE_MOMENTARY, blockLength, true, Set::stereo(), rate, nullptr);
    bank.setMakesStatesOnDemand (false);
    bank.enableLoudnessType (LOUDNESS_TYPE_RMS_LINKED);

    {
        const ScopedAllocationCounter counter;
        bank.process (0, signal.data(), blockLength);
        bank.process (1, signal.data(), blockLength);
        EXPECT_EQ (counter.getCount(), 0u);
    }

    EXPECT_FALSE (bank.hasNeededStates());
    EXPECT_EQ (bank.getMeasurement (0, LOUDNESS_TYPE_RMS_LINKED), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE (std::isfinite (bank.getMeasurement (0, LOUDNESS_TYPE_MOMENTARY)));

    const BankSetup setup { "plain" };
    const auto eager = run (setup, Set::stereo(), LOUDNESS_TYPE_ALL, LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_RMS_LINKED, Schedule::late);
    int made = 0;
    const auto lazy = run (setup, Set::stereo(), LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_RMS_LINKED, Schedule::late,
                           [&made] (LoudnessMeterBank& b)
                           {
                               b.setMakesStatesOnDemand (false);

                               if (! b.hasNeededStates())
                               {
                                   b.makeNeededStates();
                                   ++made;
                               }
                           });

    EXPECT_EQ (made, 1);
    EXPECT_EQ (lazy, eager);
}

TEST (LoudnessMeterBankLazyStates, StatesFollowWhatIsEnabled)
{
    LoudnessMeterBank bank;
    bank.prepare (2, LOUDNESS_TYPE_MOMENTARY, blockLength, true, Set::stereo(), rate, nullptr);

    EXPECT_NE (bank.getRow (0).weighted, nullptr);
    EXPECT_EQ (bank.getRow (0).flat, nullptr);
    EXPECT_EQ (bank.getLinkedRow().weighted, nullptr);
    EXPECT_EQ (bank.getLinkedRow().flat, nullptr);

    // Every channel's code is known before its state is made.
    bank.prepare (6, LOUDNESS_TYPE_RMS_LINKED, blockLength, true, Set::create5point1(), rate, nullptr);
    EXPECT_EQ (bank.getRow (3).weighted, nullptr);
    EXPECT_FALSE (bank.channelIsUsed (3));
    EXPECT_TRUE (bank.channelIsUsed (4));

    bank.setMakesStatesOnDemand (false);
    bank.enableLoudnessType (LOUDNESS_TYPE_TRUE_PEAK);
    EXPECT_FALSE (bank.hasNeededStates());
    bank.makeNeededStates();
    EXPECT_TRUE (bank.hasNeededStates());
    EXPECT_NE (bank.getRow (3).weighted, nullptr);
    EXPECT_EQ (bank.getRow (3).flat, nullptr);
}

//==============================================================================
// A bank with fixed windows (a fast-analysis worker's) makes its states at the first block, with
// only the window sums its types read, sized to its windows: it must read exactly as an open bank.

namespace
{
/** Windows in milliseconds: RMS, momentary, short-term. */
struct Windows
{
    float rms, momentary, shortTerm;
};

/** A work item's setup of a bank, as the fast analysis makes it: types and windows before any block. */
struct Item
{
    std::uint32_t types;
    Windows windows { 300.0f, 400.0f, 3000.0f };
    bool restart = false;   // the adaptive start-up's window restart
};

void configure (LoudnessMeterBank& bank, const BankSetup& setup, const Item& item, int maxBlock, bool fixed)
{
    bank.setWindowsFixed (fixed);
    bank.setRangeEnabled (setup.range);
    bank.prepare (2, LOUDNESS_TYPE_MOMENTARY, maxBlock, true, Set::stereo(), rate, nullptr);
    bank.setRangeSource (setup.rangeSource);
    bank.setWeighting (3);
    bank.adaptiveEdges = setup.adaptive ? 1 : 0;

    for (int t = 0; t < 12; ++t)
        if ((item.types & (1u << t)) != 0)
            bank.enableLoudnessType (static_cast<LoudnessWindowType> (t));

    bank.setRmsWindowMs (item.windows.rms);
    bank.setMomentaryWindowMs (item.windows.momentary);
    bank.setShortTermWindowMs (item.windows.shortTerm);

    if (item.restart)
        bank.setRowFlags (1);
}

/** Every reading after each block of the items, one after the other on one bank. */
std::vector<std::uint32_t> runItems (const BankSetup& setup, const std::vector<Item>& items, int maxBlock, bool fixed)
{
    const auto signal = programme (2);
    LoudnessMeterBank bank;
    std::vector<std::uint32_t> record;

    for (const auto& item : items)
    {
        configure (bank, setup, item, maxBlock, fixed);

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                bank.process (c, signal[static_cast<size_t> (c)].data() + b * blockLength, blockLength);

            recordReadings (bank, record);
        }
    }

    return record;
}

std::size_t capacityOf (const std::unique_ptr<LoudnessR128WindowSum>& sums)
{
    return sums != nullptr ? sums->capacity : 0;
}
} // namespace

TEST (LoudnessMeterBankFixedWindows, ReadsAsAnOpenBankForEveryTypeWindowAndSetup)
{
    const BankSetup setups[] = {
        { "plain" },
        { "range", true, 0 },
        { "flat range", true, 1 },
        { "adaptive edges", false, 0, true },
    };

    const Windows windowSets[] = {
        { 300.0f, 400.0f, 3000.0f },
        { 1000.0f, 100.0f, 1500.0f },
        { 3000.0f, 2000.0f, 2999.0f },
        { 5000.0f, 4000.0f, 3000.0f },   // longer than the history: no reading either way
    };

    std::vector<std::uint32_t> typeSets { LoudnessMeterBank::allTypesMask, 0x3ffu, 0x0c00u, 0x0007u };

    for (int t = 0; t < 12; ++t)
        typeSets.push_back (1u << t);

    for (const auto& setup : setups)
        for (const auto types : typeSets)
            for (const auto& windows : windowSets)
                for (const bool restart : { false, true })
                    for (const int maxBlock : { blockLength, 2 * blockLength })
                    {
                        // Single types and odd windows get the plain setup and the prepared block length only.
                        const bool wide = types == LoudnessMeterBank::allTypesMask;
                        if (! wide && (&windows != windowSets || maxBlock != blockLength || (setup.range && types != 0x0007u)))
                            continue;

                        if (wide && &windows != windowSets && (maxBlock != blockLength || setup.rangeSource == 1))
                            continue;

                        SCOPED_TRACE (testing::Message() << setup.name << ", types " << types << ", windows " << windows.rms << "/"
                                                         << windows.momentary << "/" << windows.shortTerm << ", restart " << restart
                                                         << ", prepared block " << maxBlock);

                        const std::vector<Item> items { { types, windows, restart } };
                        ASSERT_EQ (runItems (setup, items, maxBlock, true), runItems (setup, items, maxBlock, false));
                    }
}

TEST (LoudnessMeterBankFixedWindows, ItemsAfterEachOtherReadAsOpenBanks)
{
    // The next item's states take the previous one's storage, sized for other types and windows.
    const std::vector<Item> items {
        { 1u << LOUDNESS_TYPE_INTEGRATED },
        { 0x3ffu, { 1000.0f, 100.0f, 1500.0f }, true },
        { 1u << LOUDNESS_TYPE_RMS_LINKED, { 3000.0f, 400.0f, 3000.0f } },
        { LoudnessMeterBank::allTypesMask },
    };

    for (const auto& setup : { BankSetup { "plain" }, BankSetup { "adaptive edges", false, 0, true } })
    {
        SCOPED_TRACE (setup.name);
        ASSERT_EQ (runItems (setup, items, blockLength, true), runItems (setup, items, blockLength, false));
    }
}

TEST (LoudnessMeterBankFixedWindows, StatesHoldOnlyTheSumsTheirTypesRead)
{
    LoudnessMeterBank bank;
    configure (bank, { "plain" }, { (1u << LOUDNESS_TYPE_MOMENTARY) | (1u << LOUDNESS_TYPE_RMS) | (1u << LOUDNESS_TYPE_TRUE_PEAK_LINKED) },
               blockLength, true);

    // Nothing is made before the first block: the windows may still change until then.
    EXPECT_EQ (bank.getRow (0).weighted, nullptr);

    const auto signal = noise (blockLength, 5, 0.1);
    bank.process (0, signal.data(), blockLength);
    bank.process (1, signal.data(), blockLength);

    const auto& weighted = *bank.getRow (0).weighted->internal;
    const auto& flat = *bank.getRow (0).flat->internal;
    const auto& linked = *bank.getLinkedRow().weighted->internal;
    const auto samples = [] (double ms) { return static_cast<std::size_t> (ms * rate / 1000.0); };

    EXPECT_EQ (capacityOf (weighted.momentarySums), samples (400.0));
    EXPECT_EQ (weighted.shortTermSums, nullptr);
    EXPECT_EQ (capacityOf (flat.momentarySums), samples (400.0));   // the 300 ms RMS window in the 400 ms first length
    EXPECT_EQ (flat.shortTermSums, nullptr);
    EXPECT_EQ (flat.interpolator, nullptr);
    EXPECT_EQ (linked.momentarySums, nullptr);
    EXPECT_EQ (linked.shortTermSums, nullptr);
    EXPECT_NE (linked.interpolator, nullptr);

    // An open bank keeps room for any window, but nothing reads a flat state's short-term sum or oversampler.
    LoudnessMeterBank open;
    configure (open, { "plain" }, { LoudnessMeterBank::allTypesMask }, blockLength, false);
    open.process (0, signal.data(), blockLength);
    open.process (1, signal.data(), blockLength);
    EXPECT_EQ (capacityOf (open.getRow (0).weighted->internal->momentarySums), samples (3000.0));
    EXPECT_EQ (capacityOf (open.getRow (0).weighted->internal->shortTermSums), samples (3000.0));
    EXPECT_EQ (capacityOf (open.getRow (0).flat->internal->momentarySums), samples (3000.0));
    EXPECT_EQ (open.getRow (0).flat->internal->shortTermSums, nullptr);
    EXPECT_EQ (open.getRow (0).flat->internal->interpolator, nullptr);
}
