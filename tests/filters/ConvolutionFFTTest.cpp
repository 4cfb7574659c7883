/*
 * Checks the life of a convolution record: resetFilterState sizes and zeroes its buffers or
 * refuses the length, and freeFilterBuffers empties it. One record is reused across the lengths,
 * so each reset has to replace whatever the previous one left.
 */
#include "zyv_loudness/filters/LoudnessContourFIR.h"
#include "zyv_loudness/filters/LoudnessConvolutionFFT.h"

#include <gtest/gtest.h>

#include <climits>

TEST (ConvolutionFFT, TransformIsFourBlocksRoundedUpToAPowerOfTwo)
{
    // Four times 1000 is 4000, rounded up to 4096; 1024 gives exactly 4096, and 1025 gives 4100,
    // which needs 8192.
    const struct { int blockLength, fftSize; } cases[] = { { 1, 4 }, { 1000, 4096 }, { 1024, 4096 }, { 1025, 8192 } };

    LoudnessConvolutionFFT record;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.blockLength);
        ASSERT_TRUE (resetFilterState (record, c.blockLength));
        EXPECT_EQ (record.blockLength, c.blockLength);
        EXPECT_EQ (record.fftSize, c.fftSize);
        EXPECT_TRUE (record.isReady());

        for (const auto& buffer : record.buffers)
        {
            ASSERT_EQ (buffer.size(), static_cast<std::size_t> (c.fftSize));
            for (std::size_t i = 0; i < buffer.size(); ++i)
                ASSERT_EQ (buffer.get()[i], 0.0f);
        }

        // A reset reuses nothing: dirtied buffers come back zeroed.
        record.buffers[1].get()[0] = 1.0f;
    }
}

TEST (ConvolutionFFT, LengthsOutOfReachLeaveTheRecordFreed)
{
    LoudnessConvolutionFFT record;
    for (const int blockLength : { 0, -5, (1 << 20) + 1, INT_MAX })
    {
        SCOPED_TRACE (blockLength);
        // A successful reset first gives the refused one buffers to release. The refused length
        // stays in blockLength, so fftSize and isReady tell that the record is unusable.
        ASSERT_TRUE (resetFilterState (record, 256));
        EXPECT_FALSE (resetFilterState (record, blockLength));
        EXPECT_EQ (record.blockLength, blockLength);
        EXPECT_EQ (record.fftSize, 0);
        EXPECT_FALSE (record.isReady());
        for (const auto& buffer : record.buffers)
            EXPECT_EQ (buffer.get(), nullptr);
    }
}

TEST (ConvolutionFFT, FreeingEmptiesTheRecord)
{
    LoudnessConvolutionFFT record;
    ASSERT_TRUE (resetFilterState (record, 512));
    LoudnessContourFIR::freeFilterBuffers (record);
    // Unlike a refused reset, freeing also sets the block length back to 0.
    EXPECT_EQ (record.blockLength, 0);
    EXPECT_EQ (record.fftSize, 0);
    EXPECT_FALSE (record.isReady());
    for (const auto& buffer : record.buffers)
        EXPECT_EQ (buffer.get(), nullptr);

    LoudnessContourFIR::freeFilterBuffers (record); // twice is harmless
    EXPECT_EQ (record.blockLength, 0);
}
