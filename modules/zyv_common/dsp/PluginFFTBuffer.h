#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

/**
    An owned, zero-initialised array of samples on a 64-byte boundary, so that the
    transforms' vector code can use aligned loads on it.
*/
template <typename Sample>
class PluginFFTBuffer
{
public:
    static_assert (std::is_trivial_v<Sample>, "samples are plain numbers");

    PluginFFTBuffer() = default;
    ~PluginFFTBuffer() { free(); }

    PluginFFTBuffer (PluginFFTBuffer&& other) noexcept : data (other.data), count (other.count)
    {
        other.data = nullptr;
        other.count = 0;
    }

    PluginFFTBuffer& operator= (PluginFFTBuffer&& other) noexcept
    {
        if (this != &other)
        {
            free();
            data = other.data;
            count = other.count;
            other.data = nullptr;
            other.count = 0;
        }
        return *this;
    }

    /** Replaces the contents by n zeros; throws std::bad_alloc when memory runs out. */
    void allocate (std::size_t n)
    {
        free();

        if (n == 0)
            return;

        const auto bytes = ((n * sizeof (Sample) + alignment - 1) / alignment) * alignment;
        auto* memory = std::aligned_alloc (alignment, bytes);

        if (memory == nullptr)
            throw std::bad_alloc();

        std::memset (memory, 0, bytes);
        data = static_cast<Sample*> (memory);
        count = n;
    }

    /** Frees the array; the buffer is then empty. */
    void free() noexcept
    {
        std::free (data);
        data = nullptr;
        count = 0;
    }

    /** Sets every value to zero. */
    void clear() noexcept
    {
        if (data != nullptr)
            std::memset (data, 0, count * sizeof (Sample));
    }

    /** The first value, or null when empty. */
    Sample* get() noexcept { return data; }
    /** The first value, or null when empty. */
    const Sample* get() const noexcept { return data; }
    /** Number of values held. */
    std::size_t size() const noexcept { return count; }

    Sample& operator[] (std::size_t i) noexcept { return data[i]; }
    const Sample& operator[] (std::size_t i) const noexcept { return data[i]; }

    static constexpr std::size_t alignment = 64;

private:
    Sample* data = nullptr;
    std::size_t count = 0;

    PluginFFTBuffer (const PluginFFTBuffer&) = delete;
    PluginFFTBuffer& operator= (const PluginFFTBuffer&) = delete;
};
