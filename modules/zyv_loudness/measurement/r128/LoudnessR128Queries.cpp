/*
 * Turns measured audio energy into loudness figures and records the blocks they are gated on.
 * Window queries get per-channel sums of squares either from running sums or from the ring of past
 * frames, weight them by channel and convert the mean to a logarithmic level. r128EnergyInInterval
 * stores block energies in a state as histogram counts or as a linked list. The integrated and
 * range queries later pool those stores over one or more states, derive a gate from the mean and
 * measure what passes it. So blocks must have been stored before these queries have anything to
 * report.
 */
#include "zyv_loudness/measurement/r128/LoudnessR128State.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>

namespace
{
    bool hasMode (int mode, int bits) noexcept { return (mode & bits) == bits; }

    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

    // Weight of a channel's energy in the total. The dual mono code counts one channel twice, as
    // if it were played on two speakers. Unused channels would fall into the default here, so
    // intervalEnergy skips them first.
    double channelFactor (int code) noexcept
    {
        switch (code)
        {
            case 4: case 5: case 9: case 10: case 11: case 12:
                return 1.41;
            case EBUR128_DUAL_MONO:
                return 2.0;
            default:
                return 1.0;
        }
    }

    // Inverse of the formula that fills the shared tables: an energy of 0.01 gives -20 - 0.691 =
    // -20.691. Zero energy goes to minus infinity without calling log10.
    double energyToLoudness (double energy) noexcept
    {
        return energy > 0.0 ? 10.0 * std::log10 (energy) - 0.691 : minusInfinity;
    }

    // Sum of squares of one channel over frames [first, first + count) of the ring.
    double sumSquares (const double* ring, size_t channels, size_t channel, size_t first, size_t count) noexcept
    {
        // The ring is interleaved, so one channel is read with a stride of channels, starting at
        // its own offset within the first frame.
        const double* p = ring + first * channels + channel;
        double sum = 0.0;

        for (size_t i = 0; i < count; ++i)
            sum += p[i * channels] * p[i * channels];

        return sum;
    }

    // Recomputes the sums of all channels at once, because one valid flag covers the whole slot.
    // After the first channel of a query has refreshed a slot, the other channels find it ready.
    void refreshSlot (LoudnessR128Internal& in, size_t channels, size_t slot) noexcept
    {
        const size_t block = in.samplesIn100ms;

        for (size_t c = 0; c < channels; ++c)
            in.slotSums[slot * channels + c] = sumSquares (in.audioData.data(), channels, c, slot * block, block);

        in.slotValid[slot] = 1;
    }

    // Per-channel sums of squares of the newest frames: from whole 100 ms slots when the
    // interval lines up with them, otherwise straight from the ring.
    double channelSumFromRing (LoudnessR128Internal& in, size_t channels, size_t channel, size_t frames) noexcept
    {
        // frames must not exceed the ring length: both the slot index and the tail offset below
        // are unsigned and would wrap round otherwise.
        const size_t block = in.samplesIn100ms;
        const size_t indexFrames = in.audioDataIndex / channels;

        if (block > 0 && indexFrames % block == 0 && frames % block == 0)
        {
            const size_t numSlots = in.slotValid.size();
            const size_t endSlot = indexFrames / block;
            double sum = 0.0;

            for (size_t k = frames / block; k > 0; --k)
            {
                // Counts back from the write position, oldest slot first; adding numSlots keeps
                // the unsigned difference from going below zero. With 4 slots, endSlot 2 and 4
                // slots wanted, k runs from 4 to 1 and visits slots 2, 3, 0 and 1.
                const size_t slot = (endSlot + numSlots - k) % numSlots;
                if (in.slotValid[slot] == 0)
                    refreshSlot (in, channels, slot);
                sum += in.slotSums[slot * channels + channel];
            }

            return sum;
        }

        // The interval reaches back past the start of the ring, so its older part lies at the end.
        // With 19200 ring frames, a write position of 1000 and 4800 frames wanted, it adds frames
        // 0 to 999 and the 3800 frames from 15400 on.
        if (indexFrames < frames)
        {
            const size_t tail = frames - indexFrames;
            return sumSquares (in.audioData.data(), channels, channel, 0, indexFrames)
                 + sumSquares (in.audioData.data(), channels, channel, in.audioDataFrames - tail, tail);
        }

        return sumSquares (in.audioData.data(), channels, channel, indexFrames - frames, frames);
    }

    // Weighted mean square over all used channels. When sums is given, frames does not select any
    // audio and serves just as the divisor, so it must match the number of frames the chosen sum
    // covers. Without sums the newest frames of the ring are added up.
    double intervalEnergy (LoudnessR128State* st, size_t frames, const LoudnessR128WindowSum* sums, bool useTotals) noexcept
    {
        auto& in = *st->internal;
        double total = 0.0;

        for (size_t c = 0; c < st->channels; ++c)
        {
            const int code = in.channelMap[c];

            if (code == R128_CHANNEL_UNUSED)
                continue;

            double sum;

            // getSum serves the full windows, getTotal the partial ones that partialWindow asks
            // for.
            if (sums != nullptr)
                sum = useTotals ? sums->getTotal (c) : sums->getSum (c);
            else
                sum = channelSumFromRing (in, st->channels, c, frames);

            total += sum * channelFactor (code);
        }

        return frames > 0 ? total / (double) frames : 0.0;
    }

    // Adds an energy at the tail. A full queue reuses its oldest link, so size stays the same and
    // no memory is allocated; otherwise a new link is made, and false means that this failed and
    // the queue is unchanged.
    bool appendLink (LoudnessR128BlockQueue& queue, size_t& size, size_t max, double energy)
    {
        LoudnessR128BlockLink* link = nullptr;

        if (size == max && queue.head != nullptr)
        {
            link = queue.head;
            queue.head = link->next;
            // With a single link, head and tail are the same object. Leaving tail set would make
            // the link point to itself below and leave head empty.
            if (queue.head == nullptr)
                queue.tail = nullptr;
        }
        else
        {
            link = new (std::nothrow) LoudnessR128BlockLink();
            if (link == nullptr)
                return false;
            ++size;
        }

        link->energy = energy;
        link->next = nullptr;

        if (queue.tail != nullptr)
            queue.tail->next = link;
        else
            queue.head = link;

        queue.tail = link;
        return true;
    }

    // The first histogram bin at or above a gate: bins whose centre lies below it are left out.
    size_t firstBinAbove (double gate) noexcept
    {
        const auto& tables = r128GetTables();

        if (gate < tables.boundary[0])
            return 0;

        // Bin 0 runs from -70.0 to -69.9 with its centre at -69.95. A gate at -69.93 falls into
        // bin 0 but above the centre, so the result is 1. A gate above the centre of bin 999 gives
        // 1000, one past the last bin, which callers must allow for.
        const size_t bin = r128HistogramBin (gate);
        return gate > tables.energy[bin] ? bin + 1 : bin;
    }

    // Count and sum of the gating blocks of one state.
    void gatingTotals (const LoudnessR128Internal& in, double& count, double& total) noexcept
    {
        // Adds to count and total without clearing them, so that several states can be pooled; the
        // caller starts both at zero. In a histogram each block counts with the centre energy of
        // its bin, not with its exact energy.
        if (in.useHistogram != 0)
        {
            const auto& energy = r128GetTables().energy;

            for (size_t i = 0; i < 1000; ++i)
            {
                count += (double) in.blockHistogram[i];
                total += (double) in.blockHistogram[i] * energy[i];
            }
        }
        else
        {
            for (auto* link = in.blockList.head; link != nullptr; link = link->next)
            {
                count += 1.0;
                total += link->energy;
            }
        }
    }

    // Count and sum of the gating blocks of one state that pass the relative gate.
    void gatedTotals (const LoudnessR128Internal& in, double threshold, size_t firstBin, double& count, double& total) noexcept
    {
        // Histogram states are cut at firstBin and ignore threshold, while list states compare
        // each exact energy with threshold and ignore firstBin. The caller must derive both from
        // the same gate.
        if (in.useHistogram != 0)
        {
            const auto& energy = r128GetTables().energy;

            for (size_t i = firstBin; i < 1000; ++i)
            {
                count += (double) in.blockHistogram[i];
                total += (double) in.blockHistogram[i] * energy[i];
            }
        }
        else
        {
            for (auto* link = in.blockList.head; link != nullptr; link = link->next)
            {
                if (link->energy >= threshold)
                {
                    count += 1.0;
                    total += link->energy;
                }
            }
        }
    }

    int windowStatus (LoudnessR128State* st, double* out, size_t frames, size_t defaultFrames, LoudnessR128WindowSum* sums)
    {
        auto& in = *st->internal;

        // The largest size_t value stands for "use the usual length" and has to be replaced before
        // the range check, which would reject it.
        if (frames == std::numeric_limits<size_t>::max())
            frames = defaultFrames;

        // Checked before any resizing, so that a bad request cannot grow the sums.
        if (frames > in.audioDataFrames)
            return R128_ERROR_INVALID_MODE;

        // A new length stays in force for later calls until another query or a restart changes it.
        // Without this step the sum would cover a different span than the divisor frames.
        if (sums != nullptr && sums->length != frames)
            sums->setLength (frames);

        *out = energyToLoudness (intervalEnergy (st, frames, sums, false));
        return R128_SUCCESS;
    }

    // Both tests are needed, since the division rounds down. At 48000 Hz and a 400 ms window,
    // 19247 frames come out as 400 ms and pass the first test, but the ring holds 19200 frames and
    // the second one rejects them.
    bool windowFitsHistory (const LoudnessR128State* st, size_t frames) noexcept
    {
        const auto& in = *st->internal;
        return in.windowMs >= frames * 1000 / st->sampleRate && frames <= in.audioDataFrames;
    }

    // For windows that are still filling: reads the running total and divides it by the frames the
    // caller says it holds. The length of the sum is left alone, unlike in windowStatus.
    int partialWindow (LoudnessR128State* st, size_t frames, double* out, const LoudnessR128WindowSum* sums)
    {
        if (! windowFitsHistory (st, frames))
            return R128_ERROR_INVALID_MODE;

        *out = energyToLoudness (intervalEnergy (st, frames, sums, true));
        return R128_SUCCESS;
    }
}

//==============================================================================
int r128EnergyInInterval (LoudnessR128State* state, size_t frames, double* out, LoudnessR128WindowSum* sums)
{
    // Works in two ways: with out it reports the plain energy and stores nothing, without out it
    // stores the interval as a gating block. It does not check frames, so the caller must keep the
    // interval within the ring.
    auto& in = *state->internal;
    const double energy = intervalEnergy (state, frames, sums, false);

    if (out != nullptr)
    {
        *out = energy;
        return R128_SUCCESS;
    }

    // The absolute gate at -70. Quieter blocks are dropped here and still return success, so the
    // later queries need not test for it again.
    if (energy >= r128GetTables().boundary[0])
    {
        if (in.useHistogram != 0)
            ++in.blockHistogram[r128HistogramBin (energy)];
        else if (! appendLink (in.blockList, in.blockListSize, in.blockListMax, energy))
            return R128_ERROR_NOMEM;

        // Raised just when a block was really stored, so an unchanged r128GetBlockRevision means
        // that no gating block has been added.
        ++in.blockRevision;
    }

    return R128_SUCCESS;
}

// The default is four 100 ms blocks, which is 400 ms. If the state has no momentary sum, the ring
// is read instead.
int r128LoudnessWindowStatus (LoudnessR128State* state, double* out, size_t frames)
{
    auto& in = *state->internal;
    return windowStatus (state, out, frames, 4 * in.samplesIn100ms, in.momentarySums.get());
}

// The default is 3 s. No mode is checked here; the ring length decides. At 48000 Hz a state with a
// 400 ms ring holds 19200 frames, so the default 144000 is refused.
int r128LoudnessShortTermStatus (LoudnessR128State* state, double* out, size_t frames)
{
    auto& in = *state->internal;
    return windowStatus (state, out, frames, 30 * in.samplesIn100ms, in.shortTermSums.get());
}

// Passes no sums, so any length that fits is read from the ring and the display windows keep their
// lengths.
int r128LoudnessWindow (LoudnessR128State* state, size_t frames, double* out)
{
    if (! windowFitsHistory (state, frames))
        return R128_ERROR_INVALID_MODE;

    *out = energyToLoudness (intervalEnergy (state, frames, nullptr, false));
    return R128_SUCCESS;
}

int r128LoudnessPartialMomentary (LoudnessR128State* state, size_t frames, double* out)
{
    return partialWindow (state, frames, out, state->internal->momentarySums.get());
}

int r128LoudnessPartialShortTerm (LoudnessR128State* state, size_t frames, double* out)
{
    return partialWindow (state, frames, out, state->internal->shortTermSums.get());
}

void r128RestartWindowSums (LoudnessR128State* state)
{
    // Only the display windows restart: the gating and range sums must keep spanning
    // exactly 400 ms and 3 s, or every later block would be measured over the wrong span.
    auto& in = *state->internal;

    // Either sum may be absent when the state was made without room for it. The new length fits in
    // any case, because prepareDisplaySum reserves at least sumBlockFrames.
    for (auto* sums : { in.momentarySums.get(), in.shortTermSums.get() })
        if (sums != nullptr)
            sums->setLength (in.sumBlockFrames);
}

//==============================================================================
int r128GatedLoudness (LoudnessR128State* state, double* out)
{
    return r128LoudnessGlobalMultiple (&state, 1, out);
}

int r128LoudnessGlobal (LoudnessR128State* state, double* out)
{
    return r128GatedLoudness (state, out);
}

// Gates in two passes over all states together. Each stored block has equal weight, so a longer
// state counts for more: 100 blocks of 0.01 and 300 of 0.03 have a mean of 10 / 400 = 0.025. Null
// entries are skipped, and histogram and list states may be mixed.
int r128LoudnessGlobalMultiple (LoudnessR128State** states, size_t count, double* out)
{
    double blocks = 0.0, total = 0.0;

    for (size_t i = 0; i < count; ++i)
    {
        if (states[i] == nullptr)
            continue;

        if (! hasMode (states[i]->mode, R128_MODE_INTEGRATED))
            return R128_ERROR_INVALID_MODE;

        gatingTotals (*states[i]->internal, blocks, total);
    }

    // Nothing stored yet is not an error: the result is minus infinity with a success code.
    if (blocks <= 0.0)
    {
        *out = minusInfinity;
        return R128_SUCCESS;
    }

    // The gate is a factor on the mean energy, which equals a fixed distance on the logarithmic
    // scale.
    const double threshold = total / blocks * LoudnessR128Tables::relativeGate;
    const size_t firstBin = firstBinAbove (threshold);
    double gatedBlocks = 0.0, gatedTotal = 0.0;

    for (size_t i = 0; i < count; ++i)
    {
        if (states[i] == nullptr)
            continue;

        const auto& in = *states[i]->internal;

        if (in.useHistogram == 0 || firstBin < 1000)
            gatedTotals (in, threshold, firstBin, gatedBlocks, gatedTotal);
    }

    *out = gatedBlocks > 0.0 ? energyToLoudness (gatedTotal / gatedBlocks) : minusInfinity;
    return R128_SUCCESS;
}

int r128RelativeThreshold (LoudnessR128State* state, double* out)
{
    // With no blocks stored the result is -70.0, the level of the absolute gate, rather than minus
    // infinity as in the loudness queries.
    if (! hasMode (state->mode, R128_MODE_INTEGRATED))
        return R128_ERROR_INVALID_MODE;

    double blocks = 0.0, total = 0.0;
    gatingTotals (*state->internal, blocks, total);

    *out = blocks > 0.0 ? 10.0 * std::log10 (total / blocks * LoudnessR128Tables::relativeGate) - 0.691 : -70.0;
    return R128_SUCCESS;
}

int r128LoudnessRange (LoudnessR128State* state, double* out)
{
    return r128LoudnessRangeMultiple (&state, 1, out);
}

int r128LoudnessRangeMultiple (LoudnessR128State** states, size_t count, double* out)
{
    // All states must store their blocks in the same way, because bin counts and exact energies
    // cannot be ranked together. The loop below refuses a mixture before anything is pooled.
    const bool histogram = count > 0 && states[0] != nullptr && states[0]->internal->useHistogram != 0;

    for (size_t i = 0; i < count; ++i)
    {
        if (states[i] == nullptr)
            continue;

        if (! hasMode (states[i]->mode, R128_MODE_RANGE) || (states[i]->internal->useHistogram != 0) != histogram)
            return R128_ERROR_INVALID_MODE;
    }

    if (histogram)
    {
        const auto& energy = r128GetTables().energy;
        std::uint64_t pooled[1000] {};
        double blocks = 0.0, power = 0.0;

        for (size_t i = 0; i < count; ++i)
            if (states[i] != nullptr)
                for (size_t b = 0; b < 1000; ++b)
                    pooled[b] += states[i]->internal->shortTermHistogram[b];

        for (size_t b = 0; b < 1000; ++b)
        {
            blocks += (double) pooled[b];
            power += (double) pooled[b] * energy[b];
        }

        *out = 0.0;

        if (blocks <= 0.0)
            return R128_SUCCESS;

        const size_t firstBin = firstBinAbove (power / blocks * LoudnessR128Tables::rangeGate);
        std::uint64_t above = 0;

        for (size_t b = firstBin; b < 1000; ++b)
            above += pooled[b];

        if (firstBin > 999 || above == 0)
            return R128_SUCCESS;

        // Zero-based ranks of the 10th and 95th percentiles, rounded to the nearest block. With
        // 101 blocks above the gate, low is 10 and high is 95.
        const auto low = (std::uint64_t) ((double) (above - 1) * 0.1 + 0.5);
        const auto high = (std::uint64_t) ((double) (above - 1) * 0.95 + 0.5);
        std::uint64_t running = 0;
        size_t b = firstBin;

        for (; b < 1000; ++b)
        {
            // The first bin whose running count exceeds the rank holds the block of that rank.
            running += pooled[b];
            if (running > low)
                break;
        }

        const size_t lowBin = std::min<size_t> (b, 999);
        b = lowBin;

        // Goes on from the count reached at lowBin. With 50 blocks in one bin and 51 in the bin 30
        // further up, low 10 is met at the first and high 95 at the second, a range of 30 steps of
        // 0.1, or 3.0.
        while (b < 999 && running <= high)
            running += pooled[++b];

        *out = 10.0 * std::log10 (energy[b]) - 10.0 * std::log10 (energy[lowBin]);
        return R128_SUCCESS;
    }

    std::vector<double> values;

    try
    {
        size_t total = 0;
        for (size_t i = 0; i < count; ++i)
            if (states[i] != nullptr)
                total += states[i]->internal->shortTermBlockListSize;

        // Reserving the full count up front means the copying below need not grow the vector again
        // and again.
        values.reserve (total);

        for (size_t i = 0; i < count; ++i)
            if (states[i] != nullptr)
                for (auto* link = states[i]->internal->shortTermBlockList.head; link != nullptr; link = link->next)
                    values.push_back (link->energy);
    }
    catch (const std::bad_alloc&)
    {
        return R128_ERROR_NOMEM;
    }

    *out = 0.0;

    if (values.empty())
        return R128_SUCCESS;

    // Sorting lets the gate be found by binary search and turns the percentiles into plain
    // positions after it.
    std::sort (values.begin(), values.end());

    double sum = 0.0;
    for (double v : values)
        sum += v;

    const double gate = sum / (double) values.size() * LoudnessR128Tables::rangeGate;
    const auto first = std::lower_bound (values.begin(), values.end(), gate);
    const auto left = (size_t) (values.end() - first);

    if (left == 0)
        return R128_SUCCESS;

    // Same ranks as in the histogram path, but counted from the first energy that passes the gate.
    // The -0.691 offset is left out because it cancels in the difference.
    const double h = *(first + (std::ptrdiff_t) ((double) (left - 1) * 0.95 + 0.5));
    const double l = *(first + (std::ptrdiff_t) ((double) (left - 1) * 0.1 + 0.5));
    *out = 10.0 * std::log10 (h) - 10.0 * std::log10 (l);
    return R128_SUCCESS;
}
