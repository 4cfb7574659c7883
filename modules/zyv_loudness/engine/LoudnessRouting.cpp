/*
 * Takes each parameter change that is not silent and turns it into display hints, a flag for the
 * meter settings, writes to successor parameters, or bits of structural work. Those bits go
 * through deferStructuralWork, which holds them during a preset load, posts them to the worker, or
 * runs them on the calling thread. runStructuralWork then carries out what the bits ask for in a
 * fixed order, making large objects before it takes a lock where it can. Older parameters are
 * translated into their successors by further sets, which are routed in their turn.
 */
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/measurement/store/LoudnessTimelineUpdates.h"

#include "zyv_loudness/dynamics/LoudnessCompensation.h"
#include "zyv_loudness/dynamics/LoudnessMeasuredRanges.h"
#include "zyv_loudness/params/LoudnessParamClasses.h"

#include <memory>
#include <new>
#include <utility>

// Parameter-change routing: every change reaches the parts it affects on the thread
// that set it. A silent change (a silent reset or restore) is not routed at all.

namespace
{
// The engine whose program or state a host's call sets on this thread, if any.
thread_local const Loudness* hostSettingEngine = nullptr;
// Whether the host's call on this thread keeps the host's audio from the plug-in while it runs.
thread_local bool hostCallHoldsAudio = false;

// Inclusive at both ends. The range tests below rest on the order of the parameter enums: an entry
// added between two named ends joins that range.
bool within (int index, int first, int last) noexcept
{
    return index >= first && index <= last;
}

int mapHistoryLengthUnits (int legacy) noexcept    { return legacy == 1 ? 1 : (legacy == 2 ? 3 : 0); }
int mapLowLevelType (int legacy) noexcept          { return legacy == 1 ? 2 : (legacy == 2 ? 3 : 0); }

// Values 4 to 7 repeat the modes of 0 to 3, so 2 and 6 both give 3, and 0 and 4 both give 1. What
// sets the two halves apart is carried by a separate switch, set in intParamChanged.
int mapTimingMode (int legacy) noexcept
{
    switch (legacy)
    {
        case 1: case 5: return 2;
        case 2: case 6: return 3;
        case 3: case 7: return 4;
        default:        return 1;
    }
}

/** The float parameters the meter banks' settings read. */
bool changesMeterSettings (int index) noexcept
{
    return index == PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD
        || within (index, PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS, PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS)
        || within (index, PLUGIN_PARAM_FLOAT_DETECTOR_EQ_LOW_PASS_FREQ, PLUGIN_PARAM_FLOAT_DETECTOR_EQ_MIX)
        || index == PLUGIN_PARAM_FLOAT_COMPENSATION_GAIN_DELTA_DB;
}
} // namespace

//==============================================================================
Loudness::HostSetScope::HostSetScope (const Loudness& engine, bool hostHoldsItsAudio) noexcept
    : previous (std::exchange (hostSettingEngine, &engine)), previousHolds (std::exchange (hostCallHoldsAudio, hostHoldsItsAudio))
{
}

// Puts back what the constructor displaced, so scopes may nest on a thread: when an inner one for
// another engine ends, the outer engine is current again. The values are thread-local, so a scope
// must end on the thread that began it, innermost first.
Loudness::HostSetScope::~HostSetScope()
{
    hostSettingEngine = previous;
    hostCallHoldsAudio = previousHolds;
}

bool Loudness::isHostCallInRealTime() const noexcept
{
    // Compares the engine itself, so a host's call that sets one instance does not change how
    // another instance is treated on the same thread.
    return hostSettingEngine == this && isRealtimeBlock();
}

bool Loudness::holdsWakesForHost() const noexcept
{
    // A thread woken inside such a call takes the caller's processor now and then, on a busy
    // machine for milliseconds, and every period that begins meanwhile misses the plug-in.
    return hostCallHoldsAudio && isHostCallInRealTime();
}

void Loudness::suspendForPresetLoad()
{
    // A count rather than a flag, so loads may overlap. It rises first, so that work asked for
    // from here on is already held by deferStructuralWork.
    presetLoads.fetch_add (1);
    suspendProcessing();
}

void Loudness::resumeAfterPresetLoad()
{
    resumeProcessing();

    // fetch_sub returns the old count, so 1 means this was the last load. Earlier ones leave the
    // held bits for it.
    if (presetLoads.fetch_sub (1) != 1)
        return;

    // Takes and empties the held bits in one atomic step. The count has already dropped, which
    // matters: with it still above zero, deferStructuralWork would put the same bits straight
    // back. However many values of the preset asked for a rebuild, one bit is left here, and so
    // one rebuild.
    if (const auto held = heldRebuilds.exchange (0); held != 0)
    {
        try
        {
            deferStructuralWork (held);
        }
        catch (const std::exception& e)
        {
            // Called as a preset's load ends, from a destructor: the rebuild's own failure shows
            // as its copy-through; anything else is logged, not thrown.
            juce::Logger::writeToLog (juce::String ("ZYV Kavrel: rebuild after a preset load failed: ") + e.what());
        }
    }
}

// Returns true when the work was held or posted, and false when what was not held has run on this
// thread before the return. False does not mean that a rebuild is done: during a preset load its
// bits may still be waiting while the rest ran here.
bool Loudness::deferStructuralWork (std::uint32_t bits)
{
    constexpr auto rebuilds = LoudnessStructuralWork::rebuild | LoudnessStructuralWork::rebuildForced;

    // The audio thread only flags: a host change delivered inside the audio callback must
    // cost it no more than an ordinary block. A host's call that sets a program or a state while
    // its audio runs in real time leaves all of its structural work (the rebuild, the history and
    // meters its values resize) to the worker, even on the message thread: while the call runs, a
    // host (Ardour) may play its blocks past the plug-in.
    const bool hostCallInRealTime = hostSettingEngine == this && isRealtimeBlock() && structuralWork.mayDefer();

    // A preset's work waits for its last value: one rebuild, and in a host's call all of its work
    // in one post (held with the rebuilds).
    if (const auto held = bits & (hostCallInRealTime ? ~0u : rebuilds); held != 0 && presetLoads.load() > 0)
    {
        // Outside a host's real-time call the request may split. For rebuild and measurementType
        // together, the rebuild is held and measurementType goes on below; inside such a call the
        // mask covers every bit, so both wait.
        heldRebuilds.fetch_or (held);
        bits &= ~held;

        if (bits == 0)
            return true;
    }

    if (hostCallInRealTime || structuralWork.mustDefer())
    {
        structuralWork.post (bits, holdsWakesForHost());
        return true;
    }

    // The rebuild comes before the rest, so the steps after it work on the new configuration. If
    // both rebuild bits are set, one forced rebuild serves for the two.
    if ((bits & (LoudnessStructuralWork::rebuild | LoudnessStructuralWork::rebuildForced)) != 0)
        reconfigureCurrent ((bits & LoudnessStructuralWork::rebuildForced) != 0);

    runStructuralWork (bits & ~(LoudnessStructuralWork::rebuild | LoudnessStructuralWork::rebuildForced));
    return false;
}

// One call may carry bits gathered from many changes, so the order below is the order of the work,
// whatever order the changes came in. The steps read parameters as they are now, not as they were
// when the bit was set.
void Loudness::runStructuralWork (std::uint32_t bits)
{
    using W = LoudnessStructuralWork;

    if ((bits & W::measurementType) != 0)
        refreshMeasurementType();

    // Runs before referenceRanges further down, so a pass with both bits clears first and rebuilds
    // afterwards.
    if ((bits & W::referenceClear) != 0)
        clearOwedReferenceDistribution();

    if ((bits & W::kaiserBeta) != 0)
    {
        // Made before the locks, freed after them. The only route holding both: engine before
        // history, as everywhere. Where both histories do not fit, the present one is resized in place.
        std::unique_ptr<LoudnessHistory::Cleared> fresh;

        // No lock is held while the replacement is made, so a slow allocation does not keep others
        // from the engine or the history. If memory runs out, whatever was made is dropped and the
        // empty pointer selects the resize in place. Since fresh is declared ahead of the two
        // locks, C++ destroys it after both are released.
        try
        {
            fresh = std::make_unique<LoudnessHistory::Cleared>();
            history.getUnlocked().prepareCleared (*fresh, getNumInputs());
        }
        catch (const std::bad_alloc&)
        {
            fresh.reset();
        }

        const PluginLocked<LoudnessBlockProcessor>::Access engineAccess (blockState);
        const PluginLocked<LoudnessHistory>::Access historyAccess (history);

        if (fresh != nullptr)
            historyAccess->adoptCleared (*fresh, getNumInputs());
        else
            resizeHistoryLocked (*historyAccess, true, true);
    }

    // Uses the same arguments as the fallback above. If the clear and keep bits are both set, both
    // steps run, this one first.
    if ((bits & W::historyClear) != 0)
        resizeHistory (true, true);

    if ((bits & W::historyKeep) != 0)
        resizeHistory (false, false);

    if ((bits & W::referenceRanges) != 0)
        rebuildReferenceDistribution();

    if ((bits & W::meterStates) != 0)
    {
        const PluginLocked<LoudnessBlockProcessor>::Access access (blockState);
        makeMeterStatesLocked (*access);
    }

    if ((bits & W::residentPages) != 0)
        makeResidentPages();

    if ((bits & W::timelineColumns) != 0)
    {
        const PluginLocked<LoudnessAnalysisState>::Access analysis (analysisState);
        // Takes the wanted types in one step, so a request that arrives later stays for the next
        // pass. They are taken before the phase is looked at, so a request that finds the file no
        // longer optimised is dropped, not kept.
        const auto types = wantedTimelineTypes.exchange (0);

        // Only an optimised file writes them; a reset meanwhile leaves nothing to make.
        if (getPhase() == LOUDNESS_OPTIMIZATION_OPTIMIZED)
            LoudnessTimelineUpdates::makeFileColumns (analysis->analysisTimeline, types);
    }

    if ((bits & W::companion) != 0)
    {
        // Built before the lock is taken. Both fresh and retired are declared ahead of the access,
        // so what they hold at the end of this block is freed after the history is unlocked.
        auto fresh = history.getUnlocked().makeCompanion (getNumInputs(), LoudnessHistory::windowFor (*this));
        std::unique_ptr<LoudnessHistory::Companion> retired;
        const PluginLocked<LoudnessHistory>::Access access (history);
        access->updateCompanion (false, fresh, retired);
    }

    // Ties each bit to the number of its snapshot and the switch that arms it. The numbers are 0,
    // 2 and 3, so they cannot be taken from the position in this table.
    const std::pair<std::uint32_t, std::pair<int, int>> snapshotRoutes[] = {
        { W::snapshotSource, { 0, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC } },
        { W::snapshotTarget, { 2, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_TRG } },
        { W::snapshotOutput, { 3, PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_OUT } },
    };

    for (const auto& [bit, route] : snapshotRoutes)
    {
        if ((bits & bit) != 0)
        {
            // Read when the work runs, so a switch turned on and off again before that is treated
            // as off.
            const bool armed = getBool (route.second);

            {
                // The inner braces release the snapshots before captureSnapshot is called.
                const PluginLocked<LoudnessSnapshots>::Access access (snapshots);
                access->clearSnapshot (route.first, armed);
            }

            // Nothing else hands live buckets over: "Save snapshot" takes the panel as it stands.
            if (armed)
                captureSnapshot (route.first);
        }
    }
}

//==============================================================================
void Loudness::setDistributionRange (int type, float lower, float upper)
{
    // The range is kept in two forms that must agree, and both are written here. In
    // distributionCentres the lower slot holds the centre and the upper slot the width: -30 to -10
    // is stored there as -20 and 20.
    setRangeLowerForType (distributionBounds, type, -1, lower);
    setRangeUpperForType (distributionBounds, type, -1, upper);
    setRangeLowerForType (distributionCentres, type, -1, 0.5f * (upper + lower));
    setRangeUpperForType (distributionCentres, type, -1, upper - lower);
}

// The inverse of setDistributionRange: a centre of -23 with a width of 10 gives bounds of -28 and
// -18. A change to one of the two must be matched in the other.
void Loudness::setDistributionCentre (int type, float centre, float width)
{
    setRangeLowerForType (distributionCentres, type, -1, centre);
    setRangeUpperForType (distributionCentres, type, -1, width);
    setRangeLowerForType (distributionBounds, type, -1, centre - 0.5f * width);
    setRangeUpperForType (distributionBounds, type, -1, centre + 0.5f * width);
}

void Loudness::floatParamChanged (int index, bool silent, float, float newValue)
{
    if (silent)
        return;

    lookAndFeelManager->floatParameterChanged (*this, index);

    // The display marks a change of the ranges, curve, limiter levels and filters.
    if (isRangeOrFilterFloatParam (index))
        setDisplayHint (1, index);

    // This just raises a flag; the same change still goes on to the routes below.
    if (changesMeterSettings (index))
        parametersChanged.store (true);

    // The successor is set as an ordinary change, not a silent one, so its own route runs too.
    // That is why the cases that forward ask for no structural work themselves.
    auto forward = [this] (int successor, float value) { setFloat (successor, false, nullptr, value); };
    const auto type = getMeasurementType();

    // Covers the block size and both budgets in their various units, the values the block count
    // and the latency are worked out from.
    if (within (index, PLUGIN_PARAM_FLOAT_BLOCK_SIZE, PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_BEATS_DEN)
        || within (index, PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_BEATS_DEN))
    {
        deferStructuralWork (LoudnessStructuralWork::rebuild);
        return;
    }

    if (within (index, PLUGIN_PARAM_FLOAT_HISTORY_LENGTH, PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_BEATS_DEN))
    {
        deferStructuralWork (LoudnessStructuralWork::historyKeep);
        return;
    }

    switch (index)
    {
        case PLUGIN_PARAM_FLOAT_KAISER_BETA:                  deferStructuralWork (LoudnessStructuralWork::kaiserBeta); break;

        // The successors hold percent where these hold a ratio: 0.25 is passed on as 25.
        case PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_RATIO:       forward (PLUGIN_PARAM_FLOAT_ATTACK_LOOKAHEAD_PERCENT, newValue * 100.0f); break;
        case PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_RATIO:      forward (PLUGIN_PARAM_FLOAT_RELEASE_LOOKAHEAD_PERCENT, newValue * 100.0f); break;
        case PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_RATIO:  forward (PLUGIN_PARAM_FLOAT_ATTACK_HOLD_LOOKAHEAD_PERCENT, newValue * 100.0f); break;
        case PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_RATIO: forward (PLUGIN_PARAM_FLOAT_RELEASE_HOLD_LOOKAHEAD_PERCENT, newValue * 100.0f); break;
        case PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS:                 forward (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, newValue); break;
        case PLUGIN_PARAM_FLOAT_INPUT_GAIN:                   forward (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, newValue); break;
        case PLUGIN_PARAM_FLOAT_OUTPUT_GAIN:                  forward (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2, newValue); break;
        // Both older forms go straight to the newest one, so a change takes one step and V2 is
        // left as it was.
        case PLUGIN_PARAM_FLOAT_TRUE_GAIN:
        case PLUGIN_PARAM_FLOAT_TRUE_GAIN_V2:                 forward (PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3, newValue); break;
        case PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS:              forward (PLUGIN_PARAM_FLOAT_TARGET_LOUDNESS_V2, newValue); break;

        // setSourceRangeFromPercentiles sets both of these in turn, so one call of it can ask for
        // this work twice.
        case PLUGIN_PARAM_FLOAT_SOURCE_MIN_PERCENTILE:
        case PLUGIN_PARAM_FLOAT_SOURCE_MAX_PERCENTILE:
            deferStructuralWork (LoudnessStructuralWork::referenceRanges);
            break;

        // The new value serves for its own end and the other end is read from its parameter. With
        // a stored maximum of -10, a new minimum of -30 gives the range -30 to -10 for the current
        // measurement type.
        case PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN:
            setDistributionRange (type, newValue, getFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MAX));
            break;

        case PLUGIN_PARAM_FLOAT_DISTRIBUTION_MAX:
            setDistributionRange (type, getFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN), newValue);
            break;

        // The same pairing in the other form: this parameter is the centre and DISTRIBUTION_RANGE
        // the width, so either one moves both bounds.
        case PLUGIN_PARAM_FLOAT_DISTRIBUTION_LOUDNESS:
            setDistributionCentre (type, newValue, getFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_RANGE));
            break;

        case PLUGIN_PARAM_FLOAT_DISTRIBUTION_RANGE:
            setDistributionCentre (type, getFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_LOUDNESS), newValue);
            break;

        default:
            break;
    }
}

void Loudness::intParamChanged (int index, int, int newValue, bool silent)
{
    if (silent)
        return;

    if (within (index, PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE, PLUGIN_PARAM_INT_DETECTOR_EQ_HIGH_PASS_SLOPE)
        || within (index, PLUGIN_PARAM_INT_EQ_UTIL_LP_SLOPE, PLUGIN_PARAM_INT_EQ_BAND_8_TYPE))
        setDisplayHint (2, index);

    // These raise the flag in addition to their case in the switch, if they have one:
    // COMPENSATION_MODE does both.
    if (within (index, PLUGIN_PARAM_INT_METER_TYPE, PLUGIN_PARAM_INT_METER_TYPE_V2)
        || index == PLUGIN_PARAM_INT_ADAPTIVE_TYPE
        || within (index, PLUGIN_PARAM_INT_LOUDNESS_CONTOUR_TYPE, PLUGIN_PARAM_INT_SPL_CONTOUR_TYPE)
        || within (index, PLUGIN_PARAM_INT_DETECTOR_EQ_LOW_PASS_SLOPE, PLUGIN_PARAM_INT_DETECTOR_EQ_HIGH_PASS_SLOPE)
        || index == PLUGIN_PARAM_INT_GUARD_MODE
        || within (index, PLUGIN_PARAM_INT_COMPENSATION_MODE, PLUGIN_PARAM_INT_OPTIMIZER_COMPENSATION_MODE))
        parametersChanged.store (true);

    auto forward = [this] (int successor, int value) { setInt (successor, value, false); };

    switch (index)
    {
        case PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS:
        case PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS:
        case PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS:      deferStructuralWork (LoudnessStructuralWork::rebuild); break;
        // Forced, unlike the size and budget units above, so reconfigureCurrent is told to rebuild
        // regardless.
        case PLUGIN_PARAM_INT_PHASE_MODE:               deferStructuralWork (LoudnessStructuralWork::rebuildForced); break;

        // Both bits go in one request, which lets deferStructuralWork do the rebuild before the
        // measurement type is refreshed.
        case PLUGIN_PARAM_INT_TIMING_MODE_V3:
            deferStructuralWork (LoudnessStructuralWork::rebuild | LoudnessStructuralWork::measurementType);
            break;

        case PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2:         deferStructuralWork (LoudnessStructuralWork::measurementType); break;
        case PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2:  deferStructuralWork (LoudnessStructuralWork::historyKeep); break;

        case PLUGIN_PARAM_INT_FFT_WINDOW_SIZE:
        case PLUGIN_PARAM_INT_FFT_WINDOW_TYPE:          deferStructuralWork (LoudnessStructuralWork::historyClear); break;

        case PLUGIN_PARAM_INT_COMPENSATION_MODE:
            onCompensationModeChanged (*this, *this, newValue);
            break;

        case PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS:     forward (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, mapHistoryLengthUnits (newValue)); break;
        case PLUGIN_PARAM_INT_LOOKAHEAD_MODE:           forward (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, newValue); break;
        case PLUGIN_PARAM_INT_LOUDNESS_TYPE:            forward (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, newValue); break;
        case PLUGIN_PARAM_INT_METER_TYPE:               forward (PLUGIN_PARAM_INT_METER_TYPE_V2, newValue); break;

        // Both older forms use the same table: 1 becomes 2, 2 becomes 3, and other values become
        // 0.
        case PLUGIN_PARAM_INT_LOW_LEVEL_TYPE:
        case PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V2:        forward (PLUGIN_PARAM_INT_LOW_LEVEL_TYPE_V3, mapLowLevelType (newValue)); break;

        // Values above zero move up by one, so 1 becomes 2 and 3 becomes 4, while 0 stays. No
        // older value arrives at 1.
        case PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE:         forward (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, newValue > 0 ? newValue + 1 : newValue); break;
        case PLUGIN_PARAM_INT_CALIBRATION_SIGNAL_TYPE:  forward (PLUGIN_PARAM_INT_CALIBRATION_SIGNAL_TYPE_V2, newValue); break;
        case PLUGIN_PARAM_INT_TRUE_GAIN_MODE:           forward (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2, newValue); break;
        case PLUGIN_PARAM_INT_SIDECHAIN_MODE:           forward (PLUGIN_PARAM_INT_SIDECHAIN_MODE_V2, newValue); break;
        case PLUGIN_PARAM_INT_FFT_SCALE_TYPE:           forward (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2, newValue); break;

        // One old value becomes two parameters: 6 gives mode 3 with low latency on, 2 gives mode 3
        // with it off. Both are set as ordinary changes and ask for a rebuild of their own.
        case PLUGIN_PARAM_INT_TIMING_MODE:
            forward (PLUGIN_PARAM_INT_TIMING_MODE_V3, mapTimingMode (newValue));
            setBool (PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY, within (newValue, 4, 7), false);
            break;

        // 1 to 3 become 2 to 4 and anything else becomes 1. The low-latency switch is left alone
        // here.
        case PLUGIN_PARAM_INT_TIMING_MODE_V2:
            forward (PLUGIN_PARAM_INT_TIMING_MODE_V3, within (newValue, 1, 3) ? newValue + 1 : 1);
            break;

        default:
            break;
    }
}

void Loudness::boolParamChanged (int index, bool, bool newValue, bool silent)
{
    if (silent)
        return;

    lookAndFeelManager->boolParameterChanged (*this, index, newValue);

    if (within (index, PLUGIN_PARAM_BOOL_DETECTOR_EQ_LOW_PASS_ENABLED, PLUGIN_PARAM_BOOL_EQ_BAND_8_ENABLED))
    {
        setDisplayHint (3, index);

        // The equaliser's own enables need nothing more from the engine.
        if (index > PLUGIN_PARAM_BOOL_DETECTOR_EQ_HIGH_PASS_ENABLED)
            return;
    }

    if (index == PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES
        || within (index, PLUGIN_PARAM_BOOL_DETECTOR_EQ_LOW_PASS_ENABLED, PLUGIN_PARAM_BOOL_DETECTOR_EQ_HIGH_PASS_ENABLED)
        || index == PLUGIN_PARAM_BOOL_COMPENSATION_LEARN)
        parametersChanged.store (true);

    // These decide what the history's companion has to cover. The return skips the switch, so a
    // case added there for one of them would not be reached.
    if (index == PLUGIN_PARAM_BOOL_SIDECHAIN
        || within (index, PLUGIN_PARAM_BOOL_CHANNEL_LINK_MOMENTARY, PLUGIN_PARAM_BOOL_CHANNEL_LINK_INTEGRATED)
        || within (index, PLUGIN_PARAM_BOOL_ENABLE_MOMENTARY, PLUGIN_PARAM_BOOL_ENABLE_INTEGRATED)
        || index == PLUGIN_PARAM_BOOL_SHOW_COMPANION)
    {
        deferStructuralWork (LoudnessStructuralWork::companion);
        return;
    }

    switch (index)
    {
        // Delay compensation also decides whether getReportedLatency gives the host a latency or
        // 0.
        case PLUGIN_PARAM_BOOL_DELAY_COMPENSATION:
        case PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION:  deferStructuralWork (LoudnessStructuralWork::rebuildForced); break;
        case PLUGIN_PARAM_BOOL_TIMING_LOW_LATENCY:      deferStructuralWork (LoudnessStructuralWork::rebuild); break;
        case PLUGIN_PARAM_BOOL_CHANNEL_LINK:            deferStructuralWork (LoudnessStructuralWork::measurementType); break;
        case PLUGIN_PARAM_BOOL_HISTOGRAM_HOLD:          deferStructuralWork (LoudnessStructuralWork::historyClear); break;
        case PLUGIN_PARAM_BOOL_PREFER_DARK:             notifyAppearance(); break;
        // The bit is the same whether the switch goes on or off; runStructuralWork reads the
        // switch to choose between clearing alone and clearing followed by a capture.
        case PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC:     deferStructuralWork (LoudnessStructuralWork::snapshotSource); break;
        case PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_TRG:     deferStructuralWork (LoudnessStructuralWork::snapshotTarget); break;
        case PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_OUT:     deferStructuralWork (LoudnessStructuralWork::snapshotOutput); break;
        // On selects mode 0 and off selects mode 2. A change of the mode does not come back to
        // this switch here.
        case PLUGIN_PARAM_BOOL_APPLY_GAIN:              setInt (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2, newValue ? 0 : 2, false); break;
        // Has already raised parametersChanged above, so the meter settings are marked before this
        // handler runs.
        case PLUGIN_PARAM_BOOL_COMPENSATION_LEARN:      onCompensationLearnChanged (*this, *this, newValue); break;
        default: break;
    }
}
