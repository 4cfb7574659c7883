#pragma once

#include "zyv_loudness/params/LoudnessParams.h"
#include "zyv_common/params/PluginParamsListener.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

class Loudness;

/**
    One flag per parameter, set from any thread (the audio thread among them) and
    consumed on the message thread. Setting is a single atomic OR and consuming an
    atomic exchange per word, so a writer never waits for a refresh in progress.
*/
class LoudnessChangeFlags
{
public:
    enum Kind : int { floatKind = 0, intKind = 1, boolKind = 2 };

    /** Marks a parameter changed; out-of-range indices are ignored (any thread, lock-free). */
    void set (int kind, int index) noexcept
    {
        if (auto* word = wordFor (kind, index))
            word->fetch_or (bitOf (index), std::memory_order_release);
    }

    /** True when the parameter's flag is set. */
    bool isSet (int kind, int index) const noexcept
    {
        auto* word = const_cast<LoudnessChangeFlags*> (this)->wordFor (kind, index);
        return word != nullptr && (word->load (std::memory_order_acquire) & bitOf (index)) != 0;
    }

    /** Clears every flag of a kind and calls visit (index) for each that was set (message thread). */
    template <typename Visitor>
    void consume (int kind, Visitor&& visit)
    {
        auto* words = wordsOf (kind);
        if (words == nullptr)
            return;
        for (std::size_t w = 0; w < numWords; ++w)
        {
            auto bits = words[w].exchange (0, std::memory_order_acq_rel);
            for (int b = 0; bits != 0; ++b, bits >>= 1)
                if ((bits & 1u) != 0)
                    visit (static_cast<int> (w * 64) + b);
        }
    }

private:
    static constexpr int maxCount = std::max ({ LoudnessParams::numFloats, LoudnessParams::numInts, LoudnessParams::numBools });
    static constexpr std::size_t numWords = static_cast<std::size_t> ((maxCount + 63) / 64);

    static std::uint64_t bitOf (int index) noexcept { return std::uint64_t { 1 } << (index % 64); }
    static int countOf (int kind) noexcept
    {
        return kind == floatKind ? LoudnessParams::numFloats : kind == intKind ? LoudnessParams::numInts : LoudnessParams::numBools;
    }

    std::atomic<std::uint64_t>* wordsOf (int kind) noexcept
    {
        return kind == floatKind ? floats.data() : kind == intKind ? ints.data() : kind == boolKind ? bools.data() : nullptr;
    }

    std::atomic<std::uint64_t>* wordFor (int kind, int index) noexcept
    {
        auto* words = wordsOf (kind);
        if (words == nullptr || index < 0 || index >= countOf (kind))
            return nullptr;
        return words + index / 64;
    }

    std::array<std::atomic<std::uint64_t>, numWords> floats {};
    std::array<std::atomic<std::uint64_t>, numWords> ints {};
    std::array<std::atomic<std::uint64_t>, numWords> bools {};
};

/**
    The GUI's parameter listener: flags every change and asks the engine's listeners
    for a refresh, except for the two output floats the audio thread writes every
    block. A change of a transient setting also asks for a discard of pending edits.
*/
class LoudnessChangeFlagListener : public PluginParamsListener
{
public:
    /** refresh and discard are called on the changing thread and must only post messages. */
    LoudnessChangeFlagListener (const LoudnessParams& params, std::function<void()> refresh, std::function<void()> discard);

    void floatParamChanged (int index, bool notify, float oldValue, float newValue) override;
    void intParamChanged (int index, int oldValue, int newValue, bool notify) override;
    void boolParamChanged (int index, bool oldValue, bool newValue, bool notify) override;

    LoudnessChangeFlags& getFlags() noexcept { return flags; }

private:
    const LoudnessParams& params;
    std::function<void()> refresh, discard;
    LoudnessChangeFlags flags;
};
