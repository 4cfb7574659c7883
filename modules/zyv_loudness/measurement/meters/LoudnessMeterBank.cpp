/*
 * Measures loudness, RMS and peak levels block by block, for single channels and for all channels
 * linked together. Samples pass through the detector equaliser into a weighted or a flat measuring
 * state, and each enabled type then reads its value from that state's history or running sums. The
 * states are made from the set of enabled types, and a bit mask decides what is fed and read.
 * Every row also keeps fill counts, edge states, peak holds and running statistics between blocks.
 * A bank has to be prepared first, and the channels of a block are then processed in ascending
 * order with equal counts, because the last one triggers the linked measurement.
 */
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"

#include "zyv_loudness/params/LoudnessParams.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
constexpr double noLevel = -std::numeric_limits<double>::infinity();

// The shift needs a type from 0 to 31; maskOf and hasLoudnessType test a caller's type before they
// come here.
constexpr std::uint32_t bit (int type) noexcept { return 1u << type; }

// Mask groups: every per-channel type, every linked type.
constexpr std::uint32_t perChannelTypes = 0x41f;
// The two groups share no bit: 0x41f holds bits 0 to 4 and 10, and 0xbe0 holds bits 5 to 9 and 11.
constexpr std::uint32_t linkedTypes = 0xbe0;

// The integrated bit is missing from both base modes because feedStates switches it for each
// block.
constexpr int weightedModeBits = 0x73;   // momentary, short-term, sample and true peak, histogram
constexpr int flatModeBits = 0x43;       // momentary, short-term, histogram
constexpr int rangeModeBits = 0x08;
// Cleared on its own to stop integration, so the other bits of a state's mode stay as they are.
constexpr int integratedOffBit = 0x04;
constexpr int peakBits = 0x30;
constexpr int truePeakBit = 0x20;

// True when a state's history holds its newest frames.
bool fitsHistory (const LoudnessR128State* state, std::size_t frames) noexcept
{
    const auto& in = *state->internal;
    // The millisecond test rounds down, so the frame test is needed as well: at 48000 Hz both
    // 19200 and 19247 frames come out as 400 ms.
    return frames * 1000 / state->sampleRate <= in.windowMs && frames <= in.audioDataFrames;
}

// Energy of a state's newest frames; false when its history cannot hold that many.
bool historyEnergy (LoudnessR128State* state, std::size_t frames, LoudnessR128WindowSum* sums, double& energy)
{
    // The fit is tested first, so an interval longer than the history is never requested. A null
    // sums pointer has the energy added up from the history instead of taken from a running sum.
    return fitsHistory (state, frames) && r128EnergyInInterval (state, frames, &energy, sums) == R128_SUCCESS;
}

double decibelsOfEnergy (double energy) noexcept
{
    // Zero energy, and a NaN, which fails the comparison, both give minus infinity.
    return energy > 0.0 ? 10.0 * std::log10 (energy) : -std::numeric_limits<double>::infinity();
}

// The mean energy per channel of n linked channels lies this far below their sum.
double channelCorrection (int numChannels) noexcept
{
    // This equals 10 * log10 (n): 3.01 dB for two channels and 7.78 dB for six.
    return numChannels > 1 ? 20.0 * std::log10 (std::sqrt (static_cast<double> (numChannels))) : 0.0;
}

std::int32_t cappedFill (std::int32_t fill, int count, int cap) noexcept
{
    // The addition is done in 64 bits because a window may be as large as INT_MAX. With a cap of
    // 144000, a fill of 100000 and a block of 512 give 100512, while 143900 and 512 give 144000.
    return static_cast<std::int32_t> (std::min<std::int64_t> (static_cast<std::int64_t> (fill) + count, cap));
}
} // namespace

// The wide mask lists the types that make feedStates feed the weighted state. It is the pass's own
// group less one type: 0x41b is 0x41f without bit 2, and 0xb60 below is 0xbe0 without bit 7.
const LoudnessMeterBank::PassBits LoudnessMeterBank::channelPass { bit (0), bit (1), bit (2), bit (3), bit (4), bit (10), 0x41b, false };
const LoudnessMeterBank::PassBits LoudnessMeterBank::linkedPass { bit (5), bit (6), bit (7), bit (8), bit (9), bit (11), 0xb60, true };

LoudnessMeterBank::LoudnessMeterBank() = default;

LoudnessMeterBank::~LoudnessMeterBank()
{
    releaseStates();
}

//==============================================================================
void LoudnessMeterBank::prepare (int channelCount, int type, int maxBlock, bool newGainCorrection,
                                 std::optional<juce::AudioChannelSet> newChannelSet, double newSampleRate,
                                 const ChannelTypes* newChannelTypes)
{
    // The old states lend their rings to the new ones in the same place: a bank prepared again
    // and again (one per analysis chunk) would otherwise fault in megabytes of fresh pages each time.
    std::vector<LoudnessR128StatePtr> spares;
    // The order of the spares is a contract with makeRowStates and makeLinkedStates: linked
    // weighted and flat at 0 and 1, then row j at 2j + 2 and 2j + 3. Missing states are pushed as
    // null so that the later places do not shift.
    spares.reserve (2 * rows.size() + 2);

    spares.push_back (std::move (linked.weighted));
    spares.push_back (std::move (linked.flat));

    for (auto& row : rows)
    {
        spares.push_back (std::move (row.weighted));
        spares.push_back (std::move (row.flat));
    }

    // The states must be moved out before this call, which destroys the rows, and the spares
    // stored after it, because it clears that list too. It also drops the channel type list, so
    // the new one is set further down.
    releaseStates();
    spareStates = std::move (spares);

    // Preparation returns the weighting, the range source and the three windows to their defaults,
    // so callers have to set their own values again afterwards.
    weighting = 0;
    weightingChanged = true;
    gainCorrection = newGainCorrection;
    sampleRate = newSampleRate;
    rangeSource = 0;

    // At 48000 Hz the defaults are 14400, 19200 and 144000 samples.
    rmsWindow = toWindow (300.0, sampleRate);
    momentaryWindow = toWindow (400.0, sampleRate);
    shortTermWindow = toWindow (3000.0, sampleRate);

    channelSet = std::move (newChannelSet);
    // Only the pointer is kept, so the list must stay alive while the bank may still look up
    // channel types. The type lookups in the loop below already depend on it.
    channelTypes = newChannelTypes;

    const int numChannels = std::max (0, channelCount);
    rows.resize (static_cast<std::size_t> (numChannels));

    // Out-of-range rates and channel counts leave the states empty: such a bank reads minus infinity.
    stateRate = sampleRate > 0.0 && sampleRate < 1.0e9 ? static_cast<unsigned long> (sampleRate) : 0UL;
    stateSumFrames = static_cast<unsigned int> (std::max (0, maxBlock));
    // The range bit is fixed here for every state made until the next preparation.
    weightedMode = weightedModeBits | (rangeEnabled ? rangeModeBits : 0);
    flatMode = flatModeBits | (rangeEnabled ? rangeModeBits : 0);

    // A channel of a stereo pair reads the loudness the pair would have if both carried it.
    const bool dualMono = numChannels == 2 && (channelSet.has_value() || channelTypes != nullptr);
    // A code of -1 marks a channel of unknown type; makeLinkedStates passes over it, so the linked
    // state keeps its own default there.
    linkedCodes.assign (static_cast<std::size_t> (numChannels), -1);

    for (int j = 0; j < numChannels; ++j)
    {
        auto& row = rows[static_cast<std::size_t> (j)];
        const auto channelType = getChannelType (j);

        if (channelType != 0)
            linkedCodes[static_cast<std::size_t> (j)] = getR128ChannelType (channelType);

        // What setChannelCode gives a one-channel state, whose own default is the left channel.
        row.channelCode = dualMono ? EBUR128_DUAL_MONO
                                   : (channelType != 0 ? getR128ChannelType (channelType) : R128_CHANNEL_LEFT);
        // A fill of a whole short-term window makes the first blocks read as full windows. Growing
        // windows start from a fill of 0, which setRowFlags or updateEdge brings about.
        row.fill.fill (shortTermWindow);
    }

    enabledTypes = maskOf (type);
    rangeDirty = true;
    madeStates = 0;
    // No settings have been checked against the states yet, so the next hasNeededStates call
    // should do the full comparison.
    completeKey = ~0u;

    // A bank with fixed windows learns them only after this: its first block makes the states.
    if (! windowsFixed)
        makeNeededStates();

    if (numChannels == 0)
    {
        updatePeakHold();
        detectorEQ.prepare (0, maxBlock, sampleRate);
        return;
    }

    linked.fill.fill (shortTermWindow);
    updatePeakHold();

    if (maxBlock > 0)
    {
        // One linked block holds maxBlock frames of all channels. Sizing the buffers here spares
        // process an allocation for blocks up to the prepared length; longer ones make them grow.
        interleaveBuffer.assign (static_cast<std::size_t> (maxBlock) * static_cast<std::size_t> (numChannels), 0.0f);
        flushBuffer.assign (static_cast<std::size_t> (maxBlock), 0.0f);
        conversionBuffer.reserve (static_cast<std::size_t> (maxBlock));

        // Blocks of the prepared length then never grow a peak-hold ring.
        auto reserve = [maxBlock] (LoudnessMeterRow& row)
        {
            row.hold[LOUDNESS_ALGORITHM_TRUE_PEAK].reserveForBlock (maxBlock);
            row.hold[LOUDNESS_ALGORITHM_SAMPLE_PEAK].reserveForBlock (maxBlock);
        };

        for (auto& row : rows)
            reserve (row);

        reserve (linked);
    }

    detectorEQ.prepare (numChannels, maxBlock, sampleRate);
}

//==============================================================================
std::uint32_t LoudnessMeterBank::getNeededStates() const noexcept
{
    // Mirrors what feedStates feeds and computeLoudnessRange reads: a state neither touches
    // reads the same whether it exists or not.
    const bool anyLinked = (enabledTypes & linkedTypes) != 0;
    const bool anyChannel = (enabledTypes & perChannelTypes) != 0;
    const bool flatRange = rangeSource == 1;
    std::uint32_t needed = 0;

    // The range is read from one side alone: the linked state when any linked type is on,
    // otherwise the channel rows. With only per-channel RMS and the range enabled, the weighted
    // row states are therefore still made.
    if (anyChannel && (enabled (channelPass.weightedGroup) || (rangeEnabled && ! anyLinked)))
        needed |= rowWeightedState;

    if (enabled (channelPass.rms) || (flatRange && enabled (channelPass.integrated)) || (rangeEnabled && ! anyLinked && anyChannel && flatRange))
        needed |= rowFlatState;

    if (anyLinked && (enabled (linkedPass.weightedGroup) || rangeEnabled))
        needed |= linkedWeightedState;

    // The flat state serves RMS, and also the integrated level and the range once the range source
    // is 1.
    if (enabled (linkedPass.rms) || (flatRange && enabled (linkedPass.integrated)) || (rangeEnabled && anyLinked && flatRange))
        needed |= linkedFlatState;

    return needed;
}

bool LoudnessMeterBank::hasNeededStates() const noexcept
{
    // States are only added until the next preparation, so a complete set stays complete.
    const auto key = stateKey();

    if (key == completeKey)
        return true;

    // A kind counts as made once it has been tried, so a state that failed to initialise does not
    // hold this test at false.
    if ((getNeededStates() & ~madeStates) != 0)
        return false;

    completeKey = key;
    return true;
}

LoudnessR128State* LoudnessMeterBank::takeSpare (std::size_t place) noexcept
{
    // The spare is only lent: spareStates goes on owning it until it is cleared, and the new state
    // is handed to the row. A bank with more channels than before finds no spare at the higher
    // places and gets null.
    return place < spareStates.size() ? spareStates[place].get() : nullptr;
}

LoudnessR128SumRoom LoudnessMeterBank::getSumRoom (const PassBits& bits, bool flat) const noexcept
{
    // Nothing reads a flat state's short-term sum. Any other sum must have room for every window
    // that may be set later, unless the windows are fixed: then only the windows of the types read.
    LoudnessR128SumRoom room;

    // This is set before the early return, so it holds for fixed and for adjustable windows.
    if (flat)
        room.shortTerm = 0;

    if (! windowsFixed)
        return room;

    const auto fit = [this] (std::uint32_t typeBit, int window)
    {
        // A disabled type asks for no room at all, while an enabled one gets at least one frame
        // even when its window is 0.
        return enabled (typeBit) ? static_cast<std::size_t> (std::max (window, 1)) : std::size_t { 0 };
    };

    if (flat)
    {
        // A flat state has no momentary reading of its own: measureRms uses its momentary sum for
        // the RMS window, so that window sets the size.
        room.momentary = fit (bits.rms, rmsWindow);
    }
    else
    {
        room.momentary = fit (bits.momentary, momentaryWindow);
        room.shortTerm = fit (bits.shortTerm, shortTermWindow);
    }

    return room;
}

void LoudnessMeterBank::makeRowStates (LoudnessMeterRow& row, std::size_t place, bool weightedWanted, bool flatWanted)
{
    // An existing state is left alone, because replacing it would lose the history and histogram
    // gathered so far. That lets makeNeededStates add a missing kind in the middle of a stream.
    if (weightedWanted && row.weighted == nullptr)
    {
        row.weighted.reset (r128InitChecked (1, stateRate, weightedMode, stateSumFrames, gainCorrection ? 1 : 0, takeSpare (place),
                                             getSumRoom (channelPass, false)));

        if (row.weighted != nullptr)
        {
            r128SetChannel (row.weighted.get(), 0, row.channelCode);
            // The weighting is set at once because applyWeighting runs only after a change and may
            // have run before this state existed.
            r128SetWeighting (row.weighted.get(), weighting);
        }
    }

    if (flatWanted && row.flat == nullptr)
    {
        // The flat state takes no gain correction and borrows from the place after the weighted
        // one.
        row.flat.reset (r128InitChecked (1, stateRate, flatMode, stateSumFrames, 0, takeSpare (place + 1), getSumRoom (channelPass, true)));

        if (row.flat != nullptr)
        {
            // A channel the weighted state leaves out (the LFE) gets no RMS or flat level either.
            r128SetChannel (row.flat.get(), 0, row.channelCode == R128_CHANNEL_UNUSED ? R128_CHANNEL_UNUSED : R128_CHANNEL_LEFT);
            r128SetUnweighted (row.flat.get(), 1);
        }
    }
}

void LoudnessMeterBank::makeLinkedStates (bool weightedWanted, bool flatWanted)
{
    const auto linkedChannels = static_cast<unsigned int> (rows.size());

    if (weightedWanted && linked.weighted == nullptr)
    {
        linked.weighted.reset (r128InitChecked (linkedChannels, stateRate, weightedMode, stateSumFrames, gainCorrection ? 1 : 0, takeSpare (0),
                                                getSumRoom (linkedPass, false)));

        if (linked.weighted != nullptr)
        {
            for (std::size_t j = 0; j < linkedCodes.size(); ++j)
                if (linkedCodes[j] >= 0)
                    r128SetChannel (linked.weighted.get(), static_cast<unsigned int> (j), linkedCodes[j]);

            r128SetWeighting (linked.weighted.get(), weighting);
        }
    }

    if (flatWanted && linked.flat == nullptr)
    {
        linked.flat.reset (r128InitChecked (linkedChannels, stateRate, flatMode, stateSumFrames, 0, takeSpare (1), getSumRoom (linkedPass, true)));

        if (linked.flat != nullptr)
        {
            // With every channel coded as left, none is left out and none gets the extra surround
            // gain, so the linked RMS counts all channels equally. The channel's own layout code
            // is not used here, unlike in the weighted state above.
            for (unsigned int j = 0; j < linkedChannels; ++j)
                r128SetChannel (linked.flat.get(), j, R128_CHANNEL_LEFT);

            r128SetUnweighted (linked.flat.get(), 1);
        }
    }
}

void LoudnessMeterBank::makeNeededStates()
{
    // Only the kinds not yet tried since preparation are made, so calling this again with
    // unchanged settings does nothing.
    const auto missing = getNeededStates() & ~madeStates;

    if (missing == 0)
        return;

    // Tried once per kind and preparation: a state that cannot be made is not asked for every block.
    madeStates |= missing;

    if (rows.empty())
        return;

    // Place 2j + 2 skips the two linked spares and matches the order in which prepare stored them.
    for (std::size_t j = 0; j < rows.size(); ++j)
        makeRowStates (rows[j], 2 * j + 2, (missing & rowWeightedState) != 0, (missing & rowFlatState) != 0);

    makeLinkedStates ((missing & linkedWeightedState) != 0, (missing & linkedFlatState) != 0);
}

void LoudnessMeterBank::releaseStates()
{
    rows.clear();
    linked = LoudnessMeterRow {};
    spareStates.clear();
    linkedCodes.clear();
    madeStates = 0;
    completeKey = ~0u;

    // Clearing alone would keep the memory, so both buffers are also shrunk; prepare sizes them
    // again.
    flushBuffer.clear();
    flushBuffer.shrink_to_fit();
    interleaveBuffer.clear();
    interleaveBuffer.shrink_to_fit();

    // The list belongs to the caller, so only the pointer is dropped.
    channelTypes = nullptr;
    loudnessRange = minusInfinity;
    loudnessRangeCount = 0.0f;
    rangeDirty = true;
    detectorEQ.resetStates();
}

//==============================================================================
void LoudnessMeterBank::setWeighting (int newWeighting) noexcept
{
    // The change is only noted here. The next processed block hands it to the existing states
    // before they are fed, and states made in the meantime take the stored value directly.
    if (newWeighting != weighting)
    {
        weighting = newWeighting;
        weightingChanged = true;
    }
}

void LoudnessMeterBank::setRmsWindowMs (float ms)
{
    // The peak hold must reach back over the RMS window as well as the short-term one, so its
    // length is renewed with either. The momentary window plays no part in it.
    rmsWindow = toWindow (static_cast<double> (ms), sampleRate);
    updatePeakHold();
}

void LoudnessMeterBank::setMomentaryWindowMs (float ms) noexcept
{
    momentaryWindow = toWindow (static_cast<double> (ms), sampleRate);
}

void LoudnessMeterBank::setShortTermWindowMs (float ms)
{
    shortTermWindow = toWindow (static_cast<double> (ms), sampleRate);
    updatePeakHold();
}

void LoudnessMeterBank::enableLoudnessType (LoudnessWindowType type) noexcept
{
    // This adds to the types already enabled. Only the mask changes here; a state the new type
    // needs is made by the next block when the bank makes states on demand.
    enabledTypes |= maskOf (type);
    rangeDirty = true;
}

void LoudnessMeterBank::enableLoudnessTypeWithPeaks (LoudnessWindowType type, int peakKind) noexcept
{
    const bool linkedType = LoudnessParams::isChannelLinked (type);
    auto mask = maskOf (type);

    if (peakKind == 1)
        mask |= bit (linkedType ? LOUDNESS_TYPE_TRUE_PEAK_LINKED : LOUDNESS_TYPE_TRUE_PEAK);
    else if (peakKind == 2)
        mask |= bit (linkedType ? LOUDNESS_TYPE_SAMPLE_PEAK_LINKED : LOUDNESS_TYPE_SAMPLE_PEAK);

    // Unlike enableLoudnessType this replaces the whole set: only the given type and its matching
    // peak type stay on. A peakKind of 1 adds the true peak, 2 the sample peak, and another value
    // adds none.
    enabledTypes = mask;
    rangeDirty = true;
}

void LoudnessMeterBank::clearLoudnessTypes() noexcept
{
    enabledTypes = 0;
    rangeDirty = true;
}

bool LoudnessMeterBank::hasLoudnessType (LoudnessWindowType type) const noexcept
{
    // The range is tested first because a shift by 32 or more bits is undefined.
    return type >= 0 && type < 32 && (enabledTypes & bit (type)) != 0;
}

void LoudnessMeterBank::setRangeEnabled (bool shouldBeEnabled) noexcept
{
    // The state modes are built from this flag in prepare, so it has to be set before preparation
    // for the states to collect range data.
    rangeEnabled = shouldBeEnabled;
}

void LoudnessMeterBank::setRangeSource (int source) noexcept
{
    if (source == rangeSource)
        return;

    // Source 0 reads the weighted level and 1 the flat one, and another value gives no integrated
    // reading. The cached levels were converted for the old source and would otherwise be returned
    // until the next gating block.
    rangeSource = source;
    resetIntegratedCaches();
    rangeDirty = true;
}

void LoudnessMeterBank::setRowFlags (std::uint8_t edgeState) noexcept
{
    // Every window then grows again from the next block, and the edge state given here decides
    // which level change causes the next restart.
    auto restart = [edgeState] (LoudnessMeterRow& row)
    {
        row.edgeState.fill (edgeState);
        row.fill.fill (0);
    };

    for (auto& row : rows)
        restart (row);

    restart (linked);
}

//==============================================================================
bool LoudnessMeterBank::channelIsUsed (int channel) const
{
    // From the code the channel's weighted state measures with, whether or not it was made yet.
    const auto& row = getRow (channel);
    // A bank whose rate lies outside 16 to 2822400 Hz reports every channel as unused.
    return stateRate >= 16 && stateRate <= 2822400 && row.channelCode != R128_CHANNEL_UNUSED;
}

int LoudnessMeterBank::getR128ChannelType (int frameworkType) const noexcept
{
    // The height channels depend on the whole layout, so the channel set and type list have to be
    // in place before this is called. Type 13 becomes 17 in a layout with types 5 and 6 but
    // becomes 19 in one with 10, 11, 20 and 21 instead.
    switch (frameworkType)
    {
        case 1:  return 1;      // left: M+030
        case 2:  return 2;      // right: M-030
        case 3:  return 3;      // centre: M+000
        case 5:  return 4;      // left surround: M+110
        case 6:  return 5;      // right surround: M-110
        case 7:  return 7;      // left centre: M+SC
        case 8:  return 8;      // right centre: M-SC
        case 9:  return 15;     // centre surround: M+180
        case 10: return 11;     // left surround side: M+090
        case 11: return 12;     // right surround side: M-090
        case 12: return 28;     // top middle: T+000
        case 13: return isSurround110() ? 17 : 19;     // top front left: U+030 / U+045
        case 14: return 16;     // top front centre: U+000
        case 15: return isSurround110() ? 18 : 20;     // top front right: U-030 / U-045
        case 16: return isSurround110() ? 23 : 25;     // top rear left: U+110 / U+135
        case 17: return 27;     // top rear centre: U+180
        case 18: return isSurround110() ? 24 : 26;     // top rear right: U-110 / U-135
        case 20: return 13;     // left surround rear: M+135
        case 21: return 14;     // right surround rear: M-135
        case 22: return 9;      // wide left: M+060
        case 23: return 10;     // wide right: M-060
        case 28: return 21;     // top side left: U+090
        case 29: return 22;     // top side right: U-090
        case 62: return 30;     // bottom front left: B+045
        case 63: return 29;     // bottom front centre: B+000
        case 64: return 31;     // bottom front right: B-045
        default: return R128_CHANNEL_UNUSED;   // LFE, LFE 2 and everything unknown
    }
}

void LoudnessMeterBank::updatePeakHold()
{
    // The longer of the two windows is kept so that getWindowMeasurement can look back over
    // either, and at least one sample when both are 0.
    const int length = std::max ({ 1, rmsWindow, shortTermWindow });

    auto update = [length] (LoudnessMeterRow& row)
    {
        row.hold[LOUDNESS_ALGORITHM_TRUE_PEAK].setHoldLength (length);
        row.hold[LOUDNESS_ALGORITHM_SAMPLE_PEAK].setHoldLength (length);
    };

    for (auto& row : rows)
        update (row);

    update (linked);
}

int LoudnessMeterBank::getChannelType (int channel) const noexcept
{
    if (channel < 0)
        return 0;

    // The explicit list takes precedence. A channel beyond its end is looked up in the channel
    // set, and 0 means that neither knows it.
    if (channelTypes != nullptr && channel < channelTypes->size())
        return static_cast<int> (channelTypes->getUnchecked (channel));

    if (channelSet.has_value() && channel < channelSet->size())
        return static_cast<int> (channelSet->getTypeOfChannel (channel));

    return 0;
}

bool LoudnessMeterBank::hasChannelType (int type) const noexcept
{
    if (type == 0)
        return false;

    const auto channelType = static_cast<juce::AudioChannelSet::ChannelType> (type);

    // When a list is present it alone decides, even if the channel set holds the type.
    if (channelTypes != nullptr)
        return channelTypes->contains (channelType);

    return channelSet.has_value() && channelSet->getChannelIndexForType (channelType) >= 0;
}

bool LoudnessMeterBank::hasChannelTypes (const int* types, int count) const noexcept
{
    // All the types must be present and a type of 0 fails the test, while an empty list passes.
    for (int i = 0; i < count; ++i)
        if (types[i] == 0 || ! hasChannelType (types[i]))
            return false;

    return true;
}

int LoudnessMeterBank::getChannelCode (const LoudnessR128State* state, int channel) noexcept
{
    // A missing state and a channel outside it both read as 0.
    if (state == nullptr || channel < 0 || static_cast<unsigned int> (channel) >= state->channels)
        return 0;

    return state->internal->channelMap[static_cast<std::size_t> (channel)];
}

void LoudnessMeterBank::setChannelCode (LoudnessR128State* state, int channel, int type, bool forceDualMono) const
{
    if (state == nullptr || channel < 0)
        return;

    // Dual mono wins over the type, and a type of 0 leaves the state's present code untouched.
    if (forceDualMono)
        r128SetChannel (state, static_cast<unsigned int> (channel), EBUR128_DUAL_MONO);
    else if (type != 0)
        r128SetChannel (state, static_cast<unsigned int> (channel), getR128ChannelType (type));
}

bool LoudnessMeterBank::isSurround110() const noexcept
{
    static constexpr int sidesAndRears[] = { 10, 11, 20, 21 };
    // Only the full set of two sides and two rears rules this out; a layout with 5, 6 and just the
    // sides 10 and 11 still counts.
    return hasChannelType (5) && hasChannelType (6) && ! hasChannelTypes (sidesAndRears, 4);
}

//==============================================================================
void LoudnessMeterBank::process (int channel, const float* samples, int count)
{
    // Callers stay within the prepared channels; anything else is ignored rather than read past the rows.
    if (count < 1 || channel < 0 || channel >= static_cast<int> (rows.size()))
        return;

    // New samples may change the range, so computeLoudnessRange has to form it again when next
    // asked.
    rangeDirty = true;

    // The states must exist before the block is fed, or its samples would be missing from them.
    // The spares are released right after, so a state that becomes necessary later is made without
    // one.
    if (makesStatesOnDemand)
    {
        if (! hasNeededStates())
            makeNeededStates();

        spareStates.clear();
    }

    // A null pointer stands for count samples of silence, which still pass through the detector
    // and move the windows on.
    const float* input = samples != nullptr ? samples : getFlushBuffer (count);
    const float* measured = applyDetector (channel, input, count);

    if (weightingChanged)
        applyWeighting();

    auto& row = rows[static_cast<std::size_t> (channel)];
    // A type that is not measured in this block reads minus infinity instead of an old value. The
    // linked row is not cleared here and keeps its last reading until the last channel arrives.
    row.value.fill (minusInfinity);

    if ((enabledTypes & perChannelTypes) != 0)
        measureRow (row, measured, count, channelPass);

    if ((enabledTypes & linkedTypes) != 0)
    {
        const auto numChannels = rows.size();
        float* block = getRowBuffer (count);
        const auto c = static_cast<std::size_t> (channel);

        // The channels are interleaved frame by frame: with two channels, sample 3 of channel 1
        // goes to index 7. A different count for one channel of the block would leave old samples
        // in its slots.
        for (std::size_t i = 0; i < static_cast<std::size_t> (count); ++i)
            block[i * numChannels + c] = measured[i];

        // Only now does the buffer hold the whole frame set, so the linked states are fed once per
        // block.
        if (c == numChannels - 1)
            measureRow (linked, block, count, linkedPass);
    }
}

void LoudnessMeterBank::processDouble (int channel, const double* samples, int count)
{
    // The null case goes on to process, which substitutes silence and ignores a count below 1.
    if (samples == nullptr || count < 1)
    {
        process (channel, nullptr, count);
        return;
    }

    conversionBuffer.resize (static_cast<std::size_t> (count));

    for (std::size_t i = 0; i < conversionBuffer.size(); ++i)
        conversionBuffer[i] = static_cast<float> (samples[i]);

    process (channel, conversionBuffer.data(), count);
}

LoudnessDetectorEQ::Rows LoudnessMeterBank::copyDetectorRows (LoudnessDetectorEQ& detector, int channel, const float* input, int count)
{
    // With nothing to process, the detector and its filter memory are left untouched.
    if (count <= 0)
        return { input, input };

    if (input == nullptr)
        return { nullptr, nullptr };

    return detector.processChannel (channel, input, count);
}

const float* LoudnessMeterBank::applyDetector (int channel, const float* input, int count)
{
    // The detector's own post-mix selection applies the bank's mix rule: dry below 0, filtered
    // at 1, the dry/filtered blend in between.
    constexpr int detectorPostMix = 1;
    const auto measured = detectorEQ.processChannelMonitored (channel, input, count, detectorPostMix).first;
    // When the detector hands back no row, the dry input is measured.
    return measured != nullptr ? measured : input;
}

void LoudnessMeterBank::applyWeighting() noexcept
{
    // Flat states are passed over, since they were set to unweighted when they were made.
    for (auto& row : rows)
        if (row.weighted != nullptr)
            r128SetWeighting (row.weighted.get(), weighting);

    if (linked.weighted != nullptr)
        r128SetWeighting (linked.weighted.get(), weighting);

    weightingChanged = false;
}

void LoudnessMeterBank::measureRow (LoudnessMeterRow& row, const float* block, int count, const PassBits& bits)
{
    // Feeding comes first because every reading below is meant to include this block.
    feedStates (row, block, count, bits);

    const int numChannels = bits.linked ? static_cast<int> (rows.size()) : 1;

    if (enabled (bits.momentary))
        measureWindow (row, LOUDNESS_ALGORITHM_MOMENTARY, count);

    if (enabled (bits.shortTerm))
        measureWindow (row, LOUDNESS_ALGORITHM_SHORT_TERM, count);

    // This has to come before the peaks: after a restart it clears their running maxima, and this
    // block's own peak must be pushed after that to count.
    if (enabled (bits.integrated))
        measureIntegrated (row, count, numChannels);

    if (enabled (bits.rms))
        measureRms (row, count, numChannels);

    if (enabled (bits.truePeak))
        measurePeak (row, LOUDNESS_ALGORITHM_TRUE_PEAK, count, bits.linked);

    if (enabled (bits.samplePeak))
        measurePeak (row, LOUDNESS_ALGORITHM_SAMPLE_PEAK, count, bits.linked);
}

void LoudnessMeterBank::feedStates (LoudnessMeterRow& row, const float* block, int count, const PassBits& bits)
{
    const auto frames = static_cast<std::size_t> (count);
    const bool integrated = enabled (bits.integrated);

    // The range needs the weighted history even when only the range is asked for.
    const bool feedWeighted = enabled (bits.weightedGroup)
                           || (rangeEnabled && (bits.linked || (enabledTypes & linkedTypes) == 0));

    if (feedWeighted && row.weighted != nullptr)
    {
        auto& state = *row.weighted;

        // The bit follows the enabled types for each block, so integration can stop and resume
        // while the state and its history stay in place.
        if (integrated)
            state.mode |= R128_MODE_INTEGRATED;
        else
            state.mode &= ~integratedOffBit;

        // The oversampler is the costliest step: run it only when a true peak is read.
        const int savedPeaks = state.mode & peakBits;

        // With only the sample peak wanted, a mode of 0x73 is fed as 0x53, and with neither peak
        // as 0x43.
        if (! enabled (bits.truePeak))
            state.mode &= enabled (bits.samplePeak) ? ~truePeakBit : ~peakBits;

        r128AddFramesUnscaled (&state, block, frames);
        // The peak bits return to what they were, because measurePeak tests them and the next
        // block starts from them again.
        state.mode = (state.mode & ~peakBits) | savedPeaks;
    }

    // The flat state takes part in integration only when the integrated level is read from it.
    const bool flatIntegrated = rangeSource == 1 && integrated;

    if ((enabled (bits.rms) || flatIntegrated) && row.flat != nullptr)
    {
        auto& state = *row.flat;

        if (flatIntegrated)
            state.mode |= R128_MODE_INTEGRATED;
        else
            state.mode &= ~integratedOffBit;

        r128AddFramesUnscaled (&state, block, frames);
    }
}

void LoudnessMeterBank::measureWindow (LoudnessMeterRow& row, int algorithm, int count)
{
    const auto a = static_cast<std::size_t> (algorithm);
    const bool shortTerm = algorithm == LOUDNESS_ALGORITHM_SHORT_TERM;
    const int window = shortTerm ? shortTermWindow : momentaryWindow;
    auto* state = row.weighted.get();

    // The edge test looks at the energy of this block alone and runs before the window is read,
    // since a restart sets the fill to 0 and makes this block the first of a new window. The 0.691
    // is the offset of the BS.1770 loudness formula.
    if (adaptiveEdges != 0)
    {
        double energy = 0.0;
        const bool ok = state != nullptr && historyEnergy (state, static_cast<std::size_t> (count), nullptr, energy);
        updateEdge (row, algorithm, static_cast<float> (ok ? decibelsOfEnergy (energy) - 0.691 : noLevel));
    }

    // The span counts this block already and tells the peak hold how far back the short-term
    // window reaches.
    if (shortTerm)
        setWindowSpan (row, algorithm, cappedFill (row.fill[a], count, window));

    float reading = minusInfinity;

    if (state != nullptr)
    {
        const auto n = static_cast<std::int64_t> (row.fill[a]) + count;
        double out = 0.0;

        // With a window of 19200 samples, a fill of 18944 and a block of 256 make it exactly full,
        // and the whole window is read. A failing status leaves minus infinity as the reading.
        if (n >= window)
        {
            const auto frames = static_cast<std::size_t> (window);
            const int result = shortTerm ? r128LoudnessShortTermStatus (state, &out, frames)
                                         : r128LoudnessWindowStatus (state, &out, frames);
            if (result == R128_SUCCESS)
                reading = static_cast<float> (out);
        }
        else
        {
            // A restart keeps the newest prepared-block-length samples in the sums, so they cover
            // exactly the samples since the restart only when it came with a block of that length;
            // otherwise the filling window is summed from the history.
            if (row.fill[a] == 0)
            {
                // This runs only on the first block after a restart, and the flag set below keeps
                // the same way of summing until the window is full.
                r128RestartWindowSums (state);
                row.sumsFromRestart[a] = static_cast<std::uint8_t> (static_cast<unsigned int> (count) == state->internal->sumBlockFrames);
            }

            const auto frames = static_cast<std::size_t> (n);
            double energy = 0.0;

            // Partial sums are used only when they match the samples since the restart, or when
            // the state keeps no prepared block length.
            if (row.sumsFromRestart[a] != 0 || state->internal->sumBlockFrames == 0)
            {
                const int result = shortTerm ? r128LoudnessPartialShortTerm (state, frames, &out)
                                             : r128LoudnessPartialMomentary (state, frames, &out);
                if (result == R128_SUCCESS)
                    reading = static_cast<float> (out);
            }
            else if (historyEnergy (state, frames, nullptr, energy))
            {
                reading = static_cast<float> (decibelsOfEnergy (energy) - 0.691);
            }
        }
    }

    row.value[a] = reading;
    accumulate (row, algorithm, reading);
    // The fill is advanced last, because the restart test above needs the count from before this
    // block.
    row.fill[a] = cappedFill (row.fill[a], count, shortTermWindow);
}

void LoudnessMeterBank::measureRms (LoudnessMeterRow& row, int count, int numChannels)
{
    constexpr auto a = static_cast<std::size_t> (LOUDNESS_ALGORITHM_RMS);
    auto* state = row.flat.get();
    // Two linked channels with an energy of 0.5 each sum to 1.0, or 0 dB; less 3.01 dB that is the
    // -3.01 dB each shows alone.
    const double correction = channelCorrection (numChannels);

    if (adaptiveEdges != 0)
    {
        double energy = 0.0;
        const bool ok = state != nullptr && historyEnergy (state, static_cast<std::size_t> (count), nullptr, energy);
        updateEdge (row, LOUDNESS_ALGORITHM_RMS, static_cast<float> (ok ? decibelsOfEnergy (energy) - correction : noLevel));
    }

    // Until the window is full, m counts only the samples since the last restart, including this
    // block.
    const int m = cappedFill (row.fill[a], count, rmsWindow);
    setWindowSpan (row, LOUDNESS_ALGORITHM_RMS, m);

    float reading = minusInfinity;

    if (state != nullptr)
    {
        if (row.fill[a] == 0)
            r128RestartWindowSums (state);

        // A full window comes from the flat state's running sum (nothing else reads it), resized
        // to the RMS window when needed; a window still filling is summed from the history.
        auto* sums = m == rmsWindow ? state->internal->momentarySums.get() : nullptr;
        const auto frames = static_cast<std::size_t> (std::max (0, m));
        double energy = 0.0;

        // An RMS window of 0 or one longer than the history leaves minus infinity.
        if (m > 0 && fitsHistory (state, frames))
        {
            // The sum is resized only on a difference, because setLength adds up the whole window
            // again.
            if (sums != nullptr && sums->length != frames)
                sums->setLength (frames);

            // Zero energy is excluded, so silence keeps the reading at minus infinity.
            if (historyEnergy (state, frames, sums, energy) && energy > 0.0)
                reading = static_cast<float> (10.0 * std::log10 (energy) - correction);
        }
    }

    row.value[a] = reading;
    accumulate (row, LOUDNESS_ALGORITHM_RMS, reading);
    row.fill[a] = cappedFill (row.fill[a], count, shortTermWindow);
}

void LoudnessMeterBank::measureIntegrated (LoudnessMeterRow& row, int count, int numChannels)
{
    constexpr auto a = static_cast<std::size_t> (LOUDNESS_ALGORITHM_INTEGRATED);
    // The range source decides which state this is, and the edge level below is converted to the
    // same scale as the reading.
    auto* state = getStateFor (row, LOUDNESS_ALGORITHM_INTEGRATED);

    if (adaptiveEdges != 0)
    {
        double energy = 0.0;
        const bool ok = state != nullptr && historyEnergy (state, static_cast<std::size_t> (count), nullptr, energy);
        const double loudness = ok ? decibelsOfEnergy (energy) - 0.691 : noLevel;
        updateEdge (row, LOUDNESS_ALGORITHM_INTEGRATED, static_cast<float> (getLevel (LOUDNESS_ALGORITHM_INTEGRATED, loudness, numChannels)));
    }

    // A fill of 0 marks a restart. The running peak maxima then begin again with the integrated
    // measurement, unless this block alone already fills the short-term window.
    if (static_cast<std::int64_t> (row.fill[a]) + count < shortTermWindow && row.fill[a] == 0)
    {
        resetPeakMaxima (row);

        if (state != nullptr)
            r128RestartWindowSums (state);
    }

    const float reading = readIntegrated (row, state, numChannels);
    row.value[a] = reading;
    accumulate (row, LOUDNESS_ALGORITHM_INTEGRATED, reading);
    row.fill[a] = cappedFill (row.fill[a], count, shortTermWindow);
}

void LoudnessMeterBank::measurePeak (LoudnessMeterRow& row, int algorithm, int count, bool linkedRow)
{
    const auto a = static_cast<std::size_t> (algorithm);
    auto* state = row.weighted.get();
    double peak = 0.0;
    bool ok = false;

    // A per-channel row of a channel the layout leaves out (the LFE) has no peak either.
    const bool unused = ! linkedRow && state != nullptr && state->internal != nullptr
                        && ! state->internal->channelMap.empty() && state->internal->channelMap.front() == R128_CHANNEL_UNUSED;

    if (state != nullptr && state->channels > 0 && ! unused)
    {
        if (algorithm == LOUDNESS_ALGORITHM_TRUE_PEAK)
        {
            // A linked row takes the highest peak of its channels, while a channel row holds a
            // one-channel state and reads its channel 0.
            if ((state->mode & R128_MODE_TRUE_PEAK) == R128_MODE_TRUE_PEAK)
                ok = (linkedRow ? r128LastTruePeakMax (state, &peak) : r128LastTruePeak (state, 0, &peak)) == R128_SUCCESS;
        }
        else if ((state->mode & R128_MODE_SAMPLE_PEAK) == R128_MODE_SAMPLE_PEAK)
        {
            ok = (linkedRow ? r128LastSamplePeakMax (state, &peak) : r128LastSamplePeak (state, 0, &peak)) == R128_SUCCESS;
        }
    }

    // A missing or failing peak becomes minus infinity and is still pushed into the hold, so the
    // hold receives every block. Only accumulate passes over it.
    const auto reading = static_cast<float> (ok ? toLevel (peak) : noLevel);
    row.value[a] = reading;
    LoudnessPeakHold::pushAlgorithm (row, algorithm, count, reading);
    accumulate (row, algorithm, reading);
}

void LoudnessMeterBank::updateEdge (LoudnessMeterRow& row, int algorithm, float level) noexcept
{
    const auto a = static_cast<std::size_t> (algorithm);
    auto& edgeState = row.edgeState[a];
    bool restart = false;

    if (adaptiveMode == 0)
    {
        // In this mode every block without a finite level restarts the window, and so does the
        // first finite one after it. The measurement therefore begins where the sound does.
        if (! std::isfinite (level))
        {
            restart = true;
            edgeState = adaptiveEdges;
        }
        else if (edgeState != 0)
        {
            restart = true;
            edgeState = 0;
        }
    }
    else if (adaptiveMode == 1)
    {
        // Here a restart comes only when the threshold is crossed. With a threshold of -50, the
        // levels -40, -60, -65 and -45 restart the window at -60 and at -45.
        if (level < adaptiveThreshold)
        {
            if (edgeState == 0)
            {
                restart = true;
                edgeState = adaptiveEdges;
            }
        }
        else if (level >= adaptiveThreshold && edgeState != 0)
        {
            restart = true;
            edgeState = 0;
        }
    }

    // The level is kept even without a restart, because getLinkedLevel returns it.
    row.edgeLevel[a] = level;

    if (restart)
        row.fill[a] = 0;
}

//==============================================================================
bool LoudnessMeterBank::usesFlatState (int algorithm) const noexcept
{
    // RMS has no weighted form here, so it reads the flat state whatever the range source is.
    return algorithm == LOUDNESS_ALGORITHM_RMS || (algorithm == LOUDNESS_ALGORITHM_INTEGRATED && rangeSource == 1);
}

LoudnessR128State* LoudnessMeterBank::getStateFor (LoudnessMeterRow& row, int algorithm) const noexcept
{
    return usesFlatState (algorithm) ? row.flat.get() : row.weighted.get();
}

float LoudnessMeterBank::readIntegrated (LoudnessMeterRow& row, LoudnessR128State* state, int numChannels)
{
    if (state == nullptr)
        return minusInfinity;

    auto& cache = row.integrated;
    // The revision changes with new gating blocks; until then the stored value is returned. The
    // state pointer is compared too, so a value from another state is not reused.
    const auto revision = static_cast<std::uint64_t> (r128GetBlockRevision (state));

    // The gated mean walks the whole histogram: form it again only after a new gating block.
    if (cache.valid && cache.state == state && cache.blocks == revision)
        return cache.value;

    double loudness = 0.0;
    double reading = noLevel;

    if (r128LoudnessGlobal (state, &loudness) == R128_SUCCESS && std::isfinite (loudness))
    {
        if (rangeSource == 0)
            reading = loudness;
        else if (rangeSource == 1)
            reading = toFlatLevel (loudness, numChannels);
    }

    // A failed or infinite result is stored as well, so the histogram is not walked again for it
    // before the next gating block.
    cache.state = state;
    cache.blocks = revision;
    cache.value = static_cast<float> (reading);
    cache.valid = true;
    return cache.value;
}

void LoudnessMeterBank::resetIntegratedCaches() noexcept
{
    for (auto& row : rows)
        row.resetIntegratedCache();

    linked.resetIntegratedCache();
}

void LoudnessMeterBank::resetPeakMaxima (LoudnessMeterRow& row) noexcept
{
    row.hold[LOUDNESS_ALGORITHM_TRUE_PEAK].resetRunningMaximum();
    row.hold[LOUDNESS_ALGORITHM_SAMPLE_PEAK].resetRunningMaximum();
}

void LoudnessMeterBank::setWindowSpan (LoudnessMeterRow& row, int algorithm, int n) noexcept
{
    // The minimum of 1 keeps a recorded span apart from 0, which getWindowSpan takes as not yet
    // recorded.
    row.span[static_cast<std::size_t> (algorithm)] = std::max (1, n);
}

int LoudnessMeterBank::getWindowSpan (const LoudnessMeterRow& row, int algorithm) const noexcept
{
    const auto span = row.span[static_cast<std::size_t> (algorithm)];

    // A recorded span may be shorter than the window while it fills. Without one, the configured
    // window is used, and a peak algorithm gets a span of 1.
    if (span > 0)
        return span;

    switch (algorithm)
    {
        case LOUDNESS_ALGORITHM_MOMENTARY:   return std::max (1, momentaryWindow);
        case LOUDNESS_ALGORITHM_SHORT_TERM:
        case LOUDNESS_ALGORITHM_INTEGRATED:  return std::max (1, shortTermWindow);
        case LOUDNESS_ALGORITHM_RMS:         return std::max (1, rmsWindow);
        default:                             return 1;
    }
}

const float* LoudnessMeterBank::getFlushBuffer (int n)
{
    if (n <= 0)
        return nullptr;

    // The buffer only grows and is handed out as const, so it keeps the zeros it was filled with.
    if (flushBuffer.size() < static_cast<std::size_t> (n))
        flushBuffer.resize (static_cast<std::size_t> (n), 0.0f);

    return flushBuffer.data();
}

float* LoudnessMeterBank::getRowBuffer (int n)
{
    if (n <= 0 || rows.empty())
        return nullptr;

    const auto needed = static_cast<std::size_t> (n) * rows.size();

    // Channels of the same block already written stay in place when the buffer grows.
    if (interleaveBuffer.size() < needed)
        interleaveBuffer.resize (needed, 0.0f);

    return interleaveBuffer.data();
}

//==============================================================================
const LoudnessMeterRow& LoudnessMeterBank::rowFor (int channel, LoudnessWindowType type) const
{
    // The channel is ignored for a linked type, since all channels share that row.
    return LoudnessParams::isChannelLinked (type) ? linked : getRow (channel);
}

float LoudnessMeterBank::getMeasurement (int channel, LoudnessWindowType type, bool average) const
{
    const auto& row = rowFor (channel, type);
    const auto a = static_cast<std::size_t> (LoudnessParams::getBaseLoudnessType (type));

    // For a peak type the average flag selects the highest reading so far, because a mean of peaks
    // would hide the loudest one.
    if (LoudnessParams::isPeakLoudnessType (type))
        return average ? row.maximum[a] : row.value[a];

    if (! average)
        return row.value[a];

    // This is the plain mean of the block readings in dB, not of their energies: -20 and -24 give
    // -22. With no finite reading yet it is minus infinity.
    return row.count[a] == 0.0 ? minusInfinity : static_cast<float> (row.sum[a] / row.count[a]);
}

float LoudnessMeterBank::getWindowMeasurement (int channel, LoudnessWindowType type, int selector) const
{
    const auto& row = rowFor (channel, type);
    const auto& hold = row.hold[static_cast<std::size_t> (LoudnessParams::getBaseLoudnessType (type))];

    switch (selector)
    {
        case 0:  return hold.getLast();
        // The look-back is the span the short-term or RMS measurement last recorded, so after a
        // restart the peak covers the same samples as that level.
        case 1:  return hold.getMaximumWithin (getWindowSpan (row, LOUDNESS_ALGORITHM_SHORT_TERM));
        case 2:  return hold.getMaximumWithin (getWindowSpan (row, LOUDNESS_ALGORITHM_RMS));
        case 3:  return hold.getRunningMaximum();
        default: return minusInfinity;
    }
}

float LoudnessMeterBank::getLinkedLevel (int channel, LoudnessWindowType type) const
{
    // This is the level of the latest block as updateEdge received it, for a channel row as well
    // as the linked one. It moves on only while adaptive edges are in use.
    return rowFor (channel, type).edgeLevel[static_cast<std::size_t> (LoudnessParams::getBaseLoudnessType (type))];
}

float LoudnessMeterBank::getCount (int channel, LoudnessWindowType type) const
{
    // The count covers finite readings only, so it may be lower than the number of blocks.
    return static_cast<float> (rowFor (channel, type).count[static_cast<std::size_t> (LoudnessParams::getBaseLoudnessType (type))]);
}

void LoudnessMeterBank::computeLoudnessRange()
{
    // The range is formed on request, and repeated requests between two blocks reuse the stored
    // value.
    if (! rangeDirty)
        return;

    if (! rows.empty() && rangeEnabled)
    {
        auto rangeOf = [this] (LoudnessMeterRow& row)
        {
            auto* state = rangeSource == 1 ? row.flat.get() : row.weighted.get();
            double range = 0.0;

            if (state != nullptr && r128LoudnessRange (state, &range) == R128_SUCCESS && std::isfinite (range))
                return range;

            return noLevel;
        };

        // Linked types take precedence, in step with the choice of states in getNeededStates.
        if ((enabledTypes & linkedTypes) != 0)
        {
            loudnessRange = static_cast<float> (rangeOf (linked));
        }
        else if ((enabledTypes & perChannelTypes) != 0)
        {
            double sum = 0.0;

            for (auto& row : rows)
            {
                const double range = rangeOf (row);

                // Channels without a finite range are left out of the mean: 6, 8 and minus
                // infinity give 7. The count member serves as a counter during the loop and goes
                // back to 0 below.
                if (std::isfinite (range))
                {
                    sum += range;
                    loudnessRangeCount += 1.0f;
                }
            }

            loudnessRange = loudnessRangeCount > 0.0f ? static_cast<float> (sum / loudnessRangeCount) : minusInfinity;
            loudnessRangeCount = 0.0f;
        }
    }

    rangeDirty = false;
}

//==============================================================================
std::uint32_t LoudnessMeterBank::maskOf (int type) noexcept
{
    if (type == LOUDNESS_TYPE_ALL)
        return allTypesMask;

    // A type outside 0 to 31 gives an empty mask, so enabling it changes nothing.
    return type >= 0 && type < 32 ? bit (type) : 0u;
}

int LoudnessMeterBank::toWindow (double ms, double rate) noexcept
{
    const double samples = ms / 1000.0 * rate;

    // Written as a negation so that a NaN also ends as 0, along with a zero or negative time or
    // rate.
    if (! (samples > 0.0))
        return 0;

    // The fraction is cut off: 10.5 ms at 44100 Hz is 463.05 samples and gives 463. The cap avoids
    // a conversion that would overflow an int.
    return samples >= static_cast<double> (INT_MAX) ? INT_MAX : static_cast<int> (samples);
}

double LoudnessMeterBank::toLevel (double x) noexcept
{
    // Peaks are amplitudes, hence the factor 20: a peak of 0.5 reads -6.02 dB.
    return std::isfinite (x) && x > 0.0 ? 20.0 * std::log10 (x) : noLevel;
}

double LoudnessMeterBank::toFlatLevel (double x, int numChannels) noexcept
{
    // Adding 0.691 undoes the loudness offset, and the correction turns the channel sum into a
    // mean. A loudness of -20 over two channels becomes -22.32.
    return std::isfinite (x) ? x + 0.691 - channelCorrection (numChannels) : noLevel;
}

double LoudnessMeterBank::getLevel (int algorithm, double x, int numChannels) const noexcept
{
    if (! std::isfinite (x))
        return noLevel;

    if (algorithm == LOUDNESS_ALGORITHM_RMS)
        return toFlatLevel (x, numChannels);

    if (algorithm == LOUDNESS_ALGORITHM_INTEGRATED)
    {
        // These are the same conversions as in readIntegrated, so an adaptive threshold is
        // compared with a level on the scale of the integrated reading.
        if (rangeSource == 1)
            return toFlatLevel (x, numChannels);

        return rangeSource == 0 ? x : noLevel;
    }

    return x;
}

void LoudnessMeterBank::accumulate (LoudnessMeterRow& row, int algorithm, float reading) noexcept
{
    // Silent or failed blocks are skipped, as one minus infinity would spoil the sum for good.
    if (! std::isfinite (reading))
        return;

    const auto a = static_cast<std::size_t> (algorithm);
    // A sum or maximum that is not finite is treated as not started, and the first finite reading
    // replaces it.
    row.sum[a] = std::isfinite (row.sum[a]) ? row.sum[a] + static_cast<double> (reading) : static_cast<double> (reading);
    row.maximum[a] = std::isfinite (row.maximum[a]) ? std::max (row.maximum[a], reading) : reading;
    row.count[a] += 1.0;
}
