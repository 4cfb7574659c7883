/*
 * Carries meter-bank options from the parameter set into a bank in two steps:
 * readMeterBankSettings gathers them into a Settings value, and configure applies such a value.
 * Between the two, a caller can still change the value, for instance its detector part, which the
 * first step leaves alone.
 */
#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"

#include "zyv_loudness/measurement/meters/LoudnessMeterBankSettings.h"
#include "zyv_loudness/params/LoudnessParams.h"

LoudnessMeterBank::Settings readMeterBankSettings (const LoudnessParams& params)
{
    LoudnessMeterBank::Settings settings;
    settings.weighting = params.getInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2);
    settings.rmsWindowMs = params.getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS);
    settings.momentaryWindowMs = params.getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS);
    settings.shortTermWindowMs = params.getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS);
    settings.adaptiveType = params.getInt (PLUGIN_PARAM_INT_ADAPTIVE_TYPE);
    settings.adaptiveEdges = params.getAdaptiveEdges();
    settings.adaptiveThreshold = params.getFloat (PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD);
    return settings;
}

void LoudnessMeterBank::configure (const Settings& settings, LoudnessMeterBank& bank, float scale)
{
    bank.setWeighting (settings.weighting);
    // The factor stretches the three time windows together and nothing else: with a scale of 0.5,
    // a 400 ms window is set as 200 ms.
    bank.setRmsWindowMs (scale * settings.rmsWindowMs);
    bank.setMomentaryWindowMs (scale * settings.momentaryWindowMs);
    bank.setShortTermWindowMs (scale * settings.shortTermWindowMs);
    bank.adaptiveMode = settings.adaptiveType;
    bank.adaptiveEdges = settings.adaptiveEdges ? 1 : 0;
    bank.adaptiveThreshold = settings.adaptiveThreshold;
    bank.detectorEQ.setSettings (settings.detector);
}
