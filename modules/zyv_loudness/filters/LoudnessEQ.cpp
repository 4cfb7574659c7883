/*
 * Filters each channel through a cascade of biquad sections built from the equaliser settings, and
 * computes the matching magnitude curves. A channel holds two halves, each a complete design with
 * its own memories: updateSmoothing() smooths the settings and, once they have moved far enough,
 * builds the new design in the standby half; processing then crossfades to it over one block and
 * swaps the halves. Channel 0 has to be processed first in a block, because its call prepares
 * every channel. update() sizes the channels and tables and must run before processing.
 */
#include "zyv_loudness/filters/LoudnessEQ.h"

#include "zyv_common/dsp/BiquadDesign.h"
#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_common/dsp/LoudnessLevels.h"
#include "zyv_loudness/filters/LoudnessContourGains.h"
#include "zyv_loudness/filters/LoudnessContourType.h"
#include "zyv_loudness/filters/LoudnessEQSmoothing.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Marks a cached contour range that was computed without a reference level.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

/** Equal or less than tolerance apart; never for NaN. */
bool within (float a, float b, float tolerance) noexcept
{
    // The equality test catches two equal infinities, whose difference is NaN and would fail the
    // tolerance test.
    return a == b || std::abs (a - b) < tolerance;
}

/** A gain too small to design a section for (NaN included). */
bool isNegligibleGain (float g) noexcept
{
    // Written as a negated >= because every comparison with NaN is false; the second test also
    // rejects infinities. The threshold is in dB, so 0.0005 dB designs no section.
    return ! (std::abs (g) >= 0.001f) || ! std::isfinite (g);
}

/** g limited to -limit .. limit; NaN stays NaN, so that it designs nothing. */
float clampGain (float g, float limit) noexcept
{
    return g < -limit ? -limit : (g > limit ? limit : g);
}

// Compares the settings that decide which sections exist and in what order. Frequencies, gains and
// Qs are left out because a change in them normally alters coefficients alone; adaptiveQ is
// compared separately in updateSmoothing().
bool sameDiscreteFields (const LoudnessEQ::Settings& a, const LoudnessEQ::Settings& b) noexcept
{
    if (a.utilLpEnabled != b.utilLpEnabled || a.utilHpEnabled != b.utilHpEnabled
        || a.utilLpSlope != b.utilLpSlope || a.utilHpSlope != b.utilHpSlope)
        return false;

    for (size_t i = 0; i < a.bands.size(); ++i)
        if (a.bands[i].enabled != b.bands[i].enabled || a.bands[i].type != b.bands[i].type)
            return false;

    return true;
}
} // namespace

//==============================================================================
void LoudnessEQ::SectionList::reset() noexcept
{
    for (auto& s : sections)
        s.reset();

    // With a count of 0 the loop in processSample() does nothing, so an empty list passes the
    // signal through.
    count = 0;
}

void LoudnessEQ::BandSet::reset() noexcept
{
    adapted.reset();
    plain.reset();
    settings = Settings {};
    // This is a linear factor, whereas settings.outputGain is in dB; setupChannel() derives one
    // from the other.
    outputGain = 1.0;
    clearStates();
}

// Leaves the memories alone, so that the caller decides whether the filters continue from the
// other half's history through copyStatesFrom() or start from zero through clearStates().
void LoudnessEQ::BandSet::copyDesignFrom (const BandSet& other) noexcept
{
    adapted = other.adapted;
    plain = other.plain;
    settings = other.settings;
    outputGain = other.outputGain;
}

void LoudnessEQ::BandSet::copyStatesFrom (const BandSet& other) noexcept
{
    states = other.states;
}

void LoudnessEQ::BandSet::clearStates() noexcept
{
    for (auto& s : states)
        s.reset();
}

//==============================================================================
LoudnessEQ::LoudnessEQ (LoudnessParams* engineParams)
    : LoudnessContour (engineParams)
{
    resetContourRangeCache();
}

LoudnessEQ::~LoudnessEQ()
{
    release();
}

void LoudnessEQ::setSmoothingTimes (int newAttackSamples, int newReleaseSamples) noexcept
{
    // The times are just stored; they take effect when getSmoothingTimes() is next called, without
    // a redesign.
    attackSamples = newAttackSamples;
    releaseSamples = newReleaseSamples;
}

//==============================================================================
LoudnessEQ::Settings LoudnessEQ::readSettings() const noexcept
{
    Settings s;
    // The contour type is fixed here instead of being read from a parameter. Without an engine the
    // remaining fields keep their defaults.
    s.contourType = LoudnessContourType::LOUDNESS_CONTOUR_NONE;

    if (engine == nullptr)
        return s;

    const auto& p = *engine;
    s.utilLpEnabled = p.getBool (PLUGIN_PARAM_BOOL_EQ_UTIL_LP_ENABLED);
    s.utilHpEnabled = p.getBool (PLUGIN_PARAM_BOOL_EQ_UTIL_HP_ENABLED);
    s.adaptiveQ = p.getBool (PLUGIN_PARAM_BOOL_EQ_ADAPTIVE_Q);
    s.utilLpSlope = p.getInt (PLUGIN_PARAM_INT_EQ_UTIL_LP_SLOPE);
    s.utilHpSlope = p.getInt (PLUGIN_PARAM_INT_EQ_UTIL_HP_SLOPE);
    s.utilLpFreq = p.getFloat (PLUGIN_PARAM_FLOAT_EQ_UTIL_LP_FREQ);
    s.utilHpFreq = p.getFloat (PLUGIN_PARAM_FLOAT_EQ_UTIL_HP_FREQ);
    s.utilLpQ = p.getFloat (PLUGIN_PARAM_FLOAT_EQ_UTIL_LP_Q);
    s.utilHpQ = p.getFloat (PLUGIN_PARAM_FLOAT_EQ_UTIL_HP_Q);
    s.outputGain = p.getFloat (PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2);
    s.referenceSpl = p.getFloat (PLUGIN_PARAM_FLOAT_REFERENCE_SPL);
    // Both weights are percentages in the parameter table and fractions from here on: 50 becomes
    // 0.5.
    s.eqWeight = p.getFloat (PLUGIN_PARAM_FLOAT_EQ_WEIGHT) / 100.0f;
    s.contourWeight = p.getFloat (PLUGIN_PARAM_FLOAT_CONTOUR_WEIGHT) / 100.0f;

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = s.bands[static_cast<size_t> (b)];
        // Each band's parameter is found from the index of the same parameter in band 1, so b
        // counts from 0.
        band.enabled = p.getBool (LoudnessParams::getBandParamIndex (b, PLUGIN_PARAM_BOOL_EQ_BAND_1_ENABLED));
        band.type = p.getInt (LoudnessParams::getBandParamIndex (b, PLUGIN_PARAM_INT_EQ_BAND_1_TYPE));
        band.freq = p.getFloat (LoudnessParams::getBandParamIndex (b, PLUGIN_PARAM_FLOAT_EQ_BAND_1_FREQ));
        band.gain = p.getFloat (LoudnessParams::getBandParamIndex (b, PLUGIN_PARAM_FLOAT_EQ_BAND_1_GAIN));
        band.q = p.getFloat (LoudnessParams::getBandParamIndex (b, PLUGIN_PARAM_FLOAT_EQ_BAND_1_Q));
    }

    return s;
}

//==============================================================================
void LoudnessEQ::appendSection (SectionList& list, const BiquadSection& section) noexcept
{
    // A section beyond the capacity is dropped without notice. The bound also protects the
    // memories, because processSample() uses the same index for a section and its state.
    if (list.count < maxSections)
        list.sections[static_cast<size_t> (list.count++)] = section;
}

// Builds both section lists from one set of settings: the adapted one is heard and displayed, the
// plain one is display data without the contour's influence. The memories are not touched, so a
// caller that changes the layout has to clear them itself.
void LoudnessEQ::setupChannel (BandSet& bandSet, const Settings& settings) const noexcept
{
    bandSet.settings = settings;
    bandSet.outputGain = decibelsToGainDouble (false, static_cast<double> (settings.outputGain));
    bandSet.adapted.reset();
    bandSet.plain.reset();

    // Without a rate nothing can be designed: the lists stay pass-through.
    if (! (sampleRate > 0.0))
        return;

    for (auto adapt : { false, true })
    {
        // The order is high-pass, bands, low-pass in both lists. It also fixes which memory
        // belongs to which section, so reordering would hand a filter another filter's history.
        auto& list = adapt ? bandSet.adapted : bandSet.plain;

        if (settings.utilHpEnabled)
            designUtilityFilter (list, true, settings.utilHpSlope, settings.utilHpFreq, settings.utilHpQ);

        for (int b = 0; b < numBands; ++b)
            designBand (list, settings, b, adapt);

        if (settings.utilLpEnabled)
            designUtilityFilter (list, false, settings.utilLpSlope, settings.utilLpFreq, settings.utilLpQ);
    }
}

void LoudnessEQ::designUtilityFilter (SectionList& list, bool highPass, int slopeChoice, float freq, float q) const noexcept
{
    const auto f = clampNormalizedFrequency (freq, sampleRate, 0.98f);
    const auto order = LoudnessParams::getFilterOrderForSlopeFrom12 (slopeChoice);

    float qs[4] = { 0.707f, 0.707f, 0.707f, 0.707f };
    int count = 0;
    bool firstOrder = false;
    computeButterworthQ (order, qs, count, firstOrder);
    // qs has room for four values, so the loops below must not run past that.
    count = std::min (count, 4);

    // The user's Q scales the Butterworth Qs geometrically: their product grows by q / 0.707.
    auto base = clampToRange (q, 0.2f, 20.0f) / 0.707f;

    // Taking the count-th root spreads the user's factor evenly. With q = 1.414 and Butterworth Qs
    // of 0.541 and 1.307, the base of 2 becomes 1.414 and the Qs become about 0.765 and 1.848:
    // their product goes from 0.707 to 1.414. A q of 0.707 leaves the Butterworth values as they
    // are.
    if (count > 1)
        base = std::pow (base, 1.0f / static_cast<float> (count));

    for (int k = 0; k < count; ++k)
        qs[k] = clampToRange (base * qs[k], 0.2f, 20.0f);

    // The first-order section takes no Q, so the user's Q has no effect on it.
    if (firstOrder)
    {
        BiquadSection s;
        if (highPass)
            designFirstOrderHighPass (s, sampleRate, f);
        else
            designFirstOrderLowPass (s, sampleRate, f);
        appendSection (list, s);
    }

    for (int k = 0; k < count; ++k)
    {
        BiquadSection s;
        if (highPass)
            designHighPass (s, sampleRate, f, qs[k]);
        else
            designLowPass (s, sampleRate, f, qs[k]);
        appendSection (list, s);
    }
}

void LoudnessEQ::designBand (SectionList& list, const Settings& settings, int band, bool adaptContour) const noexcept
{
    const auto& b = settings.bands[static_cast<size_t> (band)];

    if (! b.enabled || b.type < LoudnessEQBandType::Bell || b.type > LoudnessEQBandType::Tilt)
        return;

    const auto f = clampNormalizedFrequency (b.freq, sampleRate, 0.98f);
    const auto qc = clampToRange (b.q, 0.2f, 20.0f);
    // The gain is limited before the weight is applied, so a weight of 2 can still take a band to
    // 30 dB.
    const auto g0 = clampGain (b.gain, 15.0f);
    const auto w = settings.eqWeight;

    BiquadSection s;

    switch (b.type)
    {
        case LoudnessEQBandType::Bell:
        {
            // Bell is the one type that follows the contour; the other types design the same
            // section in both lists. The negligible test comes after the adaptation, since the
            // contour can cancel a gain, and the Q limit likewise gets the final gain.
            auto g = g0 * w;

            if (adaptContour)
                g = adaptBandGain (settings, g, f);

            if (isNegligibleGain (g))
                return;

            designPeak (s, sampleRate, f, limitBandQ (settings.adaptiveQ, qc, g), g);
            appendSection (list, s);
            return;
        }

        case LoudnessEQBandType::LowShelf:
        case LoudnessEQBandType::HighShelf:
        {
            const auto g = g0 * w;

            if (isNegligibleGain (g))
                return;

            if (b.type == LoudnessEQBandType::LowShelf)
                designLowShelf (s, sampleRate, f, limitBandQ (settings.adaptiveQ, qc, g), g);
            else
                designHighShelf (s, sampleRate, f, limitBandQ (settings.adaptiveQ, qc, g), g);

            appendSection (list, s);
            return;
        }

        case LoudnessEQBandType::Notch:
            designNotchBand (list, settings, f, qc, g0 * w);
            return;

        case LoudnessEQBandType::Tilt:
            designTiltBand (list, settings, f, qc, g0);
            return;

        default:
            return;
    }
}

void LoudnessEQ::designNotchBand (SectionList& list, const Settings& settings, float f, float qc, float g) const noexcept
{
    // A notch only cuts; the wet blend leaves exactly g dB at the centre instead of a null.
    if (isNegligibleGain (g) || g > 0.0f)
        return;

    BiquadSection s;
    designNotch (s, sampleRate, f, limitBandQ (settings.adaptiveQ, qc, g));
    s.wet = true;
    // The notch itself is 0 at its centre, so what remains there is the dry part, 1 - wetMix =
    // 10^(g/20). For g = -6 dB that is about 0.501, giving a wetMix of about 0.499.
    s.wetMix = std::clamp (1.0 - std::pow (10.0, static_cast<double> (g) / 20.0), 0.0, 1.0);
    appendSection (list, s);
}

void LoudnessEQ::designTiltBand (SectionList& list, const Settings& settings, float f, float qc, float g0) const noexcept
{
    if (isNegligibleGain (g0))
        return;

    // Turns the spectrum about f: down below and up above for a positive gain.
    const auto gLow = getBandGain (settings, -g0, f, false);
    // Both gains come out limited and weighted: g0 = 6 with a weight of 0.5 gives -3 dB below and
    // +3 dB above. One tilt band can therefore take two places in the list.
    const auto gHigh = getBandGain (settings, g0, f, false);
    BiquadSection s;

    if (! isNegligibleGain (gLow))
    {
        designLowShelf (s, sampleRate, f, limitBandQ (settings.adaptiveQ, qc, gLow), gLow);
        appendSection (list, s);
        // The same object is reused for the high shelf, so nothing of the low shelf may remain in
        // it.
        s.reset();
    }

    if (! isNegligibleGain (gHigh))
    {
        designHighShelf (s, sampleRate, f, limitBandQ (settings.adaptiveQ, qc, gHigh), gHigh);
        appendSection (list, s);
    }
}

//==============================================================================
float LoudnessEQ::getBandGain (const Settings& settings, float gainDb, float frequency, bool adapt) noexcept
{
    // Limit first, weight second, as in designBand(), so that both routes give the same gain for
    // the same settings.
    const auto g = clampGain (gainDb, 15.0f) * settings.eqWeight;

    if (isNegligibleGain (g) || ! adapt)
        return g;

    return adaptBandGain (settings, g, frequency);
}

// The ceiling grows with weights above 1: a weight of 2 allows 60 dB, while 0.5 keeps 30. A NaN
// weight fails the comparison and also gets 30.
float LoudnessEQ::getGainLimit (const Settings& settings) noexcept
{
    const auto w = std::abs (settings.eqWeight);
    return w > 1.0f ? 30.0f * w : 30.0f;
}

float LoudnessEQ::adaptBandGain (const Settings& settings, float gainDb, float frequency) noexcept
{
    if (isNegligibleGain (gainDb))
        return 0.0f;

    const auto limit = getGainLimit (settings);
    const auto cw = settings.contourWeight;

    // A weight that is not finite counts as no contour weight.
    if (! std::isfinite (cw) || std::abs (cw) < 0.001f)
        return clampGain (gainDb, limit);

    const auto d = computeContourDelta (settings, gainDb, frequency);
    // The contour weight saturates at 1 in either direction, and a negative one turns the
    // correction round. The sum is limited again because the contour part comes on top of an
    // already weighted gain.
    return clampGain (gainDb + d * std::clamp (cw, -1.0f, 1.0f), limit);
}

// Measures how much the contour's gain at this frequency differs between two levels that lie
// gainDb apart: the reference level, and that level raised by the gain.
float LoudnessEQ::computeContourDelta (const Settings& settings, float gainDb, float frequency) noexcept
{
    const auto g = gainDb;

    if (isNegligibleGain (g) || ! LoudnessContourType::isEqualLoudness (settings.contourType))
        return 0.0f;

    float level1, level2;

    // Beyond 100 dB the two levels no longer fit into the 100 phon span. The bounds passed to
    // std::clamp below would cross, which it does not allow, so the extremes are set directly.
    if (g > 100.0f)
    {
        level1 = 120.0f;
        level2 = 20.0f;
    }
    else if (g < -100.0f)
    {
        level1 = 20.0f;
        level2 = 120.0f;
    }
    else
    {
        // Both levels stay inside the contour's 20 .. 120 phon.
        const auto raised = settings.referenceSpl + g;
        // With reference 80 and g = 10 the levels are 90 and 80. With reference 115 the raised
        // level of 125 is held at 120 and the other follows to 110, so the distance stays g. A cut
        // works the same way: reference 25 with g = -10 gives 20 and 30.
        level1 = std::clamp (raised, std::max (20.0f, 20.0f + g), std::min (120.0f, 120.0f + g));
        level2 = std::clamp (level1 - g, 20.0f, 120.0f);
    }

    const auto d = getContourGainDb (settings.contourType, frequency, level2)
                 - getContourGainDb (settings.contourType, frequency, level1);

    return std::isfinite (d) ? d : 0.0f;
}

//==============================================================================
bool LoudnessEQ::settingsEqual (const Settings& a, const Settings& b) noexcept
{
    // The output gain is deliberately absent from this comparison: it needs no new sections, and
    // updateSmoothing() treats it as a case of its own.
    if (a.contourType != b.contourType
        || a.utilLpEnabled != b.utilLpEnabled || a.utilHpEnabled != b.utilHpEnabled || a.adaptiveQ != b.adaptiveQ
        || a.utilLpSlope != b.utilLpSlope || a.utilHpSlope != b.utilHpSlope)
        return false;

    if (! within (a.utilLpFreq, b.utilLpFreq, 1.0f) || ! within (a.utilHpFreq, b.utilHpFreq, 1.0f)
        || ! within (a.utilLpQ, b.utilLpQ, 0.001f) || ! within (a.utilHpQ, b.utilHpQ, 0.001f))
        return false;

    // The reference level only shapes a design that follows an equal-loudness contour.
    const auto contourActive = std::abs (a.contourWeight) >= 0.001f || std::abs (b.contourWeight) >= 0.001f;
    const auto equalLoudness = LoudnessContourType::isEqualLoudness (a.contourType)
                            || LoudnessContourType::isEqualLoudness (b.contourType);

    if (contourActive && equalLoudness && ! within (a.referenceSpl, b.referenceSpl, 0.01f))
        return false;

    if (! within (a.eqWeight, b.eqWeight, 0.001f) || ! within (a.contourWeight, b.contourWeight, 0.001f))
        return false;

    for (size_t i = 0; i < a.bands.size(); ++i)
    {
        const auto& x = a.bands[i];
        const auto& y = b.bands[i];

        if (x.enabled != y.enabled || x.type != y.type || ! within (x.freq, y.freq, 1.0f)
            || ! within (x.gain, y.gain, 0.01f) || ! within (x.q, y.q, 0.001f))
            return false;
    }

    return true;
}

bool LoudnessEQ::settingsNearlyEqual (const Settings& a, const Settings& b) noexcept
{
    return within (a.outputGain, b.outputGain, 0.01f) && settingsEqual (a, b);
}

bool LoudnessEQ::sameStructure (const Settings& a, const Settings& b, const BandSet& setA, const BandSet& setB) noexcept
{
    // Only the adapted lists are counted because the memories belong to them. The count is needed
    // besides the discrete fields: a bell whose gain becomes negligible drops out of the list and
    // shifts every later section by one place.
    return setA.adapted.count == setB.adapted.count && sameDiscreteFields (a, b);
}

//==============================================================================
void LoudnessEQ::resetChannel (Channel& channel) noexcept
{
    for (auto& half : channel.halves)
        half.reset();

    channel.activeHalf = 0;
    channel.targetSettings = Settings {};
    channel.currentSettings = Settings {};
    initFilterSmoothing (channel.smoothing);
    // An invalid channel gets its first design from the next updateSmoothing(), unless
    // applyBandSettings() supplies it before then.
    channel.valid = false;
    channel.crossfadePending = false;
    channel.responseChanged = true;
}

LoudnessSmoothingTimes LoudnessEQ::getSmoothingTimes() const noexcept
{
    LoudnessSmoothingTimes times;
    // A block size not set yet counts as one sample, so the smoother does not receive a length of
    // zero or less.
    times.blockSize = std::max (blockSize, 1);
    times.attack = attackSamples;
    times.release = releaseSamples;
    times.ballisticsType = engine != nullptr ? engine->getInt (PLUGIN_PARAM_INT_BALLISTICS_TYPE) : 0;
    return times;
}

std::int64_t LoudnessEQ::getBlockToken() const noexcept
{
    // The engine's sample clock moves once per engine block: one dither draw per block.
    return engine != nullptr ? static_cast<std::int64_t> (engine->getProcessedSamples()) : 0;
}

float LoudnessEQ::getDitherStrength() const noexcept
{
    return engine != nullptr ? engine->getFloat (PLUGIN_PARAM_FLOAT_DITHER_STRENGTH) : 0.0f;
}

// Starts a channel afresh with a design in place. Both halves get the same one and no crossfade is
// pending, so the first block is filtered by it from its first sample. The channel must be in
// range.
void LoudnessEQ::applyBandSettings (int channel, const Settings& settings) noexcept
{
    auto& r = channels[static_cast<size_t> (channel)];
    resetChannel (r);

    r.targetSettings = settings;
    r.currentSettings = smoothEQSettings (r.smoothing, r.targetSettings, getSmoothingTimes(), getBlockToken(),
                                          channel, sampleRate, getDitherStrength());
    r.valid = true;

    setupChannel (r.halves[0], r.currentSettings);
    setupChannel (r.halves[1], r.currentSettings);
}

void LoudnessEQ::updateSmoothing (int channel) noexcept
{
    // Calls for other channels return here, because the pass made for channel 0 covers them all.
    // Processing channel 0 twice in a block would run the smoother twice.
    if (channel != 0 || channels.empty())
        return;

    const auto times = getSmoothingTimes();
    const auto token = getBlockToken();
    const auto ditherStrength = getDitherStrength();
    const auto newTarget = readSettings();

    for (auto& r : channels)
    {
        auto& active = r.halves[static_cast<size_t> (r.activeHalf)];
        auto& standby = r.halves[static_cast<size_t> (1 - r.activeHalf)];
        // Copied before currentSettings is overwritten, since the layout comparison further down
        // needs the old values.
        const auto previous = r.currentSettings;

        r.targetSettings = newTarget;
        const auto next = smoothEQSettings (r.smoothing, r.targetSettings, times, token, 0, sampleRate, ditherStrength);

        if (! r.valid)
        {
            // Once designed, the channel counts as applied; otherwise every block would
            // redesign from zeroed memories and crossfade again.
            r.currentSettings = next;
            setupChannel (standby, next);
            standby.clearStates();
            r.valid = true;
            r.crossfadePending = r.responseChanged = true;
            continue;
        }

        // Compared with the settings the active half was designed from, not with those of the last
        // block, so slow movement adds up. A frequency gliding by 0.4 Hz per block differs by 0.4,
        // 0.8 and then 1.2 Hz, and the third block redesigns.
        const auto filtersEqual = settingsEqual (active.settings, next);

        if (filtersEqual && within (next.outputGain, active.settings.outputGain, 0.01f))
        {
            r.currentSettings = next;
            continue;
        }

        r.currentSettings = next;

        if (filtersEqual)
        {
            // Only the output gain moved: the same filters, crossfaded to the new gain.
            standby.copyDesignFrom (active);
            // With equal memories both halves produce the same filter output, so the crossfade
            // amounts to a plain gain ramp. responseChanged stays as it was because the curves do
            // not include the output gain.
            standby.copyStatesFrom (active);
            // Just this field is replaced: the others must keep describing the copied design, or
            // the drift measured above would start again from zero.
            standby.settings.outputGain = next.outputGain;
            standby.outputGain = decibelsToGainDouble (false, static_cast<double> (next.outputGain));
            r.crossfadePending = true;
            continue;
        }

        // The standby half is designed before the comparison below, which reads its section count.
        // The active half stays intact and remains audible until the crossfade has finished.
        setupChannel (standby, next);

        // With the same section layout the memories continue under the new coefficients.
        if (sameStructure (previous, next, active, standby) && previous.adaptiveQ == next.adaptiveQ)
            standby.copyStatesFrom (active);
        else
            standby.clearStates();

        r.crossfadePending = r.responseChanged = true;
    }
}

double LoudnessEQ::processSample (BandSet& bandSet, double x) noexcept
{
    const auto& list = bandSet.adapted;

    for (int i = 0; i < list.count; ++i)
        x = list.sections[static_cast<size_t> (i)].process (x, bandSet.states[static_cast<size_t> (i)]);

    // The gain is applied per half, so a change of output gain is crossfaded together with the
    // filters.
    return x * bandSet.outputGain;
}

//==============================================================================
template <typename In, typename Out>
void LoudnessEQ::processBlock (int channel, const In* input, Out* output, int numSamples, double inputDivisor) noexcept
{
    updateSmoothing (channel);

    const auto readInput = [input, inputDivisor] (int i) noexcept
    {
        // A null input is filtered as silence, which lets the memories decay naturally. The
        // divisor scales the input before filtering and must not be zero.
        return input != nullptr ? static_cast<double> (input[i]) / inputDivisor : 0.0;
    };

    // A channel without a record passes through, as the neutral contour does.
    if (channel < 0 || channel >= std::min (channelCount, static_cast<int> (channels.size())))
    {
        if (output != nullptr)
            for (int i = 0; i < numSamples; ++i)
                output[i] = static_cast<Out> (readInput (i));

        return;
    }

    auto& r = channels[static_cast<size_t> (channel)];

    if (r.crossfadePending)
    {
        auto& from = r.halves[static_cast<size_t> (r.activeHalf)];
        auto& to = r.halves[static_cast<size_t> (1 - r.activeHalf)];
        // An empty block gets a step of 0 in place of a division by zero.
        const auto step = numSamples > 0 ? 1.0f / static_cast<float> (numSamples) : 0.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = readInput (i);
            // Counting from i + 1 makes the last sample belong wholly to the new half: a block of
            // 4 uses 0.25, 0.5, 0.75 and 1. The next block can then run that half alone without a
            // jump.
            const auto weight = static_cast<double> (std::clamp (static_cast<float> (i + 1) * step, 0.0f, 1.0f));
            // Both halves process every sample of the crossfade, so the new one builds up its
            // memories while it fades in.
            const auto y = (1.0 - weight) * processSample (from, x) + weight * processSample (to, x);

            if (output != nullptr)
                output[i] = static_cast<Out> (y);
        }

        r.activeHalf = 1 - r.activeHalf;
        r.crossfadePending = false;
        return;
    }

    auto& active = r.halves[static_cast<size_t> (r.activeHalf)];

    for (int i = 0; i < numSamples; ++i)
    {
        // The filters run even without an output, which keeps their memories in step with the
        // signal.
        const auto y = processSample (active, readInput (i));

        if (output != nullptr)
            output[i] = static_cast<Out> (y);
    }
}

// Works like processBlock(), but walks through the frames and gives all channels of a frame the
// same crossfade weight. Calling updateSmoothing() once with channel 0 prepares them all.
template <typename In, typename Out>
void LoudnessEQ::processFrames (const In* input, Out* output, int numFrames, double inputDivisor) noexcept
{
    updateSmoothing (0);

    const auto numChannels = std::min (channelCount, static_cast<int> (channels.size()));

    if (numChannels <= 0)
        return;

    const auto anyPending = std::any_of (channels.begin(), channels.begin() + numChannels,
                                         [] (const Channel& c) { return c.crossfadePending; });
    const auto step = numFrames > 0 ? 1.0f / static_cast<float> (numFrames) : 0.0f;

    for (int i = 0; i < numFrames; ++i)
    {
        const auto weight = static_cast<double> (std::clamp (static_cast<float> (i + 1) * step, 0.0f, 1.0f));

        for (int c = 0; c < numChannels; ++c)
        {
            auto& r = channels[static_cast<size_t> (c)];
            // The stride is the configured channel count, not the number of channels that have
            // records, because it describes the layout of the caller's buffer.
            const auto index = i * channelCount + c;
            const auto x = input != nullptr ? static_cast<double> (input[index]) / inputDivisor : 0.0;
            auto& active = r.halves[static_cast<size_t> (r.activeHalf)];

            double y;

            if (anyPending && r.crossfadePending)
            {
                auto& to = r.halves[static_cast<size_t> (1 - r.activeHalf)];
                y = (1.0 - weight) * processSample (active, x) + weight * processSample (to, x);
            }
            else
            {
                y = processSample (active, x);
            }

            if (output != nullptr)
                output[index] = static_cast<Out> (y);
        }
    }

    if (anyPending)
    {
        // The swap waits until all frames are done, since activeHalf is read anew for every frame
        // and the old half must stay the source throughout.
        for (int c = 0; c < numChannels; ++c)
        {
            auto& r = channels[static_cast<size_t> (c)];

            if (r.crossfadePending)
            {
                r.activeHalf = 1 - r.activeHalf;
                r.crossfadePending = false;
            }
        }
    }
}

// The overloads differ in sample types alone; the filtering is done in double for each of them. A
// block goes either through these or through processInterleaved(), because both advance the
// smoothing.
void LoudnessEQ::processChannel (int channel, const float* input, float* output, int numSamples, double inputDivisor)
{
    processBlock (channel, input, output, numSamples, inputDivisor);
}

void LoudnessEQ::processChannel (int channel, const float* input, double* output, int numSamples, double inputDivisor)
{
    processBlock (channel, input, output, numSamples, inputDivisor);
}

void LoudnessEQ::processChannel (int channel, const double* input, float* output, int numSamples, double inputDivisor)
{
    processBlock (channel, input, output, numSamples, inputDivisor);
}

void LoudnessEQ::processChannel (int channel, const double* input, double* output, int numSamples, double inputDivisor)
{
    processBlock (channel, input, output, numSamples, inputDivisor);
}

// Expects numFrames times channelCount samples in input and output, with the channels of a frame
// side by side.
void LoudnessEQ::processInterleaved (const float* input, float* output, int numFrames, double inputDivisor)
{
    processFrames (input, output, numFrames, inputDivisor);
}

void LoudnessEQ::processInterleaved (const float* input, double* output, int numFrames, double inputDivisor)
{
    processFrames (input, output, numFrames, inputDivisor);
}

void LoudnessEQ::processInterleaved (const double* input, float* output, int numFrames, double inputDivisor)
{
    processFrames (input, output, numFrames, inputDivisor);
}

void LoudnessEQ::processInterleaved (const double* input, double* output, int numFrames, double inputDivisor)
{
    processFrames (input, output, numFrames, inputDivisor);
}

//==============================================================================
void LoudnessEQ::update()
{
    channels.clear();

    if (channelCount > 0)
    {
        channels.resize (static_cast<size_t> (channelCount));

        for (auto& c : channels)
            resetChannel (c);
    }

    const auto points = static_cast<size_t> (std::max (binCount, 0));
    const auto perChannel = std::vector<std::vector<float>> (static_cast<size_t> (channelCount), std::vector<float> (points, 0.0f));
    plainResponses = perChannel;
    contourBoostResponses = perChannel;
    contourCutResponses = perChannel;

    prepareResponseGrid();

    // Without a sample rate the channels stay invalid, and updateSmoothing() takes over their
    // first design later. The settings are read once so that all channels start alike.
    if (channelCount > 0 && sampleRate > 0.0)
    {
        const auto settings = readSettings();

        for (int c = 0; c < channelCount; ++c)
            applyBandSettings (c, settings);
    }
}

void LoudnessEQ::release()
{
    channels.clear();
    plainResponses.clear();
    contourBoostResponses.clear();
    contourCutResponses.clear();
    gridPhasor1.clear();
    gridPhasor2.clear();
    gridFrequencies.clear();
    cacheBoost.clear();
    cacheCut.clear();
    resetContourRangeCache();
}

//==============================================================================
float LoudnessEQ::getMeanGain() const
{
    const auto n = std::min (channelCount, static_cast<int> (channels.size()));
    double sum = 0.0;
    int count = 0;

    for (int c = 0; c < n; ++c)
    {
        // This is the smoothed gain in dB, so the result is a mean of decibels: 0 and -6 give -3.
        // Without a usable value it is 0 dB.
        const auto g = channels[static_cast<size_t> (c)].currentSettings.outputGain;

        if (isFiniteLevel (g))
        {
            sum += static_cast<double> (g);
            ++count;
        }
    }

    return count > 0 ? static_cast<float> (sum / count) : 0.0f;
}

std::pair<float, float> LoudnessEQ::getDisplayRange() const
{
    return getDisplayRange (0);
}

std::pair<float, float> LoudnessEQ::getDisplayRange (int channel) const
{
    // A channel without a record is shown with the default weight.
    auto w = std::abs (Settings {}.eqWeight);

    if (channel >= 0 && channel < static_cast<int> (channels.size()))
    {
        const auto& r = channels[static_cast<size_t> (channel)];
        // Read from the active half, so that the range belongs to the design whose curves are
        // shown.
        w = std::abs (r.halves[static_cast<size_t> (r.activeHalf)].settings.eqWeight);
    }

    // A weight of 0.5 gives -15 to 15 dB. The fallback equals the range at a weight of 0.01, so
    // the axis does not jump there or collapse to zero height; a NaN weight also ends up with it.
    if (w > 0.01f)
        return { -30.0f * w, 30.0f * w };

    return { -0.3f, 0.3f };
}

const float* LoudnessEQ::getResponse (int channel, int kind) const
{
    // The channel is not checked and must be in range. Pointers to the plain, boost and cut curves
    // become stale when update() or release() replaces the tables.
    const auto c = static_cast<size_t> (channel);

    switch (kind)
    {
        case 1:  return plainResponses[c].data();
        case 2:  return contourBoostResponses[c].data();
        case 3:  return contourCutResponses[c].data();
        default: return responses[c].data();
    }
}

//==============================================================================
void LoudnessEQ::resetContourRangeCache() noexcept
{
    // This flag is what forces a new computation; the cached curves keep their size and old values
    // until then.
    cacheValid = false;
    cacheContourType = 0;
    cacheReferenceLevel = minusInfinity;
    cacheContourWeight = 0.0f;
    cacheEqWeight = 0.0f;
}

void LoudnessEQ::prepareResponseGrid()
{
    gridPhasor1.clear();
    gridPhasor2.clear();
    gridFrequencies.clear();
    cacheBoost.clear();
    cacheCut.clear();
    resetContourRangeCache();

    const auto n = binCount;

    // A single point would make the span below 0.
    if (n < 2)
        return;

    gridPhasor1.resize (static_cast<size_t> (n));
    gridPhasor2.resize (static_cast<size_t> (n));
    gridFrequencies.resize (static_cast<size_t> (n));

    // The points run evenly from 0 to half the sample rate, both included. 513 points give a span
    // of 1024, which at 48000 Hz means steps of 46.875 Hz and 24000 Hz at the last point.
    const auto span = static_cast<double> (2 * n - 2);

    for (int k = 0; k < n; ++k)
    {
        const auto i = static_cast<size_t> (k);
        const auto w = 2.0 * juce::MathConstants<double>::pi * k / span;
        // These are z^-1 and z^-2 on the unit circle. They do not depend on the design, so
        // computing them once spares the sines and cosines for each curve.
        gridPhasor1[i] = { std::cos (w), -std::sin (w) };
        gridPhasor2[i] = { std::cos (2.0 * w), -std::sin (2.0 * w) };
        gridFrequencies[i] = sampleRate > 0.0 ? static_cast<float> (k * sampleRate / span) : 0.0f;
    }
}

// Evaluates every section's transfer function at each grid point and multiplies the results. The
// values are linear magnitudes without the output gain. If a size does not fit, the old curve is
// left as it is.
void LoudnessEQ::computeCascadeMagnitudes (int channel, const SectionList& list,
                                           std::vector<std::vector<float>>& target) const noexcept
{
    const auto n = binCount;

    if (channel < 0 || channel >= channelCount || n < 2 || ! (sampleRate > 0.0)
        || target.size() != static_cast<size_t> (channelCount))
        return;

    auto& values = target[static_cast<size_t> (channel)];
    const auto points = static_cast<size_t> (n);

    if (values.size() < points || gridPhasor1.size() < points || gridPhasor2.size() < points)
        return;

    for (size_t k = 0; k < points; ++k)
    {
        const auto z1 = gridPhasor1[k];
        const auto z2 = gridPhasor2[k];
        std::complex<double> h { 1.0, 0.0 };

        for (int i = 0; i < list.count; ++i)
        {
            const auto& s = list.sections[static_cast<size_t> (i)];
            const auto denominator = 1.0 + s.a1 * z1 + s.a2 * z2;
            // A pole on the unit circle would divide by almost zero; such a point counts as 0 so
            // that no infinity reaches the curve.
            auto hs = std::abs (denominator) > 1e-12 ? (s.b0 + s.b1 * z1 + s.b2 * z2) / denominator
                                                     : std::complex<double> { 0.0, 0.0 };

            // The same dry/wet blend that designNotchBand() sets up; without it the curve would
            // show a full null at the centre.
            if (s.wet)
                hs = s.wetMix * hs + (1.0 - s.wetMix);

            h *= hs;
        }

        values[k] = static_cast<float> (std::abs (h));
    }
}

bool LoudnessEQ::isContourRangeValid (const Settings& settings) const noexcept
{
    const auto points = static_cast<size_t> (std::max (binCount, 0));

    if (! cacheValid || cacheBoost.size() < points || cacheCut.size() < points
        || cacheContourType != settings.contourType
        || ! within (cacheContourWeight, settings.contourWeight, 0.001f)
        || ! within (cacheEqWeight, settings.eqWeight, 0.001f))
        return false;

    // The reference level counts just for types that use it. It is clamped as it was when stored,
    // so 125 and 130 both compare as 120 and share one result.
    if (LoudnessContourType::isEqualLoudness (settings.contourType))
        return within (cacheReferenceLevel, std::clamp (settings.referenceSpl, 20.0f, 120.0f), 0.01f);

    return true;
}

void LoudnessEQ::updateContourRange (const Settings& settings)
{
    if (isContourRangeValid (settings))
        return;

    // Invalidated before the checks, so that an early return leaves no range that
    // copyContourRange() would take for current.
    resetContourRangeCache();

    const auto n = binCount;

    if (n < 2 || ! (sampleRate > 0.0) || gridFrequencies.size() < static_cast<size_t> (n))
        return;

    const auto points = static_cast<size_t> (n);
    cacheBoost.resize (points);
    cacheCut.resize (points);

    const auto w = settings.eqWeight;
    const auto limit = getGainLimit (settings);

    for (size_t k = 0; k < points; ++k)
    {
        const auto f = gridFrequencies[k];
        // The largest boost and cut a band can ask for, 15 dB times the weight, adapted at each
        // frequency and converted to linear gain. Together they form the envelope within which a
        // bell's centre gain can lie.
        cacheBoost[k] = decibelsToGain (false, clampGain (adaptBandGain (settings, 15.0f * w, f), limit));
        cacheCut[k] = decibelsToGain (false, clampGain (adaptBandGain (settings, -15.0f * w, f), limit));
    }

    cacheContourType = settings.contourType;
    cacheReferenceLevel = LoudnessContourType::isEqualLoudness (settings.contourType)
                              ? std::clamp (settings.referenceSpl, 20.0f, 120.0f)
                              : minusInfinity;
    cacheContourWeight = settings.contourWeight;
    cacheEqWeight = settings.eqWeight;
    // Set last, once the curves and the settings they belong to are complete.
    cacheValid = true;
}

void LoudnessEQ::copyContourRange (int channel, const Settings& settings)
{
    const auto n = binCount;
    const auto c = static_cast<size_t> (channel);
    const auto points = static_cast<size_t> (std::max (n, 0));

    // The channel test has to stay first: a negative channel has become a huge index in c, and the
    // later conditions use it.
    if (channel < 0 || channel >= channelCount || n < 2 || ! (sampleRate > 0.0)
        || contourBoostResponses.size() != static_cast<size_t> (channelCount)
        || contourCutResponses.size() != static_cast<size_t> (channelCount)
        || contourBoostResponses[c].size() < points || contourCutResponses[c].size() < points
        || gridPhasor1.size() < points || gridPhasor2.size() < points)
        return;

    // The cache is shared by all channels, so channels with equal settings cost one computation
    // and a copy each.
    updateContourRange (settings);

    if (! cacheValid)
        return;

    std::copy (cacheBoost.begin(), cacheBoost.begin() + n, contourBoostResponses[c].begin());
    std::copy (cacheCut.begin(), cacheCut.begin() + n, contourCutResponses[c].begin());
}

void LoudnessEQ::computeChannelResponses (int channel, const BandSet& bandSet)
{
    computeCascadeMagnitudes (channel, bandSet.adapted, responses);
    computeCascadeMagnitudes (channel, bandSet.plain, plainResponses);
    copyContourRange (channel, bandSet.settings);
}

bool LoudnessEQ::takeResponseChanged (int channel)
{
    if (channel < 0 || channel >= channelCount || channel >= static_cast<int> (channels.size()))
        return false;

    auto& r = channels[static_cast<size_t> (channel)];

    if (! r.responseChanged)
        return false;

    // The curves come from the active half, so this belongs after the block has been processed.
    // Between updateSmoothing() and the swap that half still holds the old design, and the flag
    // would be used up on it.
    computeChannelResponses (channel, r.halves[static_cast<size_t> (r.activeHalf)]);
    r.responseChanged = false;
    return true;
}

void LoudnessEQ::recomputeResponses()
{
    const auto n = std::min (channelCount, static_cast<int> (channels.size()));

    for (int c = 0; c < n; ++c)
    {
        auto& r = channels[static_cast<size_t> (c)];
        r.responseChanged = true;
        // Computed whether or not a change was pending. Clearing the flag afterwards keeps
        // takeResponseChanged() from reporting the same design again.
        computeChannelResponses (c, r.halves[static_cast<size_t> (r.activeHalf)]);
        r.responseChanged = false;
    }
}
