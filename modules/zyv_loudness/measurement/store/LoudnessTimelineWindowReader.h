#pragma once

#include "zyv_loudness/measurement/store/LoudnessTimeline.h"

#include <vector>

/**
    Reads one series of one (type, channel) of a timeline at signed block
    offsets from a current block, either wrapped into a ring of blocks or
    clamped into it, with an optional lower bound that keeps a look-back
    window from reading blocks older than the first one written.
*/
class LoudnessTimelineWindowReader
{
public:
    /** Binds the reader; ringLength is the number of blocks read, ringIndex the current block. */
    LoudnessTimelineWindowReader (LoudnessTimeline& timeline, int type, int channel, int ringIndex, int ringLength,
                                  int component, bool lowerBoundOn, int lowerBound) noexcept;

    /** The value at an offset, wrapped into the ring; minus infinity for an empty ring. */
    float readTimelineWrapped (int offset) const noexcept;
    /** The value at an offset, limited to the ring; minus infinity for an empty ring. */
    float readTimelineClamped (int offset) const noexcept;
    /** The wrapped or clamped read. */
    float read (int offset, bool clamped) const noexcept { return clamped ? readTimelineClamped (offset) : readTimelineWrapped (offset); }

    /** Collects the finite values of count blocks at offsets 0, step, 2 step ... sorted ascending; false when none. */
    bool collectTimelineWindow (std::vector<float>& output, int count, int step, bool clamped) const;

    /** The same reader on another series. */
    LoudnessTimelineWindowReader withComponent (int newComponent) const noexcept;

private:
    float readBlock (int block, bool clamped) const noexcept;

    LoudnessTimeline& timeline;
    int type;
    int channel;
    int ringIndex;
    int ringLength;
    int component;
    bool lowerBoundOn;
    int lowerBound;
};
