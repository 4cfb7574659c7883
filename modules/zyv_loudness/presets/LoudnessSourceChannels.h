#pragma once

/**
    The engine's input channels as the stores see them: how many there are, and the
    percentiles of their measured levels, from which a range preset reads and sets the
    source range. The engine implements it.
*/
class LoudnessSourceChannels
{
public:
    virtual ~LoudnessSourceChannels() = default;

    /** The number of input channels. */
    virtual int getSourceChannelCount() const noexcept = 0;
    /** The levels at two fractions of a channel's level histogram of a loudness type. */
    virtual void getSourcePercentileRange (float& low, float& high, int type, int channel, float lowFraction,
                                           float highFraction) = 0;
    /** Sets the source range of a loudness type from two fractions of its measured levels. */
    virtual void setSourceRangeToPercentiles (int type, float lowFraction, float highFraction) = 0;
};
