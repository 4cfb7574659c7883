#pragma once

#include "zyv_loudness/LoudnessTest/LoudnessTest_FileCheck.h"
#include "zyv_loudness/filecheck/LoudnessFileCheck.h"
#include "zyv_loudness/filecheck/LoudnessFileCheckCli.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace filechecktest
{
    using Check = LoudnessFileCheck;

    /** A fresh folder that is removed with everything in it. */
    struct TempFolder
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("zyv-filecheck-" + juce::Uuid().toString(), "", false);

        TempFolder() { folder.createDirectory(); }
        ~TempFolder() { folder.deleteRecursively(); }

        juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }
    };

    /** A sine of the given peak amplitude on every channel. */
    inline juce::AudioBuffer<float> tone (int channels, int frames, double rate, double amplitude = 0.1, double frequency = 997.0)
    {
        juce::AudioBuffer<float> buffer (channels, frames);

        for (int i = 0; i < frames; ++i)
        {
            const auto v = static_cast<float> (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));

            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, v);
        }

        return buffer;
    }

    /** Interleaved frames (as the R128 signal generators make them) in a channel buffer. */
    inline juce::AudioBuffer<float> fromInterleaved (const std::vector<float>& frames, int channels)
    {
        const int n = static_cast<int> (frames.size() / static_cast<std::size_t> (channels));
        juce::AudioBuffer<float> buffer (channels, n);

        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, frames[static_cast<std::size_t> (i * channels + c)]);

        return buffer;
    }

    /** Runs the command line on the given arguments; stdout and stderr are captured. */
    struct CliRun
    {
        int code = -1;
        std::string out, err;
    };

    inline CliRun runCli (const juce::StringArray& arguments)
    {
        CliRun run;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run.code = LoudnessFileCheckCli::run (juce::ArgumentList ("ZYV Kavrel", arguments));
        run.err = testing::internal::GetCapturedStderr();
        run.out = testing::internal::GetCapturedStdout();
        return run;
    }
}
