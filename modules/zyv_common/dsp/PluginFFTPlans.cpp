#include "zyv_common/dsp/PluginFFTPlans.h"

#include "zyv_common/dsp/PluginFFTBuffer.h"

#include <cstring>
#include <map>

namespace
{
constexpr int maximumPlanSize = 1 << 22;

// Complex bins 1 .. N/2 - 1 sit at values 2k, 2k + 1 of the library's interleaved
// half spectrum, exactly where the canonical layout wants them; only the Nyquist
// value moves into the slot of DC's imaginary part (always 0 for real input).
template <typename Sample>
void packHalfSpectrum (int size, const Sample* work, Sample* output) noexcept
{
    std::memmove (output, work, static_cast<size_t> (size) * sizeof (Sample));
    output[1] = work[size];
}

template <typename Sample>
void unpackHalfSpectrum (int size, const Sample* input, Sample* work) noexcept
{
    const auto nyquist = input[1];
    std::memmove (work, input, static_cast<size_t> (size) * sizeof (Sample));
    work[1] = 0;
    work[size] = nyquist;
    work[size + 1] = 0;
}
/** The plans of one precision, kept until the module goes, then destroyed. The library's planner
    is the process's: a host that plans its own transforms shares it, so it is never cleaned up here
    (that would forget the host's wisdom and leave its plans undefined). */
template <typename Plans, typename Plan, void (*destroyPlan) (Plan)>
struct PlanCache
{
    ~PlanCache()
    {
        const std::lock_guard<std::mutex> lock (PluginFFTPlans::getPlannerMutex());

        for (auto& [size, entry] : plans)
        {
            destroyPlan (entry.forward);
            destroyPlan (entry.inverse);
        }

        plans.clear();
    }

    std::map<int, Plans> plans;
};

using DoublePlanCache = PlanCache<PluginFFTPlans::Double, fftw_plan, fftw_destroy_plan>;
using FloatPlanCache = PlanCache<PluginFFTPlans::Float, fftwf_plan, fftwf_destroy_plan>;
} // namespace

bool PluginFFTPlans::isSupportedSize (int size) noexcept
{
    return size >= 2 && size <= maximumPlanSize && (size & (size - 1)) == 0;
}

std::mutex& PluginFFTPlans::getPlannerMutex() noexcept
{
    static std::mutex mutex;
    return mutex;
}

PluginFFTPlans::Double PluginFFTPlans::getDouble (int size)
{
    if (! isSupportedSize (size))
        return {};

    // The mutex is made first, so it outlives the cache that locks it as it goes.
    const std::lock_guard<std::mutex> lock (getPlannerMutex());
    static DoublePlanCache store;
    auto& cache = store.plans;

    if (auto found = cache.find (size); found != cache.end())
        return found->second;

    PluginFFTBuffer<double> real, half;
    real.allocate (static_cast<size_t> (size));
    half.allocate (static_cast<size_t> (size) + 2);
    auto* complexHalf = reinterpret_cast<fftw_complex*> (half.get());

    Double plans;
    plans.forward = fftw_plan_dft_r2c_1d (size, real.get(), complexHalf, FFTW_ESTIMATE);
    plans.inverse = fftw_plan_dft_c2r_1d (size, complexHalf, real.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);

    if (plans.forward == nullptr || plans.inverse == nullptr)
    {
        if (plans.forward != nullptr) fftw_destroy_plan (plans.forward);
        if (plans.inverse != nullptr) fftw_destroy_plan (plans.inverse);
        return {};
    }

    cache.emplace (size, plans);
    return plans;
}

PluginFFTPlans::Float PluginFFTPlans::getFloat (int size)
{
    if (! isSupportedSize (size))
        return {};

    // The mutex is made first, so it outlives the cache that locks it as it goes.
    const std::lock_guard<std::mutex> lock (getPlannerMutex());
    static FloatPlanCache store;
    auto& cache = store.plans;

    if (auto found = cache.find (size); found != cache.end())
        return found->second;

    PluginFFTBuffer<float> real, half;
    real.allocate (static_cast<size_t> (size));
    half.allocate (static_cast<size_t> (size) + 2);
    auto* complexHalf = reinterpret_cast<fftwf_complex*> (half.get());

    Float plans;
    plans.forward = fftwf_plan_dft_r2c_1d (size, real.get(), complexHalf, FFTW_ESTIMATE);
    plans.inverse = fftwf_plan_dft_c2r_1d (size, complexHalf, real.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);

    if (plans.forward == nullptr || plans.inverse == nullptr)
    {
        if (plans.forward != nullptr) fftwf_destroy_plan (plans.forward);
        if (plans.inverse != nullptr) fftwf_destroy_plan (plans.inverse);
        return {};
    }

    cache.emplace (size, plans);
    return plans;
}

void PluginFFTPlans::forward (const Double& plans, int size, const double* alignedInput, double* work, double* output) noexcept
{
    // The out-of-place real-to-complex transform leaves its input untouched.
    fftw_execute_dft_r2c (plans.forward, const_cast<double*> (alignedInput), reinterpret_cast<fftw_complex*> (work));
    packHalfSpectrum (size, work, output);
}

void PluginFFTPlans::inverse (const Double& plans, int size, const double* input, double* work, double* alignedOutput) noexcept
{
    unpackHalfSpectrum (size, input, work);
    fftw_execute_dft_c2r (plans.inverse, reinterpret_cast<fftw_complex*> (work), alignedOutput);
}

void PluginFFTPlans::forward (const Float& plans, int size, const float* alignedInput, float* work, float* output) noexcept
{
    fftwf_execute_dft_r2c (plans.forward, const_cast<float*> (alignedInput), reinterpret_cast<fftwf_complex*> (work));
    packHalfSpectrum (size, work, output);
}

void PluginFFTPlans::inverse (const Float& plans, int size, const float* input, float* work, float* alignedOutput) noexcept
{
    unpackHalfSpectrum (size, input, work);
    fftwf_execute_dft_c2r (plans.inverse, reinterpret_cast<fftwf_complex*> (work), alignedOutput);
}
