#include "zyv_loudness/filters/LoudnessConvolutionFFT.h"

#include "zyv_loudness/filters/LoudnessContourFIR.h"

bool resetFilterState (LoudnessConvolutionFFT& record, int blockLength)
{
    LoudnessContourFIR::freeFilterBuffers (record);
    record.blockLength = blockLength;

    if (blockLength < 1)
        return false;

    // 4 L in 64 bits, so a huge length cannot wrap into a small transform.
    long long size = 1;
    while (size < 4LL * blockLength)
        size <<= 1;

    if (size > (1LL << 30) || ! PluginFFTPlans::isSupportedSize (static_cast<int> (size)))
        return false;

    record.fftSize = static_cast<int> (size);
    record.setup = PluginFFTPlans::getFloat (record.fftSize);

    for (auto& buffer : record.buffers)
        buffer.allocate (static_cast<std::size_t> (record.fftSize));

    return record.isReady();
}

void LoudnessContourFIR::freeFilterBuffers (LoudnessConvolutionFFT& record) noexcept
{
    for (auto& buffer : record.buffers)
        buffer.free();

    // Plans belong to the process-wide cache: the record only lets go of them.
    record.setup = {};
    record.fftSize = 0;
    record.blockLength = 0;
}
