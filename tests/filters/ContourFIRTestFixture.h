#pragma once

#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_loudness/filters/LoudnessContourFIR.h"

#include <map>
#include <memory>
#include <vector>

/** Stored-kernel records built from half kernels, per contour type (the same for every level). */
class ContourFixtureKernels
{
public:
    /** Adds a type's record: the level gain, then the half kernel from its outer tap to its centre. */
    ContourFixtureKernels& add (int contourType, float gainDb, std::vector<float> halfKernel)
    {
        auto& data = storage->data[contourType];
        data.clear();
        data.push_back (gainDb);
        data.insert (data.end(), halfKernel.begin(), halfKernel.end());
        return *this;
    }

    /** Adds a raw record of a given byte size. */
    ContourFixtureKernels& addRaw (int contourType, std::vector<float> values, int sizeInBytes)
    {
        storage->data[contourType] = std::move (values);
        storage->sizes[contourType] = sizeInBytes;
        return *this;
    }

    /** The source to hand to LoudnessContourFIR::setKernelSource. */
    LoudnessContourKernelSource source()
    {
        for (auto& [type, data] : storage->data)
        {
            auto& record = storage->records[type];
            record.data = data.data();
            const auto size = storage->sizes.find (type);
            record.sizeInBytes = size != storage->sizes.end() ? size->second : static_cast<int32_t> (data.size() * sizeof (float));
        }

        auto shared = storage;
        return [shared] (int type, int, double) -> const StoredKernel*
        {
            const auto found = shared->records.find (type);
            return found != shared->records.end() ? &found->second : nullptr;
        };
    }

private:
    struct Storage
    {
        std::map<int, std::vector<float>> data;
        std::map<int, int> sizes;
        std::map<int, StoredKernel> records;
    };

    std::shared_ptr<Storage> storage = std::make_shared<Storage>();
};

/** A symmetric kernel from its half (outer tap first, centre last). */
inline std::vector<double> mirrorHalf (const std::vector<float>& half)
{
    std::vector<double> kernel (half.begin(), half.end());
    for (auto i = static_cast<int> (half.size()) - 2; i >= 0; --i)
        kernel.push_back (static_cast<double> (half[static_cast<size_t> (i)]));
    return kernel;
}

/** y = h * x, the direct linear convolution, as long as x. */
inline std::vector<double> convolveDirect (const std::vector<double>& h, const std::vector<double>& x)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            y[n] += h[k] * x[n - k];
    return y;
}
