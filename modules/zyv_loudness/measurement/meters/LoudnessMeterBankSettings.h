#pragma once

#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"

class LoudnessParams;

/** The meter-bank settings the parameters ask for: weighting, windows and the adaptive gate.
    The detector settings stay at their defaults; the block routine sets its own. */
LoudnessMeterBank::Settings readMeterBankSettings (const LoudnessParams& params);
