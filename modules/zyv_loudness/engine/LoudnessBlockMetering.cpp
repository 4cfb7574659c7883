/*
 * Turns a block of samples into loudness levels, derives from them the levels and gains the gain
 * stage works with, and files the results in the display history and the loaded file's timeline.
 * For a block the order is meterBlock, analyseLookahead, the gain stage, then handOffBlock.
 * meterBlock writes levels into the block ring at the write index; analyseLookahead reads the ring
 * from the read index and fills the single-block stage timeline; handOffBlock completes the stage
 * cells, stores them and moves the read index on. The stage timeline and the channel states carry
 * values from one step to the next, so a step run out of order would work on another block's
 * numbers.
 */
#include "zyv_loudness/engine/Loudness.h"

#include "zyv_loudness/dynamics/LoudnessTransferCurve.h"
#include "zyv_loudness/engine/LoudnessSteering.h"
#include "zyv_loudness/measurement/meters/LoudnessMeterBankSettings.h"
#include "zyv_loudness/measurement/store/LoudnessTimelineUpdates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

// Block metering, the look-ahead analysis and the hand-off of a block's results to the
// measurement store. Runs under the engine, analysis and history mutexes.

/** The channel gain state as the timeline updates see a gain row. */
template <>
struct LoudnessGainRowAccess<LoudnessChannelGainState>
{
    static bool& pending (LoudnessChannelGainState& row) noexcept { return row.jumpPending; }
    // A jump sets the curve's gain; the stage adds the rest on top of it.
    static void setGain (LoudnessChannelGainState& row, float gain) noexcept
    {
        row.gainDb = gain;
        // Both fields take the jump's gain, so a hold that follows reads the jumped value through
        // gain() and not the curve gain from before the jump.
        row.curveGainDb = gain;
    }

    // What "Low-Level Hold" holds: the curve's own part of the last target. Compensation and the
    // limiter's make-up come on top of it in full; held from the gain the ramp has reached, a
    // ramp still on its way would be frozen where it stood.
    static float gain (const LoudnessChannelGainState& row) noexcept { return row.curveGainDb; }
    // Indexed by loudness type; storeBlockMeasurements reads the same field back when it passes a
    // block's source level to the display history.
    static auto& sideLevel (LoudnessChannelGainState& row) noexcept { return row.sourceLevelDb; }
};

namespace
{
// Stands for "no level" throughout. Arithmetic on a cell is guarded with isfinite where such a
// level must not turn into a number.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

/** Advances a row's expected front position by one pass; true when the front does not continue it. */
template <typename Row>
bool advancePosition (Row& row, int passLength) noexcept
{
    // With no run left there is nothing to compare, so the expected position stays as it is and
    // the next run is still checked against it.
    if (row.consumedRuns >= row.runs.size())
        return false;

    const auto& run = row.runs[static_cast<std::size_t> (row.consumedRuns)];
    // A run shorter than the pass counts as a break as well, because the pass would read on into a
    // run that may start elsewhere. With position 1024 and a pass of 512, a run at 1024 of length
    // 512 continues and the next expected start is 1536; a run at 4096 would then be a break and
    // set 4608.
    const bool discontinuous = row.position != run.start || run.length < passLength;
    // A start of -1 means the run has no position. It is kept as -1, not advanced, so that a
    // following run without a position counts as its continuation.
    row.position = run.start == -1 ? -1 : run.start + passLength;
    return discontinuous;
}

// Two overloads let the templated meterBlock pick the bank's float or double entry point from the
// sample type.
inline void measure (LoudnessMeterBank& bank, int channel, const float* block, int n) { bank.process (channel, block, n); }
inline void measure (LoudnessMeterBank& bank, int channel, const double* block, int n) { bank.processDouble (channel, block, n); }

/** Channels of a type: one for a linked type, the analysis channel count otherwise. */
int channelsOfType (int type, int analysisChannels) noexcept
{
    // A linked type keeps its one level in channel 0, so loops bounded by this count never touch
    // other channels for it.
    return LoudnessParams::isChannelLinked (type) ? 1 : analysisChannels;
}

float measurementOf (const LoudnessMeterBank* bank, int channel, int type)
{
    // A bank that does not exist or has too few channels reads as "no level", which lets callers
    // loop over the analysis channels without checking the bank first.
    if (bank == nullptr || channel >= bank->getNumChannels())
        return minusInfinity;

    return bank->getMeasurement (channel, static_cast<LoudnessWindowType> (type));
}

bool hasType (const LoudnessMeterBank* bank, int type) noexcept
{
    return bank != nullptr && bank->hasLoudnessType (static_cast<LoudnessWindowType> (type));
}
/** The timeline block of the rows' front, or -1 for a block without a position (never block 0). */
template <typename Rows>
int frontBlockIndex (const Rows& input, const LoudnessParams& params) noexcept
{
    if (input.getNumRows() <= 0)
        return -1;

    // Row 0 speaks for all channels: the block index is taken from its front run alone.
    const auto& front = input.getRow (0);

    if (front.consumedRuns >= front.runs.size())
        return -1;

    const auto start = front.runs[static_cast<std::size_t> (front.consumedRuns)].start;
    // The block size is a conversion: read only for a run with a position.
    return start != -1 ? Loudness::getBlockIndex (start, params.getBlockSizeSamples()) : -1;
}

/** The look-ahead level of a type's channel and its source level (the same level without a sidechain). */
std::pair<float, float> lookaheadLevels (LoudnessLookaheadWindow& window, LoudnessBlockProcessor& block, const LoudnessBlockCall& call,
                                         int type, int channel, int lookahead, int lookaheadMode)
{
    // A type the sidechain bank does not measure gets no level at all, and the look-ahead window
    // is not evaluated for it.
    if (! hasType (block.sidechainBank.get(), type))
        return { minusInfinity, minusInfinity };

    // The window starts at the read index, the block about to receive its gain, and is told how
    // many blocks have been through the gain stage. handOffBlock changes both values together,
    // after the block is finished.
    const auto level = window.evaluate (block.blockTimeline, block.readRingIndex, block.gainBlockCount.load(),
                                        call.ringSize, type, channel, lookahead, lookaheadMode, false).first;
    // The second evaluation differs in its last argument alone. Without a sidechain the detector
    // already hears the programme itself, so the first result is reused.
    const auto sourceLevel = call.sidechain ? window.evaluate (block.blockTimeline, block.readRingIndex,
                                                               block.gainBlockCount.load(), call.ringSize,
                                                               type, channel, lookahead, lookaheadMode, true).first
                                            : level;
    return { level, sourceLevel };
}

/** A block's cell into the display history: levels, or gains on a delta raster. */
void addDisplayMeasurements (LoudnessMeasurements& measurements, const LoudnessBlockCall& call, LoudnessTimelineCellRef cell, int type, int c,
                             float sourceLevel, bool enabled, bool live)
{
    const auto flag = call.playingOffline;

    // Source and target are recorded before the enabled test, so a type that is not measured still
    // gets these two entries, while its output and normal entries are left out.
    if (! call.deltaRaster && live)
    {
        measurements.addFromProcess (c, type, MEASUREMENT_TYPE_SOURCE, flag, cell[MEASUREMENT_TYPE_SOURCE], sourceLevel);
        measurements.addFromProcess (c, type, MEASUREMENT_TYPE_TARGET, flag, cell[MEASUREMENT_TYPE_TARGET], minusInfinity);
    }

    if (! enabled)
        return;

    if (call.deltaRaster)
    {
        // Both gains are relative to the source. Source -20, target -16 and output -17 give a
        // wanted gain of 4 dB and a reached gain of 3 dB. This branch does not depend on live, so
        // a delta raster also receives gains during a file analysis.
        measurements.addGainFromProcess (c, type, flag, cell[MEASUREMENT_TYPE_TARGET] - cell[MEASUREMENT_TYPE_SOURCE],
                                         cell[MEASUREMENT_TYPE_OUTPUT] - cell[MEASUREMENT_TYPE_SOURCE]);
    }
    else if (live)
    {
        measurements.addFromProcess (c, type, MEASUREMENT_TYPE_OUTPUT, flag, cell[MEASUREMENT_TYPE_OUTPUT], minusInfinity);
        // The output level is filed under the normal series too; the cell's own normal value is
        // not used here.
        measurements.addFromProcess (c, type, MEASUREMENT_TYPE_NORMAL, flag, cell[MEASUREMENT_TYPE_OUTPUT], minusInfinity);
    }
}

/** A block's cell into the loaded file's timeline, by where the block's measurements come from.
    A playing file's levels are written only where that neither makes nor copies a column. */
void updateFileTimelineUnchecked (LoudnessHistograms& levelSet, LoudnessTimeline& fileTimeline, LoudnessTimelineCellRef cell, int blockIndex, int type, int c,
                         LoudnessMeasurementSourceMode sourceMode, bool enabled)
{
    using Updates = LoudnessTimelineUpdates;
    constexpr bool inPlace = true;

    if (sourceMode == MEASUREMENT_SOURCE_FILE_OPTIMISED)
    {
        // Playback does not extend the file's timeline: blocks past its end are dropped, as are
        // types that are not measured.
        if (! enabled || blockIndex >= fileTimeline.getBlockCount())
            return;

        const auto fileCell = fileTimeline.getSlot (blockIndex, type, c);

        if (fileCell == nullptr)
            return;

        // The values are ordered source, normal, target, output. The first two come from the
        // file's own cell, so playing an optimised file refreshes target and output and keeps the
        // levels its analysis measured.
        const float values[4] { fileCell[0], fileCell[1], cell[MEASUREMENT_TYPE_TARGET], cell[MEASUREMENT_TYPE_OUTPUT] };
        Updates::updateTimelineCell (levelSet, fileTimeline, blockIndex, type, c, values, MEASUREMENT_TYPE_TARGET, false, inPlace);
        Updates::updateTimelineCell (levelSet, fileTimeline, blockIndex, type, c, values, MEASUREMENT_TYPE_OUTPUT, false, inPlace);
    }
    else if (sourceMode == MEASUREMENT_SOURCE_SELF_TEST)
    {
        const auto fileCell = fileTimeline.getSlot (blockIndex, type, c);

        if (fileCell == nullptr)
            return;

        // The self test replaces the source level as well and keeps the file's second value. It
        // does not ask for in-place writing, so it may need memory for a column.
        const float values[4] { cell[MEASUREMENT_TYPE_SOURCE], fileCell[1], cell[MEASUREMENT_TYPE_TARGET], cell[MEASUREMENT_TYPE_OUTPUT] };
        Updates::updateTimelineCellAllSeries (levelSet, fileTimeline, blockIndex, type, c, values);
    }
    else if (sourceMode == MEASUREMENT_SOURCE_FILE_ANALYSIS)
    {
        // An analysis pass writes the fresh source level and puts "no level" in target and output,
        // so that results belonging to an earlier source level do not stay beside the new one.
        const float values[4] { cell[MEASUREMENT_TYPE_SOURCE], minusInfinity, minusInfinity, minusInfinity };
        Updates::updateTimelineCell (levelSet, fileTimeline, blockIndex, type, c, values, MEASUREMENT_TYPE_SOURCE, true, inPlace);
        Updates::updateTimelineCell (levelSet, fileTimeline, blockIndex, type, c, values, MEASUREMENT_TYPE_TARGET, false, inPlace);
        Updates::updateTimelineCell (levelSet, fileTimeline, blockIndex, type, c, values, MEASUREMENT_TYPE_OUTPUT, false, inPlace);
    }
}
/** updateFileTimelineUnchecked; a level the timeline finds no memory for is left out, and the block goes on. */
void updateFileTimeline (LoudnessHistograms& levelSet, LoudnessTimeline& fileTimeline, LoudnessTimelineCellRef cell, int blockIndex, int type, int c,
                         LoudnessMeasurementSourceMode sourceMode, bool enabled) noexcept
{
    // The function is noexcept, so an allocation failure that got out of it would end the process.
    // It is caught per cell, and the remaining types and channels are still written.
    try
    {
        updateFileTimelineUnchecked (levelSet, fileTimeline, cell, blockIndex, type, c, sourceMode, enabled);
    }
    catch (const std::bad_alloc&)
    {
    }
}
} // namespace

//==============================================================================
int Loudness::getBlockIndex (std::int64_t position, int blockSize) noexcept
{
    // In double, as the file timeline counts: half a block rounds away from zero.
    if (blockSize <= 0)
        return 0;

    // With a block size of 512, position 700 is 1.37 blocks and gives 1, position 768 is 1.5 and
    // gives 2, and -768 gives -2. An index therefore names the nearest block boundary, not the
    // block that contains the position.
    return static_cast<int> (std::llround (static_cast<double> (position) / static_cast<double> (blockSize)));
}

void Loudness::configureMeterBanks (LoudnessBlockProcessor& block, const LoudnessDetectorEQ::Settings& detectorSettings)
{
    // The parameters are read once and the detector part is replaced by the caller's settings. All
    // existing banks then get the same configuration, which keeps sidechain, source and output
    // levels comparable.
    auto settings = readMeterBankSettings (*this);
    settings.detector = detectorSettings;

    for (auto* bank : { block.sidechainBank.get(), block.sourceBank.get(), block.outputBank.get() })
        if (bank != nullptr)
            LoudnessMeterBank::configure (settings, *bank, 1.0f);
}

template <typename Sample>
void Loudness::meterBlock (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, LoudnessBlockCall& call, int passLength)
{
    const auto numIn = call.numInputs;
    const auto length = call.blockLength;

    for (int c = 0; c < numIn; ++c)
    {
        // advancePosition has to stand first in the condition. Behind the flushed test it would be
        // skipped after the first break, the other rows would keep old expected positions, and the
        // next block would report breaks that are not there. The flag limits the flush to one per
        // call, however many channels or blocks jump.
        if (advancePosition (rows.sidechain.getRow (c), passLength) && ! call.flushed)
        {
            history.getUnlocked().measurements.flushFromProcess();
            call.flushed = true;
        }
    }

    for (int c = 0; c < numIn; ++c)
    {
        const auto* side = rows.sidechain.getReadPointer (c, passLength);

        // The input rows are read at an offset and not consumed, because the gain stage still
        // needs these samples; handOffBlock consumes them later.
        if (call.sidechain && block.sourceBank != nullptr)
            measure (*block.sourceBank, c, rows.input.getReadPointer (c, passLength, block.sourceOffset), length);

        if (block.sidechainBank != nullptr)
            measure (*block.sidechainBank, c, side, length);

        // Consumed after measuring, since the pointer taken above refers to the front of this row.
        rows.sidechain.consume (c, length);
    }

    // Sidechain rows lose a block on each pass while the input rows hold theirs back for the
    // delay, so the offset walks forward to the next unmeasured input block. With a delay of 2048
    // and blocks of 512 it goes 0, 512, 1024, 1536 and stays there: once input is consumed at the
    // same rate, a fixed offset meets the next block. A delay shorter than a block keeps it at 0.
    block.sourceOffset = std::min (block.sourceOffset + length, std::max (0, block.delaySamples.load() - length));

    const auto analysisChannels = analysisState.getUnlocked().stageTimeline.getChannelCount();

    for (const auto type : loudnessAnalysisOrder)
    {
        for (int c = 0; c < channelsOfType (type, analysisChannels); ++c)
        {
            if (const auto cell = block.blockTimeline.getSlot (block.writeRingIndex, type, c))
            {
                // The source series holds the level that drives the gain, which comes from the
                // sidechain bank. With an external sidechain the programme's own level goes into
                // the normal series, and recordGainStageTargets picks between the two by the same
                // flag.
                cell.set (MEASUREMENT_TYPE_SOURCE, measurementOf (block.sidechainBank.get(), c, type));

                if (call.sidechain)
                    cell.set (MEASUREMENT_TYPE_NORMAL, measurementOf (block.sourceBank.get(), c, type));
            }
        }
    }
}

template <typename Sample>
int Loudness::analyseLookahead (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call)
{
    bool inputDiscontinuity = false;

    for (int c = 0; c < call.numInputs; ++c)
        inputDiscontinuity = advancePosition (rows.input.getRow (c), call.blockLength) || inputDiscontinuity;

    // Advancing the expected position does not consume the run, so the index still belongs to the
    // block that is about to get its gain.
    const auto blockIndex = frontBlockIndex (rows.input, *this);

    // At the end of the input the stage cells and channel states keep what the last analysed block
    // left. The block index is returned all the same, so the block can still be stored.
    if (! endOfInput.load())
        updateStageLevels (block, call, blockIndex, inputDiscontinuity);

    return blockIndex;
}

void Loudness::updateStageLevels (LoudnessBlockProcessor& block, const LoudnessBlockCall& call, int blockIndex, bool inputDiscontinuity)
{
    auto& stage = analysisState.getUnlocked().stageTimeline;
    const auto analysisChannels = stage.getChannelCount();
    const auto lookahead = getLookaheadInBlocks().first;
    const auto lookaheadMode = getInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2);
    const auto allowJump = jumpOnDiscontinuity();
    auto& states = block.channelStates;
    const auto gainRange = getCurveGainRange (getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE), getFloat (PLUGIN_PARAM_FLOAT_MAX_RANGE_NEGATIVE),
                                              getFloat (PLUGIN_PARAM_FLOAT_MAX_RANGE_POSITIVE));

    // An optimised file that plays is steered block by block: from its measured source range
    // toward each block's place in the distribution range.
    auto& fileTimeline = analysisState.getUnlocked().analysisTimeline;
    // The bounds test keeps out both a block without a position (-1) and one past the end of the
    // file; such blocks use the ordinary curve.
    const auto steerFile = blockIndex >= 0 && blockIndex < fileTimeline.getBlockCount()
                           && getMeasurementSourceMode (blockIndex) == MEASUREMENT_SOURCE_FILE_OPTIMISED
                           && getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE) == LOUDNESS_DYNAMICS_SOURCE_TARGET;

    for (const auto type : loudnessAnalysisOrder)
    {
        const auto channels = channelsOfType (type, analysisChannels);

        for (int c = 0; c < channels; ++c)
        {
            // Reset per channel, so one channel's ranges cannot steer the next. Empty ranges
            // select the ordinary curve, and the NaN target tells the range curve that this block
            // has no place of its own, as when the file has no cell for it.
            std::optional<LoudnessCurveRanges> ranges;
            auto blockTarget = std::numeric_limits<float>::quiet_NaN();

            if (steerFile && c < fileTimeline.getChannelCount (type))
            {
                ranges = getOptimizationRanges (*this, type, c);

                if (const auto fileCell = fileTimeline.getSlot (blockIndex, type, c); fileCell != nullptr && ranges.has_value())
                {
                    blockTarget = getDistributionTarget (*this, type, c, fileCell[MEASUREMENT_TYPE_SOURCE], fileCell[MEASUREMENT_TYPE_NORMAL]);
                    // recordGainStageTargets later takes the stage's target from this same file
                    // cell, so the distribution target has to be written before the gain stage
                    // runs.
                    writeDistributionTarget (history.getUnlocked().levelSet, fileCell, type, c, blockTarget);
                }
            }

            // Gives both curves one signature, so the timeline update runs the same way for
            // steered and ordinary blocks.
            const auto curve = [this, &ranges, blockTarget] (float* levelOut, float level, float sourceLevel, float referenceGain)
            {
                if (ranges.has_value())
                    return compressLoudnessInRanges (*this, *ranges, blockTarget, level, sourceLevel, levelOut, referenceGain);

                return compressLoudness (level, sourceLevel, levelOut, referenceGain);
            };

            const auto [level, sourceLevel] = lookaheadLevels (lookaheadWindow, block, call, type, c, lookahead, lookaheadMode);

            // Receives the states of all channels along with the channel and type in hand, and the
            // curve gain limits that apply to the current dynamics type.
            LoudnessTimelineUpdates::updateTimelineValue (states.data(), static_cast<int> (states.size()), block.jumpRequested,
                                                          stage, analysisChannels, c, type, allowJump, inputDiscontinuity,
                                                          level, sourceLevel, call.bypassed, gainRange.lowest,
                                                          gainRange.highest, curve);
        }

        // A jump request acts on the first type of the order; pending states wait for the next valid gain.
        block.jumpRequested = false;
    }
}

void Loudness::recordGainStageTargets (LoudnessBlockProcessor& block, const LoudnessBlockCall& call, int blockIndex)
{
    auto& analysis = analysisState.getUnlocked();
    auto& stage = analysis.stageTimeline;
    auto& fileTimeline = analysis.analysisTimeline;
    const auto analysisChannels = stage.getChannelCount();

    if (! getVibeCheck())
    {
        const auto linkedType = makeLoudnessType (getBaseLoudnessType (call.type), true);

        // Has to run before the loop below, which overwrites the source value: the histograms take
        // the level the gain was computed from, not the block's own measured level.
        if (const auto cell = stage.getSlot (0, linkedType, 0))
            updateSourceHistograms (history.getUnlocked().levelSet, cell[MEASUREMENT_TYPE_SOURCE]);
    }

    // A steered file block's target is its place in the distribution, whatever the curve did.
    const auto steered = blockIndex >= 0 && blockIndex < fileTimeline.getBlockCount()
                         && getMeasurementSourceMode (blockIndex) == MEASUREMENT_SOURCE_FILE_OPTIMISED
                         && getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE) == LOUDNESS_DYNAMICS_SOURCE_TARGET;

    // The block's cells: the predicted target keeps its offset from the level the gain used.
    for (const auto type : loudnessAnalysisOrder)
    {
        for (int c = 0; c < channelsOfType (type, analysisChannels); ++c)
        {
            const auto cell = stage.getSlot (0, type, c);
            const auto ring = block.blockTimeline.getSlot (block.readRingIndex, type, c);

            if (cell == nullptr || ring == nullptr)
                continue;

            // With a sidechain the ring's source series belongs to the sidechain signal, so the
            // programme's level is read from the normal series.
            const auto v = ring[call.sidechain ? MEASUREMENT_TYPE_NORMAL : MEASUREMENT_TYPE_SOURCE];
            const auto targetLevel = c < static_cast<int> (block.channelStates.size())
                                         ? block.channelStates[static_cast<std::size_t> (c)].targetLevelDb : minusInfinity;
            // If the gain used a level of -18 and aimed at -14, the offset is 4; a block that
            // itself measured -23 is then stored with source -23 and target -19. If either level
            // is missing the offset is 0 and the target equals the source.
            const auto offset = std::isfinite (targetLevel) && std::isfinite (cell[MEASUREMENT_TYPE_SOURCE])
                                    ? targetLevel - cell[MEASUREMENT_TYPE_SOURCE] : 0.0f;
            cell.set (MEASUREMENT_TYPE_SOURCE, v);
            // A block without a level gets no target either; its value is passed through
            // unchanged.
            cell.set (MEASUREMENT_TYPE_TARGET, std::isfinite (v) ? offset + v : v);

            // Uses the conditions under which updateStageLevels steered the block, so the target
            // shown is the one the curve aimed for. The two tests have to change together.
            if (steered && c < fileTimeline.getChannelCount (type) && getOptimizationRanges (*this, type, c).has_value())
                if (const auto fileCell = fileTimeline.getSlot (blockIndex, type, c))
                    cell.set (MEASUREMENT_TYPE_TARGET, fileCell[MEASUREMENT_TYPE_TARGET]);
        }
    }
}

void Loudness::recordGainStageOutputs (LoudnessBlockProcessor& block, const LoudnessBlockCall& call)
{
    auto& stage = analysisState.getUnlocked().stageTimeline;
    const auto analysisChannels = stage.getChannelCount();

    for (const auto type : loudnessAnalysisOrder)
    {
        if (! hasType (block.sidechainBank.get(), type))
            continue;

        for (int l = 0; l < call.numProcessed(); ++l)
        {
            // Output channels wrap onto the analysis channels: with six processed and two
            // analysed, they map to 0, 1, 0, 1, 0, 1. The bank is read at the wrapped index too,
            // so repeated visits write the same value. The lower bound of 1 avoids a division by
            // zero when no channel is analysed.
            const auto c = LoudnessParams::isChannelLinked (type) ? 0 : l % std::max (analysisChannels, 1);

            if (const auto cell = stage.getSlot (0, type, c))
                cell.set (MEASUREMENT_TYPE_OUTPUT, measurementOf (block.outputBank.get(), c, type));
        }
    }

    if (block.outputBank != nullptr)
        updateLearnedGain (*block.outputBank);
}

void Loudness::ensureFileTimelineColumns (LoudnessTimeline& fileTimeline, std::uint32_t types)
{
    // One bit per loudness type. A type counts as missing when either its target or its output
    // columns are absent, since playback writes both.
    std::uint32_t missing = 0;

    for (const auto type : loudnessAnalysisOrder)
        if ((types & (1u << type)) != 0
            && ! (fileTimeline.hasColumns (MEASUREMENT_TYPE_TARGET, type) && fileTimeline.hasColumns (MEASUREMENT_TYPE_OUTPUT, type)))
            missing |= 1u << type;

    if (missing == 0)
        return;

    // Like the meter states: the audio thread leaves the allocation to the worker and meanwhile
    // writes what has columns; an offline render makes them at once, so an export misses nothing.
    if (structuralWork.mustDefer())
    {
        // The bits are added before the work is posted, so the worker finds them when it runs.
        // Combining with or keeps types requested by earlier blocks that have not been served yet.
        wantedTimelineTypes.fetch_or (missing);
        structuralWork.post (LoudnessStructuralWork::timelineColumns);
    }
    else
    {
        LoudnessTimelineUpdates::makeFileColumns (fileTimeline, missing);
    }
}

void Loudness::storeBlockMeasurements (LoudnessBlockProcessor& block, const LoudnessBlockCall& call, int blockIndex)
{
    auto& analysis = analysisState.getUnlocked();
    auto& stage = analysis.stageTimeline;
    auto& store = history.getUnlocked();
    const auto analysisChannels = stage.getChannelCount();
    const auto sourceMode = static_cast<LoudnessMeasurementSourceMode> (getMeasurementSourceMode (blockIndex));
    // Leaves out the file analysis, whose levels go to the file's timeline and not into the level
    // history.
    const auto live = sourceMode == MEASUREMENT_SOURCE_LIVE || sourceMode == MEASUREMENT_SOURCE_FILE_OPTIMISED
                      || sourceMode == MEASUREMENT_SOURCE_SELF_TEST;
    // A playing file leaves its timeline alone while an optimisation still reads it: a write would
    // copy a column here. The self test writes through whatever it costs.
    const auto fileTimeline = blockIndex >= 0 && sourceMode != MEASUREMENT_SOURCE_LIVE
                              && (sourceMode == MEASUREMENT_SOURCE_SELF_TEST || ! analysis.analysisTimeline.isShared());

    // Must come before the cell loop, because playback writes into existing columns only. When the
    // work is deferred, this block's missing columns are skipped.
    if (fileTimeline && sourceMode == MEASUREMENT_SOURCE_FILE_OPTIMISED && block.sidechainBank != nullptr)
        ensureFileTimelineColumns (analysis.analysisTimeline, block.sidechainBank->getEnabledTypes());

    // Opens the group of history writes that endBlockStamps closes after the loop, so a block's
    // cells for all types and channels are entered between the two calls.
    store.measurements.beginBlockStamps();

    for (const auto type : loudnessAnalysisOrder)
    {
        const auto enabled = hasType (block.sidechainBank.get(), type);

        for (int c = 0; c < channelsOfType (type, analysisChannels); ++c)
        {
            const auto cell = stage.getSlot (0, type, c);

            if (cell == nullptr)
                continue;

            // Channels without a gain state have no source level of their own and pass on "no
            // level".
            const auto sourceLevel = c < static_cast<int> (block.channelStates.size())
                                         ? block.channelStates[static_cast<std::size_t> (c)].sourceLevelDb[static_cast<std::size_t> (type)]
                                         : minusInfinity;
            addDisplayMeasurements (store.measurements, call, cell, type, c, sourceLevel, enabled, live);

            // The loaded file's timeline, only while a file or a self test drives the engine.
            if (fileTimeline)
                updateFileTimeline (store.levelSet, analysis.analysisTimeline, cell, blockIndex, type, c, sourceMode, enabled);
        }
    }

    store.measurements.endBlockStamps();
}

template <typename Sample>
void Loudness::handOffBlock (LoudnessBlockProcessor& block, LoudnessBlockRows<Sample> rows, const LoudnessBlockCall& call,
                             int blockIndex, bool afterGainStage)
{
    // Without a gain stage there is no new target or output to record, and the stage cells are
    // stored as they stand.
    if (afterGainStage)
    {
        recordGainStageTargets (block, call, blockIndex);
        recordGainStageOutputs (block, call);
    }

    // All input channels are consumed, including those without an output, so the rows stay aligned
    // with one another.
    for (int c = 0; c < call.numInputs; ++c)
        rows.input.consume (c);

    storeBlockMeasurements (block, call, blockIndex);
    // Moved on after storing, because recordGainStageTargets reads the ring slot of this block.
    // With a ring size of 4 the index runs 0, 1, 2, 3, 0.
    block.readRingIndex = (block.readRingIndex + 1) % call.ringSize;
    block.gainBlockCount.fetch_add (1);
    // Comes last, so that everything stored for this block carries one stamp position and the next
    // block starts on a new one.
    history.getUnlocked().measurements.advanceStamps();
}

// The templates are defined in this source file, so other translation units can link only to the
// instantiations named here. A further templated block method, or a changed signature, needs its
// line in this macro.
#define ZYV_INSTANTIATE_BLOCK_METERING(Sample)                                                                                       \
    template void Loudness::meterBlock<Sample> (LoudnessBlockProcessor&, LoudnessBlockRows<Sample>, LoudnessBlockCall&, int);       \
    template int Loudness::analyseLookahead<Sample> (LoudnessBlockProcessor&, LoudnessBlockRows<Sample>, const LoudnessBlockCall&); \
    template void Loudness::handOffBlock<Sample> (LoudnessBlockProcessor&, LoudnessBlockRows<Sample>, const LoudnessBlockCall&, int, bool);

ZYV_INSTANTIATE_BLOCK_METERING (float)
ZYV_INSTANTIATE_BLOCK_METERING (double)
