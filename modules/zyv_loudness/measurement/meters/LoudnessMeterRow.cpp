/*
 * Puts a meter row into its unmeasured state, both on construction and on a later reset.
 */
#include "zyv_loudness/measurement/meters/LoudnessMeterRow.h"

LoudnessMeterRow::LoudnessMeterRow()
{
    resetReadings();
}

void LoudnessMeterRow::resetReadings()
{
    constexpr auto minusInfinity = -std::numeric_limits<float>::infinity();

    value.fill (minusInfinity);
    sum.fill (-std::numeric_limits<double>::infinity());
    maximum.fill (minusInfinity);
    count.fill (0.0);
    edgeLevel.fill (minusInfinity);
    // Default holds also fall back to a hold length of 1 sample and a capacity of 0, so their
    // lengths have to be set again.
    hold = {};
    edgeState.fill (0);
    fill.fill (0);
    span.fill (0);
    sumsFromRestart.fill (0);
    resetIntegratedCache();
}
