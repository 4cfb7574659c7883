#include "zyv_loudness/measurement/meters/LoudnessMeterBank.h"

void LoudnessMeterBank::configure (const Settings& settings, LoudnessMeterBank& bank, float scale)
{
    bank.setWeighting (settings.weighting);
    bank.setRmsWindowMs (scale * settings.rmsWindowMs);
    bank.setMomentaryWindowMs (scale * settings.momentaryWindowMs);
    bank.setShortTermWindowMs (scale * settings.shortTermWindowMs);
    bank.adaptiveMode = settings.adaptiveType;
    bank.adaptiveEdges = settings.adaptiveEdges ? 1 : 0;
    bank.adaptiveThreshold = settings.adaptiveThreshold;
    bank.detectorEQ.setSettings (settings.detector);
}
