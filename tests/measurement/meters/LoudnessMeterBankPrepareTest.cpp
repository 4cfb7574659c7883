/*
 * Checks how a LoudnessMeterBank is set up by prepare and what its readouts give afterwards. Each
 * test prepares a bank with a channel count, a loudness type, a block length, an optional layout
 * or type list and a rate, then reads the rows, masks and windows back. A bank keeps one row per
 * channel and a linked row across the channels, and the tests compare the channel codes in both.
 * Where audio matters, it goes in block by block before a measurement is read. The last test
 * reuses a bank to show that prepare clears its history.
 */
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"

#include "MeterBankTestSignals.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace meterbanktest;

namespace
{
using Set = juce::AudioChannelSet;

// Collects the codes of the first n channels of one state, so that a whole layout can be compared
// in a single expectation. Callers pass the channel count they gave to prepare.
std::vector<int> codesOf (const LoudnessR128State* state, int n)
{
    std::vector<int> codes;
    for (int j = 0; j < n; ++j)
        codes.push_back (LoudnessMeterBank::getChannelCode (state, j));
    return codes;
}
} // namespace

TEST (LoudnessMeterBankPrepare, WindowsAndMaskAt48k)
{
    LoudnessMeterBank bank;
    bank.prepare (2, LOUDNESS_TYPE_INTEGRATED_LINKED, 480, true, Set::stereo(), rate, nullptr);

    // At 48000 Hz the three windows last 300 ms, 400 ms and 3 s, for example 0.3 x 48000 = 14400
    // samples.
    EXPECT_EQ (bank.getRmsWindow(), 14400);
    EXPECT_EQ (bank.getMomentaryWindow(), 19200);
    EXPECT_EQ (bank.getShortTermWindow(), 144000);

    // Preparing with one type must switch on that type and no other, so of the twelve values just
    // number 11, the linked integrated type, may answer true.
    for (int t = 0; t < 12; ++t)
        EXPECT_EQ (bank.hasLoudnessType (static_cast<LoudnessWindowType> (t)), t == 11) << t;

    // The windows count as full after preparation.
    EXPECT_EQ (bank.getRow (0).fill[0], 144000);
    // 144000 is the whole short-term window, although no sample has been processed yet.
    EXPECT_EQ (bank.getLinkedRow().fill[5], 144000);

    bank.setMomentaryWindowMs (100.0f);
    EXPECT_EQ (bank.getMomentaryWindow(), 4800);
    // A block length of 0 and a missing layout are accepted, and the new rate replaces the old
    // one.
    bank.prepare (1, LOUDNESS_TYPE_ALL, 0, true, std::nullopt, 44100.0, nullptr);
    // The setter takes milliseconds and converts them at the current rate, so the same 100 ms are
    // now 0.1 x 44100 = 4410 samples instead of 4800.
    bank.setMomentaryWindowMs (100.0f);
    EXPECT_EQ (bank.getMomentaryWindow(), 4410);
}

TEST (LoudnessMeterBankPrepare, EnableMasks)
{
    LoudnessMeterBank bank;
    bank.prepare (2, LOUDNESS_TYPE_ALL, 480, true, std::nullopt, rate, nullptr);
    // 4095 is 2^12 - 1: one bit for each of the twelve types.
    EXPECT_EQ (bank.getEnabledTypes(), 4095u);

    // This call replaces the mask and does not add to it: of the twelve bits set before, just 7
    // and 9 remain. The second argument decides which peak type comes along.
    bank.enableLoudnessTypeWithPeaks (LOUDNESS_TYPE_RMS_LINKED, 2);
    EXPECT_EQ (bank.getEnabledTypes(), (1u << 7) | (1u << 9));

    // Bits 7 and 9 must be gone again, which shows that the replacement also works from a partial
    // mask.
    bank.enableLoudnessTypeWithPeaks (LOUDNESS_TYPE_MOMENTARY, 1);
    EXPECT_EQ (bank.getEnabledTypes(), (1u << 0) | (1u << 3));

    bank.enableLoudnessType (LOUDNESS_TYPE_INTEGRATED);
    EXPECT_TRUE (bank.hasLoudnessType (LOUDNESS_TYPE_INTEGRATED));
    bank.clearLoudnessTypes();
    EXPECT_EQ (bank.getEnabledTypes(), 0u);
}

TEST (LoudnessMeterBankPrepare, StereoIsDualMonoPerChannel)
{
    LoudnessMeterBank bank;
    bank.prepare (2, LOUDNESS_TYPE_ALL, 480, true, Set::stereo(), rate, nullptr);

    // A channel row has a state of its own that holds its channel at index 0, so both rows are
    // read with index 0. A stereo layout gives each of them the dual mono code, while the linked
    // state below keeps left and right apart.
    EXPECT_EQ (LoudnessMeterBank::getChannelCode (bank.getRow (0).weighted.get(), 0), EBUR128_DUAL_MONO);
    EXPECT_EQ (LoudnessMeterBank::getChannelCode (bank.getRow (1).weighted.get(), 0), EBUR128_DUAL_MONO);
    EXPECT_EQ (codesOf (bank.getLinkedRow().weighted.get(), 2), (std::vector<int> { 1, 2 }));

    // The flat states measure the plain signal on every channel.
    EXPECT_EQ (codesOf (bank.getLinkedRow().flat.get(), 2), (std::vector<int> { 1, 1 }));
    EXPECT_EQ (bank.getLinkedRow().flat->unweighted, 1);

    // Without a layout a stereo pair keeps the default codes.
    bank.prepare (2, LOUDNESS_TYPE_ALL, 480, true, std::nullopt, rate, nullptr);
    // Row 1 is the second channel but still reads left, because its own state sees a single
    // channel at index 0. Preparing again must also drop the dual mono code from the stereo
    // layout.
    EXPECT_EQ (LoudnessMeterBank::getChannelCode (bank.getRow (1).weighted.get(), 0), R128_CHANNEL_LEFT);
}

TEST (LoudnessMeterBankPrepare, SurroundLayoutsMapToChannelCodes)
{
    struct Case
    {
        const char* name;
        Set set;
        // Expected code per channel, in the order of the set; 0 marks a channel that is not
        // measured, such as the fourth one of 5.1. In 7.1.4 the codes 13 and 14 follow the heights
        // because of the type order.
        std::vector<int> codes;
    };

    // Channel sets list their channels in type order.
    const std::vector<Case> cases {
        { "5.1", Set::create5point1(), { 1, 2, 3, 0, 4, 5 } },
        { "7.1", Set::create7point1(), { 1, 2, 3, 0, 11, 12, 13, 14 } },
        { "7.1.4", Set::create7point1point4(), { 1, 2, 3, 0, 11, 12, 19, 20, 25, 26, 13, 14 } },
        { "5.1.4", Set::create5point1point4(), { 1, 2, 3, 0, 4, 5, 17, 18, 23, 24 } },
    };

    for (const auto& c : cases)
    {
        LoudnessMeterBank bank;
        const int n = c.set.size();
        // The codes are indexed up to n below, so a set of another size has to end the test here,
        // before a read past the end.
        ASSERT_EQ (n, static_cast<int> (c.codes.size())) << c.name;
        bank.prepare (n, LOUDNESS_TYPE_ALL, 480, true, c.set, rate, nullptr);

        EXPECT_EQ (codesOf (bank.getLinkedRow().weighted.get(), n), c.codes) << c.name;

        for (int j = 0; j < n; ++j)
        {
            // Outside stereo, the row of channel j carries the same code as index j of the linked
            // state.
            EXPECT_EQ (LoudnessMeterBank::getChannelCode (bank.getRow (j).weighted.get(), 0), c.codes[static_cast<size_t> (j)]) << c.name << " channel " << j;
            EXPECT_EQ (bank.channelIsUsed (j), c.codes[static_cast<size_t> (j)] != 0) << c.name << " channel " << j;
        }
    }
}

TEST (LoudnessMeterBankPrepare, TypeListTakesPrecedenceOverTheSet)
{
    // The set says 7.1.4; the list says 5.1 surrounds, which makes the heights 110-degree ones.
    const LoudnessMeterBank::ChannelTypes types { Set::left, Set::right, Set::leftSurround, Set::rightSurround,
                                                  Set::topFrontLeft, Set::topFrontRight };
    LoudnessMeterBank bank;
    // The list has six entries to match the channel count, whereas the set has twelve channels.
    bank.prepare (6, LOUDNESS_TYPE_ALL, 480, true, Set::create7point1point4(), rate, &types);

    // The top front pair reads 17 and 18, as in the 5.1.4 case above, and not 19 and 20 as in
    // 7.1.4: the code of a height depends on which surrounds are present.
    EXPECT_EQ (codesOf (bank.getLinkedRow().weighted.get(), 6), (std::vector<int> { 1, 2, 4, 5, 17, 18 }));
    // The 7.1.4 set contains a rear surround and the list does not, so false shows that this query
    // follows the list too.
    EXPECT_FALSE (bank.hasChannelType (Set::leftSurroundRear));
}

TEST (LoudnessMeterBankPrepare, BadChannelsInReadoutsThrow)
{
    LoudnessMeterBank bank;
    bank.prepare (2, LOUDNESS_TYPE_ALL, 480, true, Set::stereo(), rate, nullptr);

    // With two channels the valid indices are 0 and 1, so 2 is the first one past the end.
    EXPECT_THROW (bank.channelIsUsed (2), std::out_of_range);
    EXPECT_THROW (bank.getMeasurement (-1, LOUDNESS_TYPE_RMS), std::out_of_range);
    EXPECT_THROW (bank.getWindowMeasurement (5, LOUDNESS_TYPE_SAMPLE_PEAK, 0), std::out_of_range);

    // Linked types ignore the channel.
    EXPECT_NO_THROW (bank.getMeasurement (7, LOUDNESS_TYPE_RMS_LINKED));

    // A channel outside the bank is not measured.
    const auto tone = sine (480, 1000.0, 0.5);
    // Unlike the readouts, process must accept a bad channel without throwing. The count below
    // shows that the block was not credited to channel 0.
    bank.process (2, tone.data(), 480);
    EXPECT_EQ (bank.getCount (0, LOUDNESS_TYPE_RMS), 0.0f);
}

TEST (LoudnessMeterBankPrepare, UnusableRatesMeasureNothing)
{
    LoudnessMeterBank bank;
    bank.prepare (2, LOUDNESS_TYPE_ALL, 480, true, Set::stereo(), 8.0, nullptr);
    // At 8 Hz the row still exists but its weighted state is null, so code that dereferences the
    // state depends on a usable rate.
    EXPECT_EQ (bank.getRow (0).weighted, nullptr);

    const auto tone = sine (4800, 1000.0, 0.5);
    // Ten blocks go through a bank without a weighted state; processing has to cope with that, and
    // each type then reads minus infinity.
    feedAll (bank, tone, 480);

    for (int t = 0; t < 12; ++t)
        EXPECT_EQ (bank.getMeasurement (0, static_cast<LoudnessWindowType> (t)), -std::numeric_limits<float>::infinity()) << t;
}

TEST (LoudnessMeterBankPrepare, SettingTheSameRangeSourceKeepsTheIntegratedCache)
{
    LoudnessMeterBank bank;
    bank.prepare (1, LOUDNESS_TYPE_INTEGRATED, 480, true, std::nullopt, rate, nullptr);
    feedAll (bank, sine (48000, 1000.0, 0.3), 480);
    // The cache must be valid at this point, otherwise the check after setRangeSource (0) would
    // prove nothing.
    ASSERT_TRUE (bank.getRow (0).integrated.valid);

    bank.setRangeSource (0);
    EXPECT_TRUE (bank.getRow (0).integrated.valid);

    // A different source does invalidate the cached value, in contrast to the call before.
    bank.setRangeSource (1);
    EXPECT_FALSE (bank.getRow (0).integrated.valid);
    EXPECT_EQ (bank.getRangeSource(), 1);
}

TEST (LoudnessMeterBankPrepare, APreparedAgainBankMeasuresAsAFreshOne)
{
    // The used bank ran another kind over a loud signal with another block length first: its
    // recycled rings and sums must leave nothing behind.
    const auto loud = noise (3 * 48000, 7, 0.5);
    // The extra 100 samples make the length no multiple of 48: after 4002 full blocks a last one
    // of 4 samples remains.
    const auto left = noise (4 * 48000 + 100, 1, 0.1);
    auto right = sine (4 * 48000 + 100, 997.0, 0.2);
    // Silence from sample 60000 to 90000 lasts 0.625 s, longer than the 300 ms and 400 ms windows,
    // so these run over nothing but zeros for a while.
    std::fill (right.begin() + 60000, right.begin() + 90000, 0.0f);

    LoudnessMeterBank used;
    used.prepare (2, LOUDNESS_TYPE_ALL, 480, true, Set::stereo(), rate, nullptr);
    // The fresh banks never make this call, so equal results require that prepare puts the
    // weighting back.
    used.setWeighting (3);
    feedAll (used, loud, 480);

    for (int type = 0; type < 12; ++type)
    {
        const auto kind = static_cast<LoudnessWindowType> (type);
        // A new bank for each type, while the used one goes from type to type and carries the
        // leftovers of the previous pass into prepare.
        LoudnessMeterBank fresh;

        // Both banks get the same calls in the same order, so their history is the only difference
        // between them.
        for (auto* bank : { &fresh, &used })
        {
            bank->prepare (2, type, 48, true, Set::stereo(), rate, nullptr);
            bank->setShortTermWindowMs (2000.0f);
        }

        for (std::size_t start = 0; start < left.size(); start += 48)
        {
            const auto count = static_cast<int> (std::min<std::size_t> (48, left.size() - start));

            for (auto* bank : { &fresh, &used })
            {
                // Both channels receive the block before anything is read, so that linked types
                // see complete blocks.
                bank->process (0, left.data() + start, count);
                bank->process (1, right.data() + start, count);
            }

            for (int c = 0; c < 2; ++c)
            {
                const auto a = fresh.getMeasurement (c, kind), b = used.getMeasurement (c, kind);
                // Values must match exactly. Equal infinities pass the first comparison, but NaN
                // never equals itself and needs its own. The assertion stops at the first
                // mismatch, since 4003 blocks could each report one.
                ASSERT_TRUE (a == b || (std::isnan (a) && std::isnan (b))) << type << " " << c << " " << start << ": " << a << " " << b;
            }
        }

        // Here plain equality is used, so NaN on both sides would fail.
        EXPECT_EQ (fresh.getMeasurement (0, kind, true), used.getMeasurement (0, kind, true)) << type;
    }
}
