// Writes the tests' synthetic programmes as 32-bit float WAV files, each at a chosen integrated
// loudness (libebur128) or at its own; makeClassical and makeLoudMaster as in MainJobExportTest.
#include "MainJobProgrammes.h"
#include <cstdio>
#include <cstdint>
#include <string>
using namespace mainjob;

// The level follows a raised cosine with a 15 s period, from -30 dB at t = 0 through -15 dB at
// 3.75 s to 0 dB at 7.5 s, so 60 s holds four swells. Peak normalising comes after the swell,
// which would otherwise move the peak.
static juce::AudioBuffer<float> makeClassical (double rate, double seconds)
{
    auto pad = makeMusic (rate, seconds, 2, 11);
    for (int i = 0; i < pad.getNumSamples(); ++i)
    {
        const auto t = i / rate;
        const auto db = -30.0 + 15.0 * (1.0 - std::cos (twoPi * t / 15.0));
        for (int c = 0; c < 2; ++c)
            pad.setSample (c, i, pad.getSample (c, i) * dbToGain (db));
    }
    normalisePeak (pad, -8.0);
    return pad;
}

// A linear gain of 6, about 15.6 dB, drives the music into tanh, which squeezes loud samples far
// more than quiet ones: 0.05 becomes about 0.29, while 0.5 becomes about 0.995.
static juce::AudioBuffer<float> makeLoudMaster (double rate, double seconds)
{
    auto b = makeMusic (rate, seconds, 2, 5);
    b.applyGain (6.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (c, i, std::tanh (b.getSample (c, i)));
    normalisePeak (b, -0.1);
    return b;
}

// Writes the value in the machine's own byte order; WAV fields are little-endian, so this needs a
// little-endian machine.
static void put32 (FILE* f, uint32_t v) { fwrite (&v, 4, 1, f); }
static void put16 (FILE* f, uint16_t v) { fwrite (&v, 2, 1, f); }

static bool writeWav (const std::string& path, const juce::AudioBuffer<float>& b, int rate)
{
    FILE* f = fopen (path.c_str(), "wb");
    if (! f) return false;
    const uint32_t ch = (uint32_t) b.getNumChannels(), n = (uint32_t) b.getNumSamples();
    const uint32_t bytes = ch * n * 4;
    // The RIFF size leaves out its own first 8 bytes, so the 44-byte header adds 36 to the sample
    // bytes. Format code 3 marks float samples.
    fwrite ("RIFF", 1, 4, f); put32 (f, 36 + bytes); fwrite ("WAVE", 1, 4, f);
    fwrite ("fmt ", 1, 4, f); put32 (f, 16); put16 (f, 3); put16 (f, (uint16_t) ch); put32 (f, (uint32_t) rate);
    put32 (f, (uint32_t) rate * ch * 4); put16 (f, (uint16_t) (ch * 4)); put16 (f, 32);
    fwrite ("data", 1, 4, f); put32 (f, bytes);
    // The buffer is stored channel by channel but WAV wants frames, hence samples outside and
    // channels inside.
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < ch; ++c) { float v = b.getSample ((int) c, (int) i); fwrite (&v, 4, 1, f); }
    // Closing flushes buffered data, so a late write error shows up here.
    return fclose (f) == 0;
}

// level: integrated LUFS to scale to, or NAN to keep the programme's own level.
static void emit (const char* name, juce::AudioBuffer<float> b, double rate, double level)
{
    if (! std::isnan (level))
    {
        // The gain is the difference in dB: a programme measured at -18 with a level of -31 is
        // turned down by 13 dB. Since b is passed by value, the caller's buffer stays as it was.
        const auto now = measure (b, rate).integrated;
        b.applyGain (dbToGain (level - now));
    }
    // Measured again after scaling, so the printed figures describe the samples that are written.
    const auto r = measure (b, rate);
    std::printf ("%-14s I %7.2f LUFS  LRA %5.2f  TP %6.2f dBTP  SP %6.2f dBFS\n", name, r.integrated, r.range, r.truePeak, r.samplePeak);
    writeWav (std::string (name) + ".wav", b, (int) rate);
}

int main()
{
    const double rate = 48000.0, seconds = 60.0;
    emit ("quiet-speech", makeSpeech (rate, seconds, 2, 10), rate, -31.0);
    emit ("speech", makeSpeech (rate, seconds, 2, 2), rate, -22.0);
    emit ("music", makeMusic (rate, seconds, 2, 1), rate, -23.0);
    emit ("music-19", makeMusic (rate, seconds, 2, 8), rate, -19.0);
    emit ("speech-16", makeSpeech (rate, seconds, 2, 6), rate, -16.0);
    emit ("classical", makeClassical (rate, seconds), rate, NAN);
    emit ("loud-master", makeLoudMaster (rate, seconds), rate, NAN);
    return 0;
}
