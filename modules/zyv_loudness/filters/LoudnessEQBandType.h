#pragma once

/** Shapes of an equaliser band, as "eqBand1Type" … "eqBand8Type" hold them; a value above 4 designs nothing. */
struct LoudnessEQBandType
{
    enum Type : int
    {
        Bell = 0,
        LowShelf = 1,
        HighShelf = 2,
        Notch = 3,
        Tilt = 4
    };
};
