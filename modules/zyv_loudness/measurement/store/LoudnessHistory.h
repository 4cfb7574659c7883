#pragma once

#include "zyv_loudness/measurement/store/LoudnessHistograms.h"
#include "zyv_loudness/measurement/store/LoudnessMeasurementRings.h"
#include "zyv_loudness/measurement/store/LoudnessMeasurements.h"

#include "zyv_common/dsp/PluginRunningMax.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

/**
    The engine's display history: the display queue, rings of recent values
    per series and loudness type, the gain rings, the rolling level and gain
    histogram sets and the percentile guard. Guarded by the engine's history
    lock; nothing in here locks.
*/
class LoudnessHistory
{
public:
    /** Loudness types with rings (0..11). */
    static constexpr int numTypes = LoudnessHistograms::numTypes;

    LoudnessHistory();
    ~LoudnessHistory();

    /** Attaches the engine: its parameter table, its sample counter and whether this is a capture run. */
    void setEngine (const LoudnessParams* engineParams, const std::int64_t* sampleCounter, bool captureRun) noexcept;
    /** True once an engine is attached. */
    bool hasEngine() const noexcept { return engine != nullptr; }

    /** Sets the window and the stamp spacing, sizes the rings and, with clear, prepares the level and gain sets. */
    void resize (int numChannels, int windowBlocks, double blockSamples, bool clear, bool rebuild);
    /**
        The engine's resize: lengths from the attached table (block size, history length, guard
        window, rate). clear empties every ring and the output peak window, rebuild empties the
        histograms; without clear the rings are trimmed (unless "histogramHold") and padded.
        Values that leave a ring leave its histogram too.
    */
    void resize (int numChannels, bool clear, bool rebuild);
    /** Creates, keeps, trims or removes the companion record for "showCompanion" with "sidechain". */
    void updateCompanion (bool clear);
    /** Adds a value to the percentile guard's rolling histogram over the last guard blocks. */
    void pushGuardValue (int channel, int type, float value);
    /** Switches the percentile guard and its per-type flags; preparing the guard set and rings when on. */
    void configureGuard (bool on, const std::array<std::uint8_t, numTypes>& typeFlags);

    //==============================================================================
    /** The channel ring of a (series, type), or with gain the target (series 2) or output (series 3) gain ring; null otherwise. */
    const LoudnessMeasurementRings::Ring* getRing (int channel, int type, int series, bool gain) const noexcept;
    /** That ring's pushed counter (0 without a ring). */
    std::int64_t getRingPushCount (int channel, int type, int series, bool gain) const noexcept;
    /** Value number n (from 1, counted since the ring was made) of a channel's (type, series) ring; minus infinity once it has left the ring or was never pushed. */
    float getValueAgo (int channel, int type, int series, std::int64_t n) const noexcept;
    /** That ring's displayed maximum (minus infinity without a ring). */
    float getRingMax (int channel, int type, int series, bool gain) const noexcept;
    /** That ring's displayed minimum (plus infinity without a ring). */
    float getRingMin (int channel, int type, int series, bool gain) const noexcept;

    /** Guard on and the type's guard flag set. */
    bool isGuarded (int type) const noexcept;
    /** The guard ring of a channel and type; null when not guarded. */
    const LoudnessMeasurementRings::Ring* getGuardRing (int channel, int type) const noexcept;
    /** The guard ring's pushed counter; 0 when not guarded. */
    std::int64_t getGuardPushCount (int channel, int type) const noexcept;
    /** The guard set's percentile range of series 0, when guarded. */
    void getGuardPercentileRange (int channel, int type, float& low, float& high, float lowFraction, float highFraction) const noexcept;
    /** Enable flags for the guard set: only the engine's current loudness type and only series 0. */
    LoudnessHistograms::Flags getGuardFlags() const noexcept;

    /** Forgets the displayed extrema of every ring set; values stay. */
    void resetRingExtrema() noexcept;
    /** Clears level histograms and, with resetRings, the rings of series selector for the type (13: every type). */
    void clearLevelHistograms (int channel, int type, int selector, bool resetRings);

    /** Resets the displayed extrema under the history lock; nothing without an engine. */
    template <typename Lock>
    static void resetHistoryExtrema (LoudnessHistory& history, Lock& historyLock)
    {
        const std::lock_guard<Lock> guard (historyLock);

        if (history.hasEngine())
            history.resetRingExtrema();
    }

    /** The history-peak button: inverts "showHistoryPeak" and resets the displayed extrema. */
    template <typename Lock>
    static void toggleHistoryPeak (LoudnessParams& params, LoudnessHistory& history, Lock& historyLock)
    {
        const auto shown = params.getBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK);
        params.setBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, ! shown, true);
        resetHistoryExtrema (history, historyLock);
    }

    //==============================================================================
    /** History length in blocks: the values the rolling histograms and rings keep. */
    int getWindow() const noexcept { return window; }
    /** The attached parameter table (null before setEngine). */
    const LoudnessParams* getEngine() const noexcept { return engine; }
    /** History length in engine blocks. */
    int getHistoryBlocks() const noexcept { return window; }
    /** Guard window in engine blocks. */
    int getGuardBlocks() const noexcept { return guardBlocks; }
    /** Blocks per display step. */
    int getDisplayStep() const noexcept { return displayStep; }

    /** The main input's rings and histograms of the current type, present while the companion shows (the sidechain drives the detection). */
    struct Companion
    {
        /** The measurement type covered. */
        int type = -1;
        /** Rings per series of that type. */
        std::array<LoudnessMeasurementRings, MEASUREMENT_TYPE_COUNT> rings;
        /** Rolling histograms, -70 .. 20 dB, of that type. */
        LoudnessHistograms histograms;
    };

    /**
        What a clearing rebuild of the history (resize with clear and rebuild) makes anew. Built
        without the history lock by prepareCleared; adoptCleared takes it under the lock in exchange
        for the storage it replaces, which is freed with this, after the lock.
    */
    struct Cleared
    {
        std::array<std::array<LoudnessMeasurementRings, numTypes>, MEASUREMENT_TYPE_COUNT> rings;
        LoudnessMeasurementRings targetGainRings, outputGainRings;
        LoudnessHistograms levelSet, gainSet, guardSet;
        PluginRunningMax outputPeakMax;
        std::unique_ptr<Companion> companion, retiredCompanion;
        int channels = 0, window = 0, guardBlocks = 0, displayStep = 1, blockSize = 1;
        bool guarded = false, built = false;
    };

    /** Builds what resize (numChannels, true, true) would leave, from the engine's settings alone:
        needs no lock, as it reads nothing the lock guards. */
    void prepareCleared (Cleared& fresh, int numChannels) const;
    /** Under the lock: takes a prepared history in the place of the present one (as resize
        (numChannels, true, true) would leave it) in constant work; fresh keeps the old storage.
        One prepared for another shape than the present settings ask is left, and resize runs. */
    void adoptCleared (Cleared& fresh, int numChannels);

    /**
        Storage a resize that keeps the values (resize without clear) may take its rings' new room
        from, made without the history lock by prepareKept for the history length then set; what
        the rings give back stays in it, to be freed after the lock.
    */
    struct Kept
    {
        using Room = std::vector<LoudnessRingValues::Storage>;

        std::array<std::array<Room, numTypes>, MEASUREMENT_TYPE_COUNT> rings;
        Room targetGainRings, outputGainRings;
        std::array<Room, MEASUREMENT_TYPE_COUNT> companionRings;
        std::vector<boost::circular_buffer<PluginRunningMax::Entry>> outputPeaks;
        std::unique_ptr<Companion> companion, retiredCompanion;
        int channels = 0, window = 0, blockSize = 1;
        bool built = false;
    };

    /** Builds the room resize (numChannels, false, false) needs for the engine's settings: no lock. */
    void prepareKept (Kept& room, int numChannels) const;
    /** Under the lock: resize (numChannels, false, false), its new room taken from what prepareKept
        made, so nothing is allocated or freed here; values are kept as resize keeps them. Room
        made for another shape than the present settings ask is left, and resize allocates. */
    void adoptKept (Kept& room, int numChannels);

    /** A companion record for the present settings and the given shape, built without the lock for
        updateCompanion; null when none shows. */
    std::unique_ptr<Companion> makeCompanion (int numChannels, int windowBlocks) const;
    /** updateCompanion, taking a new record from fresh when one is due and fits the present shape;
        the record it replaces goes to retired, to be freed after the lock. */
    void updateCompanion (bool clear, std::unique_ptr<Companion>& fresh, std::unique_ptr<Companion>& retired,
                          std::array<std::vector<LoudnessRingValues::Storage>, MEASUREMENT_TYPE_COUNT>* room = nullptr);

    /** The history length in blocks the engine's settings ask for now. */
    static int windowFor (const LoudnessParams& params) noexcept;

    /** For tests: called where prepareCleared, prepareKept and makeCompanion start, on their thread. */
    static void setBuildPauseForTesting (void (*pause)()) noexcept;

    /** The display queue. */
    LoudnessMeasurements measurements;
    /** Rings per series (0..3) and loudness type (0..11). */
    std::array<std::array<LoudnessMeasurementRings, numTypes>, MEASUREMENT_TYPE_COUNT> rings;
    /** Target gains per channel. */
    LoudnessMeasurementRings targetGainRings;
    /** Output gains per channel. */
    LoudnessMeasurementRings outputGainRings;
    /** Rolling level histograms, -70 .. 20 dB. */
    LoudnessHistograms levelSet;
    /** Rolling gain histograms, -70 .. 70 dB. */
    LoudnessHistograms gainSet;
    /** Per loudness type: the guard is on for that type. */
    std::array<std::uint8_t, numTypes> guardFlags {};
    /** Guard rings per loudness type. */
    std::array<LoudnessMeasurementRings, numTypes> guardRings;
    /** Rolling guard histograms, -70 .. 20 dB. */
    LoudnessHistograms guardSet;
    /** The percentile guard is active (read by history builds made without the lock). */
    std::atomic<std::uint8_t> guardOn { 0 };
    /** Output block peaks per channel over the history. */
    PluginRunningMax outputPeakMax;
    /** The companion record, or null. */
    std::unique_ptr<Companion> companion;
    /** Per loudness type: how often a delivered value changed what the type's plots show (a finite
        value, or finite values moving along); silence after silence changes nothing. */
    std::array<std::uint64_t, numTypes> shownRevisions {};
    /** Display time (samples of the display clock) of the newest value put into a ring. */
    double newestValueStamp = 0.0;
    /** The same in milliseconds. */
    double newestValueMs = 0.0;

private:
    std::unique_ptr<Companion> buildCompanion (int type, int numChannels, int windowBlocks) const;
    void resizeRings (LoudnessMeasurementRings& ring, bool clear);
    void resize (int numChannels, bool clear, bool rebuild, Kept* room);
    void trimAndPad (LoudnessMeasurementRings& ring, LoudnessHistograms* set, int type, int series, bool trim,
                     Kept::Room* room = nullptr);

    const LoudnessParams* engine = nullptr;
    int window = 0;
    int channels = 0;
    int guardBlocks = 0;
    int displayStep = 1;
    int outputPeakChannels = 0;
    int guardType = -1;

    LoudnessHistory (const LoudnessHistory&) = delete;
    LoudnessHistory& operator= (const LoudnessHistory&) = delete;
};
