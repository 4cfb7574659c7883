#pragma once

#include "zyv_common/dsp/LoudnessRowBuffer.h"
#include "zyv_loudness/params/LoudnessParams.h"

#include <cstdint>

/** What one call of the block routine reads once and hands to every stage. */
struct LoudnessBlockCall
{
    int numInputs = 0;          ///< rows filled and metered
    int numOutputs = 0;         ///< output channels; the gain and output stages cover min(numInputs, numOutputs)
    int callLength = 0;         ///< samples of the host block
    int blockLength = 0;        ///< engine block length
    int ringSize = 2;           ///< bound of both block-ring indices
    int type = 0;               ///< "loudnessTypeV2"
    OutputType outputType = OUTPUT_TYPE_NORMAL;
    LimiterMode limiterMode = LIMITER_MODE_NONE;
    bool bypassed = false;
    bool sidechain = false;
    bool deltaRaster = false;   ///< "rasterType" is a delta raster
    bool playingOffline = false;
    bool flushed = false;       ///< the display queue was flushed for a discontinuity in this call

    /** Channels of the gain and output stages. */
    int numProcessed() const noexcept { return numInputs < numOutputs ? numInputs : numOutputs; }
};

/** The four row sets of one sample precision. */
template <typename Sample>
struct LoudnessBlockRows
{
    LoudnessRowBufferBase<Sample>& input;
    LoudnessRowBufferBase<Sample>& sidechain;
    LoudnessRowBufferBase<Sample>& output;
    LoudnessRowBufferBase<Sample>& monitor;
};
