#pragma once

#include "zyv_loudness/visualiser/LoudnessDisplayRange.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** The pure geometry of axis ticks, tick texts and label boxes. */
namespace LoudnessAxisLabels
{
/** One tick of an axis. */
struct Tick
{
    float value = 0.0f;
    bool major = true;
};

/** Value ticks: multiples of step covering the range rounded to 0.01; nothing for a step that is not positive and finite. */
std::vector<Tick> computeValueTicks (LoudnessValueRange range, float step);
/** Frequency ticks on an FFT scale (0 linear, 1 log, 2 note, 3 mel) within [low, high]. */
std::vector<Tick> computeFrequencyTicks (float low, float high, int scale);
/** The MIDI note of a frequency, rounded with halves away from zero. */
int noteNumber (float frequency) noexcept;
/** Tick text of the strip (column false) or the column (true): values, frequencies, or C-octave on the note scale. */
juce::String formatTick (float value, bool values, int scale, bool column);

/** What a label candidate is scored against. */
struct CandidateContext
{
    float width = 0.0f, height = 0.0f;
    bool clamp = false;
    juce::Rectangle<float> bounds, obstacle, target;
};

/** A scored candidate. */
struct Candidate
{
    juce::Rectangle<float> rect;
    bool overlaps = false;
    float overlapArea = 0.0f;
    float distanceSquared = 0.0f;
};

/** Places a candidate at (x, y), clamped when asked, and scores its overlap with the obstacle and its distance to the target. */
void scoreLabelCandidate (Candidate& result, const CandidateContext& context, float x, float y);
/** Whether a candidate beats the best so far: only it clear, or a smaller overlap, or (both clear) nearer. */
bool isBetterCandidate (const Candidate& candidate, const Candidate& best) noexcept;

/**
    Top-left corner of a label box W x H (text height textH, font height fontH)
    anchored at (x, y) in a mode, clamped into area when asked; in mode 10 moved
    off the grown mouse area when it overlaps it.
*/
juce::Point<float> placeLabelBox (float x, float y, juce::Rectangle<float> area, int mode, float W, float H, float textW, float textH,
                                  float fontH, bool clamp, juce::Rectangle<float> mouseArea);
} // namespace LoudnessAxisLabels
