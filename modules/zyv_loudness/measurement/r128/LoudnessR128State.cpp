/*
 * Creates, reconfigures and frees the measurement states, and holds the energy tables they share.
 * r128Init sets the basic parameters first and then builds the ring, the window sums, the filters
 * and the block stores, since each step reads sizes set by earlier ones. r128ChangeParameters runs
 * most of the same steps again on a live state but keeps the blocks already stored. The block
 * queues own their links through raw pointers, so they are released by hand, while the other
 * storage frees itself.
 */
#include "zyv_loudness/measurement/r128/LoudnessR128State.h"

#include "zyv_common/dsp/PluginResidentPages.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

namespace
{
    // Frees every link but does not touch the size counter kept beside the queue, so it suits a
    // queue that is about to go away.
    void clearQueue (LoudnessR128BlockQueue& queue) noexcept
    {
        while (queue.head != nullptr)
        {
            auto* next = queue.head->next;
            delete queue.head;
            queue.head = next;
        }

        queue.tail = nullptr;
    }

    // Drops the oldest links until at most max remain; returns how many were dropped.
    size_t trimQueue (LoudnessR128BlockQueue& queue, size_t& size, size_t max) noexcept
    {
        size_t dropped = 0;

        while (size > max && queue.head != nullptr)
        {
            auto* next = queue.head->next;
            delete queue.head;
            queue.head = next;
            --size;
            ++dropped;
        }

        // Once the last link is gone, tail would point to freed memory, and the next append would
        // write through it.
        if (queue.head == nullptr)
            queue.tail = nullptr;

        return dropped;
    }

    // Channels without a known position stay unused and add nothing to the loudness. Four and five
    // channels get layouts of their own because they have no LFE, which by position would take the
    // fourth place.
    void buildDefaultChannelMap (std::vector<int>& map, unsigned int channels)
    {
        map.assign (channels, R128_CHANNEL_UNUSED);

        if (channels == 4)
        {
            map = { R128_CHANNEL_LEFT, R128_CHANNEL_RIGHT, R128_CHANNEL_LEFT_SURROUND, R128_CHANNEL_RIGHT_SURROUND };
            return;
        }

        if (channels == 5)
        {
            map = { R128_CHANNEL_LEFT, R128_CHANNEL_RIGHT, R128_CHANNEL_CENTER, R128_CHANNEL_LEFT_SURROUND, R128_CHANNEL_RIGHT_SURROUND };
            return;
        }

        // By position: L, R, C, LFE (unused), Ls, Rs, then unused.
        static constexpr int byPosition[] = { R128_CHANNEL_LEFT, R128_CHANNEL_RIGHT, R128_CHANNEL_CENTER,
                                              R128_CHANNEL_UNUSED, R128_CHANNEL_LEFT_SURROUND, R128_CHANNEL_RIGHT_SURROUND };

        for (size_t i = 0; i < map.size() && i < 6; ++i)
            map[i] = byPosition[i];
    }

    // Also clears the peaks: assign overwrites old values, so a change of channel count starts
    // them from zero.
    void allocatePeaks (LoudnessR128Internal& in, unsigned int channels)
    {
        in.samplePeak.assign (channels, 0.0);
        in.lastSamplePeak.assign (channels, 0.0);
        in.truePeak.assign (channels, 0.0);
        in.lastTruePeak.assign (channels, 0.0);
    }

    // Reads the channel count and sample rate from the state, so both must be set before the call.
    void createFilters (LoudnessR128State& st)
    {
        for (size_t i = 0; i < st.internal->filters.size(); ++i)
            st.internal->filters[i].prepare ((int) st.channels, (int) i, false, (double) st.sampleRate);
    }

    void createRing (LoudnessR128State& st)
    {
        auto& in = *st.internal;
        const size_t block = in.samplesIn100ms;
        // Rounded up to whole 100 ms blocks, so that each slot maps to one unbroken stretch of the
        // ring. At 44056 Hz a block is 4406 frames; 400 ms gives 17622 frames, which becomes
        // 17624, or four blocks.
        size_t frames = (size_t) (st.sampleRate * in.windowMs / 1000);

        if (block > 0 && frames % block != 0)
            frames += block - frames % block;

        // At very low rates the rounding of the block length can make four blocks longer than the
        // window. At 16 Hz the window is 6 frames but four blocks of 2 need 8.
        in.audioDataFrames = std::max (frames, 4 * block);
        pluginAssignZeros (in.audioData, in.audioDataFrames * st.channels);

        const size_t slots = block > 0 ? in.audioDataFrames / block : 0;
        pluginAssignZeros (in.slotSums, slots * st.channels);
        // The slots start out valid because zero sums are right for a ring of zeros. The size of
        // this vector is also the slot count that the ring queries wrap at.
        in.slotValid.assign (slots, 1);

        // States are made off the audio thread, which fills the ring within one window.
        pluginMakeResident (in.audioData);
        pluginMakeResident (in.slotSums);
    }

    void prepareWindowSum (std::unique_ptr<LoudnessR128WindowSum>& sums, size_t length, unsigned int channels, size_t capacity)
    {
        // An object that is already there, such as one taken over from a spare state, is kept and
        // set up anew.
        if (sums == nullptr)
            sums = std::make_unique<LoudnessR128WindowSum>();

        sums->setChannels (length, channels, capacity);
    }

    // A display sum with the room asked for: none for 0, else at least what a restart sets.
    void prepareDisplaySum (std::unique_ptr<LoudnessR128WindowSum>& sums, size_t length, unsigned int channels, size_t room,
                            size_t displayRoom, unsigned int sumBlockFrames)
    {
        // Also discards a sum that came from a spare. Queries given no sum fall back to the ring.
        if (room == 0)
        {
            sums.reset();
            return;
        }

        // The room is capped at displayRoom and then raised to sumBlockFrames if it is smaller.
        // With a displayRoom of 144000 and a sumBlockFrames of 512, a request for 1000000 gives
        // 144000 and one for 100 gives 512.
        prepareWindowSum (sums, length, channels, std::max (std::min (room, displayRoom), (size_t) sumBlockFrames));
    }

    // Needs audioDataFrames, so createRing has to run first.
    void createWindowSums (LoudnessR128State& st)
    {
        auto& in = *st.internal;
        const size_t block = in.samplesIn100ms;
        // Window queries may set the momentary and short-term sums to any length the ring
        // holds, and a restart to sumBlockFrames: room for both is made here, once.
        const size_t displayRoom = std::max (in.audioDataFrames, (size_t) in.sumBlockFrames);

        // The gating and range sums keep their fixed spans of 400 ms and 3 s, so their capacity
        // equals their length.
        prepareWindowSum (in.gatingSums, 4 * block, st.channels, 4 * block);
        prepareWindowSum (in.rangeSums, 30 * block, st.channels, 30 * block);
        prepareDisplaySum (in.momentarySums, 4 * block, st.channels, in.sumRoom.momentary, displayRoom, in.sumBlockFrames);
        prepareDisplaySum (in.shortTermSums, 30 * block, st.channels, in.sumRoom.shortTerm, displayRoom, in.sumBlockFrames);
    }

    void releaseWindowSums (LoudnessR128Internal& in) noexcept
    {
        in.gatingSums.reset();
        in.rangeSums.reset();
        in.momentarySums.reset();
        in.shortTermSums.reset();
    }

    bool hasMode (int mode, int bits) noexcept { return (mode & bits) == bits; }
}

LoudnessR128Internal::~LoudnessR128Internal()
{
    clearQueue (blockList);
    clearQueue (shortTermBlockList);
}

// The static is filled once, on the first call, and C++ makes other threads wait until that is
// done. Afterwards the tables are just read.
const LoudnessR128Tables& r128GetTables() noexcept
{
    static const LoudnessR128Tables tables = []
    {
        LoudnessR128Tables t;

        // Lower edges of the bins in steps of 0.1 from -70.0, turned back into energies. Entry 0
        // is about 1.17e-7 and doubles as the absolute gate.
        for (size_t i = 0; i < t.boundary.size(); ++i)
            t.boundary[i] = std::pow (10.0, ((double) i / 10.0 - 70.0 + 0.691) / 10.0);

        // Bin centres, half a step above the lower edges: -69.95 for bin 0.
        for (size_t i = 0; i < t.energy.size(); ++i)
            t.energy[i] = std::pow (10.0, ((double) i / 10.0 - 69.95 + 0.691) / 10.0);

        return t;
    }();

    return tables;
}

// Binary search that closes in on the bin whose lower edge is at or below the energy while the
// next edge is above it. An energy of 0.01 is -20.691 and lands in bin 493, which starts at -20.7.
// Values off the scale end up in bin 0 or 999, so the result is a valid index for any input.
size_t r128HistogramBin (double energy) noexcept
{
    const auto& boundary = r128GetTables().boundary;
    size_t lo = 0, hi = 1000;

    while (hi - lo != 1)
    {
        const size_t mid = (lo + hi) / 2;

        if (energy >= boundary[mid])
            lo = mid;
        else
            hi = mid;
    }

    return lo;
}

//==============================================================================
LoudnessR128State* r128Init (unsigned int channels, unsigned long sampleRate, int mode, unsigned int sumBlockFrames, int gainCorrection,
                             LoudnessR128State* spare, const LoudnessR128SumRoom& room)
{
    // Every state needs the 400 ms measurement, so a mode without it is refused before anything is
    // allocated.
    if ((mode & R128_MODE_MOMENTARY) == 0)
        return nullptr;

    // Make sure the shared tables exist before any state is fed, from whatever thread.
    r128GetTables();

    // Owned by a smart pointer until the end, so each early return below frees the half-built
    // state.
    std::unique_ptr<LoudnessR128State> st (new (std::nothrow) LoudnessR128State());

    if (st == nullptr)
        return nullptr;

    try
    {
        st->internal = std::make_unique<LoudnessR128Internal>();
        auto& in = *st->internal;

        st->gainCorrection = gainCorrection;
        st->weighting = 0;
        st->channels = channels;
        buildDefaultChannelMap (in.channelMap, channels);
        allocatePeaks (in, channels);

        // No practical limit on the history until r128SetMaxHistory sets one.
        in.historyMs = ULONG_MAX;
        st->sampleRate = sampleRate;
        st->mode = mode;
        in.useHistogram = (mode & R128_MODE_HISTOGRAM) != 0 ? 1 : 0;
        st->unweighted = 0;
        // Rounded to the nearest frame: 11025 Hz gives 1103 frames, not 1102.
        in.samplesIn100ms = (size_t) ((sampleRate + 5) / 10);
        in.windowMs = hasMode (mode, R128_MODE_SHORT_TERM) ? 3000 : 400;
        in.sumBlockFrames = sumBlockFrames;
        in.sumRoom = room;

        // A spare's storage saves faulting in megabytes of fresh pages: the ring is cleared again
        // below, and the window sums never read a value before it is pushed.
        if (spare != nullptr && spare->internal != nullptr)
        {
            auto& old = *spare->internal;
            in.audioData.swap (old.audioData);
            in.slotSums.swap (old.slotSums);

            if (sumBlockFrames != 0)
            {
                in.gatingSums = std::move (old.gatingSums);
                in.rangeSums = std::move (old.rangeSums);
                in.momentarySums = std::move (old.momentarySums);
                in.shortTermSums = std::move (old.shortTermSums);
            }
        }

        createRing (*st);

        if (sumBlockFrames != 0)
            createWindowSums (*st);

        createFilters (*st);

        if (in.useHistogram != 0)
        {
            in.blockHistogram.assign (1000, 0);
            in.shortTermHistogram.assign (1000, 0);
        }

        // A gating entry stands for 100 ms of history and a short-term entry for 3 s.
        in.blockListMax = in.historyMs / 100;
        in.shortTermBlockListMax = in.historyMs / 3000;

        if (r128InitTruePeak (st.get()) != R128_SUCCESS)
            return nullptr;

        in.audioDataIndex = 0;
        // 400 ms, the length of one full gating block.
        in.neededFrames = 4 * in.samplesIn100ms;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }

    // Ownership passes to the caller, who hands the state back through r128Free.
    return st.release();
}

LoudnessR128State* r128InitMono (unsigned long sampleRate, int mode, unsigned int sumBlockFrames, int gainCorrection)
{
    return r128Init (1, sampleRate, mode, sumBlockFrames, gainCorrection);
}

// Adds the range checks that r128Init itself leaves out; r128Init relies on its callers for
// sensible values. The limits match those in r128ChangeParameters.
LoudnessR128State* r128InitChecked (unsigned int channels, unsigned long sampleRate, int mode, unsigned int sumBlockFrames, int gainCorrection,
                                    LoudnessR128State* spare, const LoudnessR128SumRoom& room)
{
    if (channels < 1 || channels > 64 || sampleRate < 16 || sampleRate > 2822400)
        return nullptr;

    return r128Init (channels, sampleRate, mode, sumBlockFrames, gainCorrection, spare, room);
}

// Takes the pointer by reference and clears it, so a second call on the same variable deletes null
// and does nothing.
void r128Free (LoudnessR128State*& state)
{
    delete state;
    state = nullptr;
}

//==============================================================================
int r128SetChannel (LoudnessR128State* state, unsigned int index, int code)
{
    if (index >= state->channels)
        return R128_ERROR_INVALID_CHANNEL_INDEX;

    // Dual mono doubles the channel's energy, which makes sense just for the single channel of a
    // mono state.
    if (code == EBUR128_DUAL_MONO && (state->channels != 1 || index != 0))
    {
        std::fprintf (stderr, "EBUR128_DUAL_MONO only works with mono files!\n");
        return R128_ERROR_INVALID_CHANNEL_INDEX;
    }

    // Applies to energies measured from now on; blocks already stored keep the weight they were
    // measured with.
    state->internal->channelMap[index] = code;
    return R128_SUCCESS;
}

int r128GetChannel (LoudnessR128State* state, unsigned int index, int* code)
{
    if (index >= state->channels)
        return R128_ERROR_INVALID_CHANNEL_INDEX;

    *code = state->internal->channelMap[index];
    return R128_SUCCESS;
}

int r128SetWeighting (LoudnessR128State* state, int weighting)
{
    state->weighting = weighting;
    return R128_SUCCESS;
}

int r128SetUnweighted (LoudnessR128State* state, int flag)
{
    state->unweighted = flag != 0 ? 1 : 0;
    return R128_SUCCESS;
}

// Rebuilds what depends on the channel count or rate. Stored gating and short-term blocks stay, so
// integrated loudness and range carry on across the change. Peaks and channel codes set by the
// caller are reset when the channel count changes, but not for a new rate alone.
int r128ChangeParameters (LoudnessR128State* state, unsigned int channels, unsigned long sampleRate)
{
    if (channels < 1 || channels > 64 || sampleRate < 16 || sampleRate > 2822400)
        return R128_ERROR_NOMEM;

    if (channels == state->channels && sampleRate == state->sampleRate)
        return R128_ERROR_NO_CHANGE;

    auto& in = *state->internal;

    try
    {
        // Frees the old ring before the new one is made, so the two do not take up memory at the
        // same time. A failure after this point is not rolled back.
        in.audioData = {};

        if (channels != state->channels)
        {
            state->channels = channels;
            buildDefaultChannelMap (in.channelMap, channels);
            allocatePeaks (in, channels);
        }

        if (sampleRate != state->sampleRate)
        {
            state->sampleRate = sampleRate;
            in.samplesIn100ms = (size_t) ((sampleRate + 5) / 10);
        }

        // Must come after the new channel count, rate and block length are stored, because both
        // calls size their buffers from them.
        createFilters (*state);
        createRing (*state);

        if (in.sumBlockFrames != 0)
        {
            // A room in frames of the old rate says nothing at the new one.
            in.sumRoom = {};
            releaseWindowSums (in);
            createWindowSums (*state);
        }

        // Dropped before r128InitTruePeak runs, so nothing made for the old channel count or rate
        // is carried over.
        in.interpolator.reset();

        if (r128InitTruePeak (state) != R128_SUCCESS)
            return R128_ERROR_NOMEM;
    }
    catch (const std::bad_alloc&)
    {
        return R128_ERROR_NOMEM;
    }

    // The ring is new and silent, so writing starts at its beginning and the counters start over
    // with it.
    in.audioDataIndex = 0;
    in.shortTermFrameCounter = 0;
    in.neededFrames = 4 * in.samplesIn100ms;
    return R128_SUCCESS;
}

int r128SetMaxHistory (LoudnessR128State* state, unsigned long historyMs)
{
    // Raises short requests so that at least one full block fits. With the range mode, 100 ms
    // becomes 3000 ms, which allows 30 gating entries and 1 short-term entry. This comes before
    // the comparison below, so repeating such a request reports no change.
    if (hasMode (state->mode, R128_MODE_RANGE))
        historyMs = std::max (historyMs, 3000UL);
    else if (hasMode (state->mode, R128_MODE_MOMENTARY))
        historyMs = std::max (historyMs, 400UL);

    auto& in = *state->internal;

    if (historyMs == in.historyMs)
        return R128_ERROR_NO_CHANGE;

    in.historyMs = historyMs;
    in.blockListMax = historyMs / 100;
    in.shortTermBlockListMax = historyMs / 3000;

    // Losing gating blocks changes the integrated result, so the revision moves; trimming the
    // short-term list does not affect it. Histogram counts have no age and are not trimmed.
    if (trimQueue (in.blockList, in.blockListSize, in.blockListMax) > 0)
        ++in.blockRevision;

    trimQueue (in.shortTermBlockList, in.shortTermBlockListSize, in.shortTermBlockListMax);
    return R128_SUCCESS;
}

// A null state reads as revision 0, the one query here that accepts null.
size_t r128GetBlockRevision (const LoudnessR128State* state) noexcept
{
    return state != nullptr ? state->internal->blockRevision : 0;
}

// All three pointers must be valid, as each is written without a test.
void r128GetVersion (int* major, int* minor, int* patch)
{
    *major = 1;
    *minor = 2;
    *patch = 6;
}
