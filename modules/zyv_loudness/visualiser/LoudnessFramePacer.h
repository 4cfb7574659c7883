#pragma once

/**
    Decides, once per display tick, whether the visualiser draws a frame. A change of what
    it shows from the controls, the layout or the mouse draws at the full rate, and for a
    while after the last one, so that eased ranges and fading hints finish smoothly. New
    measurements that change a plot (a level, or a history that scrolls) draw at most once
    per data interval: they arrive with every engine block, far more often than a screen
    shows them, and silence that changes nothing draws nothing. After that one frame per
    idle interval keeps what follows the clock alone current. Nothing is due while the
    host is not on screen; coming back on screen counts as a change. Message thread only.
*/
class LoudnessFramePacer
{
public:
    /** Full rate after a change: the display hints fade out over 3 s, ranges ease in under 2 s. */
    static constexpr double settleMs = 3500.0;
    /** The frame interval while nothing changes. */
    static constexpr double idleIntervalMs = 1000.0;
    /** The shortest frame interval that new measurements ask for (30 frames a second). */
    static constexpr double dataIntervalMs = 1000.0 / 30.0;

    /** Something shown changed at nowMs. */
    void noteChange (double nowMs) noexcept { lastChangeMs = nowMs; }

    /** New measurements changed a plot at nowMs; frames follow at most every intervalMs (at
        least the data interval), and on at that rate while the ranges settle. */
    void noteData (double nowMs, double intervalMs) noexcept
    {
        lastDataMs = nowMs;
        dataFrameIntervalMs = intervalMs > dataIntervalMs ? intervalMs : dataIntervalMs;
    }

    /** Whether to draw at nowMs; a frame that is due counts as drawn. */
    bool isFrameDue (bool onScreen, double nowMs) noexcept
    {
        if (! onScreen)
        {
            wasOnScreen = false;
            return false;
        }

        if (! wasOnScreen)
        {
            wasOnScreen = true;
            lastChangeMs = nowMs;
        }

        const auto sinceFrame = nowMs - lastFrameMs;

        if (nowMs - lastChangeMs < settleMs || (nowMs - lastDataMs < settleMs && ! (sinceFrame < dataFrameIntervalMs))
            || ! (sinceFrame < idleIntervalMs))
        {
            lastFrameMs = nowMs;
            return true;
        }
        return false;
    }

private:
    double lastChangeMs = -1.0e300;
    double lastDataMs = -1.0e300;
    double lastFrameMs = -1.0e300;
    double dataFrameIntervalMs = dataIntervalMs;
    bool wasOnScreen = false;
};
