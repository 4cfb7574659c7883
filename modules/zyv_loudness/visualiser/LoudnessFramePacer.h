#pragma once

/**
    Decides, once per display tick, whether the visualiser draws a frame. A frame is
    due while something it shows changes (new measurements, parameters, layout, the
    mouse) and for a while after the last change, so that eased ranges and fading
    hints finish at the full rate; after that one frame per idle interval keeps what
    follows the clock alone current. Nothing is due while the host is not on screen;
    coming back on screen counts as a change. Message thread only.
*/
class LoudnessFramePacer
{
public:
    /** Full rate after a change: the display hints fade out over 3 s, ranges ease in under 2 s. */
    static constexpr double settleMs = 3500.0;
    /** The frame interval while nothing changes. */
    static constexpr double idleIntervalMs = 500.0;

    /** Something shown changed at nowMs. */
    void noteChange (double nowMs) noexcept { lastChangeMs = nowMs; }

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

        if (nowMs - lastChangeMs < settleMs || ! (nowMs - lastFrameMs < idleIntervalMs))
        {
            lastFrameMs = nowMs;
            return true;
        }
        return false;
    }

private:
    double lastChangeMs = -1.0e300;
    double lastFrameMs = -1.0e300;
    bool wasOnScreen = false;
};
