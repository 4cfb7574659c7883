/*
 * Matches a host's interface id against the gain-reduction interface and hands out one COM object
 * that lives as long as its owner. The host's value calls on that object go back to the owner,
 * which reads the processor's meter parameter afresh. Built without the VST3 headers, the object
 * is an empty shell and a query ends in -1 and a null pointer.
 */
#include "zyv_common/processor/PluginGainReductionInfo.h"

#include "zyv_common/params/PluginAudioParameterState.h"

#if __has_include(<pluginterfaces/base/funknown.h>)
 #define ZYV_HAS_VST3_INTERFACES 1
 JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
 #include <pluginterfaces/base/funknown.h>
 #include <juce_audio_processors/format_types/pslextensions/ipslgainreduction.h>
 JUCE_END_IGNORE_WARNINGS_GCC_LIKE
#else
 #define ZYV_HAS_VST3_INTERFACES 0
#endif

#include <atomic>
#include <cmath>

#if ZYV_HAS_VST3_INTERFACES
/** The COM object handed to the host; the processor owns it, so releasing never deletes it. */
struct PluginGainReductionInfo::Interface : public Presonus::IGainReductionInfo
{
    explicit Interface (PluginGainReductionInfo& o) : owner (o) {}
    virtual ~Interface() = default;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID targetId, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual (targetId, Presonus::IGainReductionInfo_iid)
            || Steinberg::FUnknownPrivate::iidEqual (targetId, Steinberg::FUnknown_iid))
        {
            addRef();
            *obj = static_cast<Presonus::IGainReductionInfo*> (this);
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return ++references; }
    Steinberg::uint32 PLUGIN_API release() override { return --references; }

    double PLUGIN_API getGainReductionValueInDb() override { return owner.getGainReductionDb(); }

    PluginGainReductionInfo& owner;
    // Starts at 1 for the owner's own share: a successful query makes it 2, the host's matching
    // release 1 again.
    std::atomic<Steinberg::uint32> references { 1 };
};
#else
struct PluginGainReductionInfo::Interface
{
    // Takes the same argument as the VST3 variant, so the owner's constructor compiles in both
    // builds.
    explicit Interface (PluginGainReductionInfo&) {}
};
#endif

PluginGainReductionInfo::PluginGainReductionInfo (juce::AudioProcessor& p)
    : processor (p), instance (std::make_unique<Interface> (*this))
{
}

PluginGainReductionInfo::~PluginGainReductionInfo() = default;

std::int32_t PluginGainReductionInfo::query (const char* iid, void** obj)
{
   #if ZYV_HAS_VST3_INTERFACES
    // Narrower than queryInterface: the FUnknown id is turned down here, with -1.
    if (Steinberg::FUnknownPrivate::iidEqual (iid, Presonus::IGainReductionInfo_iid))
        return instance->queryInterface (iid, obj);
   #else
    juce::ignoreUnused (iid);
   #endif

    *obj = nullptr;
    return -1;
}

// A meter parameter that is not a ranged one is passed over and the search goes on.
double PluginGainReductionInfo::getGainReductionDb() const
{
    // The meter parameter carries the signed gain; the interface knows only reduction, so a
    // boost reads as none.
    for (auto* parameter : processor.getParameters())
        if (PluginAudioParameterState::isMeterCategory (parameter->getCategory()))
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            {
                // The stored value is normalised: on a linear range of -60 to 12 dB, 0.75 gives
                // -6, while 0.9 gives 4.8, reported as 0.
                const auto gain = static_cast<double> (ranged->convertFrom0to1 (ranged->getValue()));
                return std::isfinite (gain) ? juce::jmin (0.0, gain) : 0.0;
            }

    return 0.0;
}
