#pragma once

#include "zyv_common/dsp/PluginZeroedBuffer.h"
#include "zyv_loudness/measurement/r128/LoudnessR128WindowSum.h"
#include "zyv_loudness/measurement/r128/LoudnessWeightingFilter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/*
    BS.1770 / EBU R128 loudness measurement of one channel group, driven through free
    functions with integer result codes. One thread at a time uses a state.
*/

/** Mode bits; a mode "has" a value when all of its bits are set. */
enum : int
{
    R128_MODE_MOMENTARY = 0x01,
    R128_MODE_SHORT_TERM = 0x03,
    R128_MODE_INTEGRATED = 0x05,
    R128_MODE_RANGE = 0x0B,
    R128_MODE_SAMPLE_PEAK = 0x11,
    R128_MODE_TRUE_PEAK = 0x31,
    R128_MODE_HISTOGRAM = 0x40
};

/** Result codes. */
enum : int
{
    R128_SUCCESS = 0,
    R128_ERROR_NOMEM = 1,
    R128_ERROR_INVALID_MODE = 2,
    R128_ERROR_INVALID_CHANNEL_INDEX = 3,
    R128_ERROR_NO_CHANGE = 4
};

/** Channel codes of the channel map. */
enum : int
{
    R128_CHANNEL_UNUSED = 0,
    R128_CHANNEL_LEFT = 1,
    R128_CHANNEL_RIGHT = 2,
    R128_CHANNEL_CENTER = 3,
    R128_CHANNEL_LEFT_SURROUND = 4,
    R128_CHANNEL_RIGHT_SURROUND = 5,
    EBUR128_DUAL_MONO = 6
};

/** The true-peak interpolator: a polyphase windowed-sinc oversampler. */
struct LoudnessR128Interpolator
{
    /** The taps of one output phase. */
    struct Phase
    {
        unsigned int count = 0;
        std::vector<int> index;
        std::vector<double> coefficient;
    };

    unsigned int factor = 0;
    unsigned int taps = 0;
    unsigned int channels = 0;
    unsigned int delay = 0;
    std::vector<Phase> phases;
    std::vector<std::vector<float>> lines;
    unsigned int writeIndex = 0;
    PluginZeroedBuffer<double> work; // one channel's history and chunk in a straight line
};

/** A queued block energy. */
struct LoudnessR128BlockLink
{
    double energy = 0.0;
    LoudnessR128BlockLink* next = nullptr;
};

/** A singly linked queue of block energies, oldest first. */
struct LoudnessR128BlockQueue
{
    LoudnessR128BlockLink* head = nullptr;
    LoudnessR128BlockLink* tail = nullptr;
};

/** The room of the momentary and short-term window sums, in frames: the whole history by default.
    A state whose windows are known beforehand may keep less, or no sum at all (0) where nothing
    reads it; a query longer than the room grows the sum, keeping only the values it still held. */
struct LoudnessR128SumRoom
{
    size_t momentary = SIZE_MAX;
    size_t shortTerm = SIZE_MAX;
};

/** The internal part of a state. */
struct LoudnessR128Internal
{
    PluginZeroedBuffer<double> audioData;
    size_t audioDataFrames = 0;
    size_t audioDataIndex = 0;
    size_t neededFrames = 0;
    std::vector<int> channelMap;
    size_t samplesIn100ms = 0;
    std::array<LoudnessWeightingFilter, 5> filters;
    LoudnessR128BlockQueue blockList;
    size_t blockListMax = 0, blockListSize = 0;
    size_t blockRevision = 0;
    LoudnessR128BlockQueue shortTermBlockList;
    size_t shortTermBlockListMax = 0, shortTermBlockListSize = 0;
    int useHistogram = 0;
    std::vector<std::uint64_t> blockHistogram;
    std::vector<std::uint64_t> shortTermHistogram;
    size_t shortTermFrameCounter = 0;
    std::vector<double> samplePeak, lastSamplePeak;
    std::vector<double> truePeak, lastTruePeak;
    std::unique_ptr<LoudnessR128Interpolator> interpolator;
    // Sized for the longest chunk, of which a block touches only its own length.
    PluginZeroedBuffer<float> truePeakInput;
    size_t truePeakInputFrames = 0;
    PluginZeroedBuffer<float> truePeakOutput;
    size_t truePeakOutputFrames = 0;
    unsigned long windowMs = 0;
    unsigned long historyMs = 0;
    std::unique_ptr<LoudnessR128WindowSum> gatingSums, rangeSums, momentarySums, shortTermSums;
    unsigned int sumBlockFrames = 0;
    LoudnessR128SumRoom sumRoom;

    // Sums of squares per 100 ms slot of the ring and channel, so that block energies
    // need not walk 400 ms or 3 s of samples every 100 ms.
    PluginZeroedBuffer<double> slotSums;
    std::vector<std::uint8_t> slotValid;

    ~LoudnessR128Internal();
};

/** A measurement state: 1..64 interleaved channels at one sample rate. */
struct LoudnessR128State
{
    int mode = 0;
    unsigned int channels = 0;
    unsigned long sampleRate = 0;
    int weighting = 0;
    int gainCorrection = 0;
    int unweighted = 0;
    std::unique_ptr<LoudnessR128Internal> internal;
};

/** The constants every state shares: the gate factors and the 1000-bin histogram tables. */
struct LoudnessR128Tables
{
    static constexpr double relativeGate = 0.1;
    static constexpr double rangeGate = 0.01;
    std::array<double, 1001> boundary {};
    std::array<double, 1000> energy {};
};

/** The shared tables, computed once before first use. */
const LoudnessR128Tables& r128GetTables() noexcept;

/** The histogram bin (0..999) of an energy. */
size_t r128HistogramBin (double energy) noexcept;

//==============================================================================
/** Creates a state, or null when the mode lacks the momentary bit or memory runs out; arguments are not checked.
    A spare state, when given, lends its sample ring and window sums, which then start as a fresh state's would.
    Only a mode with the true-peak bits gets the true-peak interpolator. */
LoudnessR128State* r128Init (unsigned int channels, unsigned long sampleRate, int mode, unsigned int sumBlockFrames, int gainCorrection,
                             LoudnessR128State* spare = nullptr, const LoudnessR128SumRoom& room = {});
/** Creates a one-channel state. */
LoudnessR128State* r128InitMono (unsigned long sampleRate, int mode, unsigned int sumBlockFrames, int gainCorrection);
/** Creates a state after checking 1..64 channels and 16..2,822,400 Hz (spare: as r128Init). */
LoudnessR128State* r128InitChecked (unsigned int channels, unsigned long sampleRate, int mode, unsigned int sumBlockFrames, int gainCorrection,
                                    LoudnessR128State* spare = nullptr, const LoudnessR128SumRoom& room = {});
/** Destroys a state and nulls the pointer. */
void r128Free (LoudnessR128State*& state);

/** Sets a channel's code. */
int r128SetChannel (LoudnessR128State* state, unsigned int index, int code);
/** Reads a channel's code. */
int r128GetChannel (LoudnessR128State* state, unsigned int index, int* code);
/** Selects the weighting (0..4) for new samples. */
int r128SetWeighting (LoudnessR128State* state, int weighting);
/** Makes new samples bypass the weighting when flag is non-zero. */
int r128SetUnweighted (LoudnessR128State* state, int flag);
/** Changes channel count and rate, keeping the stored blocks; the window sums get the whole history as room. */
int r128ChangeParameters (LoudnessR128State* state, unsigned int channels, unsigned long sampleRate);
/** Limits the history of the block queues. */
int r128SetMaxHistory (LoudnessR128State* state, unsigned long historyMs);
/** Counts stored gating blocks and trimmings; 0 for null. */
size_t r128GetBlockRevision (const LoudnessR128State* state) noexcept;
/** The engine version. */
void r128GetVersion (int* major, int* minor, int* patch);

//==============================================================================
/** Adds interleaved frames, each sample divided by divisor (not 0). */
int r128AddFrames (LoudnessR128State* state, const float* frames, size_t frameCount, double divisor);
/** Adds interleaved frames in -1..+1. */
int r128AddFramesUnscaled (LoudnessR128State* state, const float* frames, size_t frameCount);
/** Filters one chunk into the ring and tracks its peaks; frameCount is at most 400 ms. */
void r128FilterBlock (LoudnessR128State* state, const float* frames, size_t frameCount, double divisor) noexcept;
/** Creates the true-peak interpolator and its buffers for the state's rate and channels, when its mode reads true peaks. */
int r128InitTruePeak (LoudnessR128State* state);

/** The largest absolute sample of a channel so far. */
int r128SamplePeak (LoudnessR128State* state, unsigned int channel, double* out);
/** The largest absolute sample of a channel in the latest add-frames call. */
int r128LastSamplePeak (LoudnessR128State* state, unsigned int channel, double* out);
/** The largest latest sample peak over all channels. */
int r128LastSamplePeakMax (LoudnessR128State* state, double* out);
/** The true peak of a channel so far. */
int r128TruePeak (LoudnessR128State* state, unsigned int channel, double* out);
/** The true peak of a channel in the latest add-frames call. */
int r128LastTruePeak (LoudnessR128State* state, unsigned int channel, double* out);
/** The largest latest true peak over all channels. */
int r128LastTruePeakMax (LoudnessR128State* state, double* out);

//==============================================================================
/** Energy of the newest frames; with out null it stores a gating block instead. */
int r128EnergyInInterval (LoudnessR128State* state, size_t frames, double* out, LoudnessR128WindowSum* sums);
/** Momentary loudness of the newest frames (SIZE_MAX: 400 ms). */
int r128LoudnessWindowStatus (LoudnessR128State* state, double* out, size_t frames);
/** Short-term loudness of the newest frames (SIZE_MAX: 3 s). */
int r128LoudnessShortTermStatus (LoudnessR128State* state, double* out, size_t frames);
/** Loudness of the newest frames summed from the ring. */
int r128LoudnessWindow (LoudnessR128State* state, size_t frames, double* out);
/** Loudness of a momentary window still filling, frames fed since the restart. */
int r128LoudnessPartialMomentary (LoudnessR128State* state, size_t frames, double* out);
/** Loudness of a short-term window still filling, frames fed since the restart. */
int r128LoudnessPartialShortTerm (LoudnessR128State* state, size_t frames, double* out);
/** Integrated loudness of one state's gating blocks. */
int r128GatedLoudness (LoudnessR128State* state, double* out);
/** Integrated loudness. */
int r128LoudnessGlobal (LoudnessR128State* state, double* out);
/** Integrated loudness of several states pooled; null entries are skipped. */
int r128LoudnessGlobalMultiple (LoudnessR128State** states, size_t count, double* out);
/** The relative gate in LUFS. */
int r128RelativeThreshold (LoudnessR128State* state, double* out);
/** Loudness range in LU. */
int r128LoudnessRange (LoudnessR128State* state, double* out);
/** Loudness range in LU of several states pooled. */
int r128LoudnessRangeMultiple (LoudnessR128State** states, size_t count, double* out);
/** Restarts the momentary and short-term window sums on their newest sumBlockFrames samples. */
void r128RestartWindowSums (LoudnessR128State* state);
