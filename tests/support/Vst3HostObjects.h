#pragma once

// The pieces of a minimal VST3 host that the test programs hosting the built bundle share: reference
// counting for the host's own objects, a holder of one plug-in reference, the host application and
// the module's entry points.
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace testsupport
{
/** Reference count and interface lookup for the host's own objects; the last release deletes. */
template <typename Interface>
class HostObject : public Interface
{
public:
    explicit HostObject (const Steinberg::TUID interfaceId) { std::memcpy (ownId, interfaceId, sizeof (ownId)); }
    virtual ~HostObject() = default;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID wanted, void** obj) override
    {
        if (obj == nullptr)
            return Steinberg::kInvalidArgument;

        if (Steinberg::FUnknownPrivate::iidEqual (wanted, Steinberg::FUnknown_iid)
            || Steinberg::FUnknownPrivate::iidEqual (wanted, ownId))
        {
            addRef();
            *obj = static_cast<Interface*> (this);
            return Steinberg::kResultOk;
        }

        *obj = nullptr;
        return Steinberg::kNoInterface;
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return ++refCount; }

    Steinberg::uint32 PLUGIN_API release() override
    {
        const auto remaining = --refCount;
        if (remaining == 0)
            delete this;
        return remaining;
    }

private:
    std::atomic<Steinberg::uint32> refCount { 1 };
    Steinberg::TUID ownId;
};

/** Holds one reference to an interface and releases it. */
template <typename Interface>
struct ComRef
{
    ComRef() = default;
    explicit ComRef (Interface* p) : ptr (p) {}
    ComRef (const ComRef&) = delete;
    ComRef& operator= (const ComRef&) = delete;
    ~ComRef() { reset(); }

    void reset()
    {
        if (ptr != nullptr)
            ptr->release();
        ptr = nullptr;
    }

    /** Releases what it held and takes the reference a query or factory puts here. */
    void** put()
    {
        reset();
        return reinterpret_cast<void**> (&ptr);
    }

    Interface* operator->() const { return ptr; }
    Interface* get() const { return ptr; }

    Interface* ptr = nullptr;
};

inline void copyName (Steinberg::Vst::String128 destination, const char16_t* text)
{
    int i = 0;
    for (; text[i] != 0 && i < 127; ++i)
        destination[i] = static_cast<Steinberg::Vst::TChar> (text[i]);
    destination[i] = 0;
}

class TestHostApplication final : public HostObject<Steinberg::Vst::IHostApplication>
{
public:
    explicit TestHostApplication (std::u16string hostName)
        : HostObject (Steinberg::Vst::IHostApplication_iid), name (std::move (hostName)) {}

    Steinberg::tresult PLUGIN_API getName (Steinberg::Vst::String128 text) override
    {
        copyName (text, name.c_str());
        return Steinberg::kResultOk;
    }

    /** What the host calls itself (set before the plug-in loads). */
    std::u16string name;

    // Connections are made directly, so the host creates no messages or attribute lists.
    Steinberg::tresult PLUGIN_API createInstance (Steinberg::TUID, Steinberg::TUID, void** obj) override
    {
        if (obj != nullptr)
            *obj = nullptr;
        return Steinberg::kResultFalse;
    }
};

using ModuleEntryFn = bool (*) (void*);
using ModuleExitFn = bool (*)();
using GetFactoryFn = Steinberg::IPluginFactory* (*)();

/** An opened module: closed in reverse order of opening, whatever the test asserted. */
struct OpenModule
{
    void* handle = nullptr;
    ModuleExitFn exitFn = nullptr;

    ~OpenModule() { close(); }

    void close()
    {
        if (exitFn != nullptr)
            exitFn();
        if (handle != nullptr)
            dlclose (handle);
        exitFn = nullptr;
        handle = nullptr;
    }
};
/** Float buffers of one block for every audio bus of a component, the first bus of each direction
    activated, as a host sets them up before it processes. */
struct BusBuffers
{
    /** False when a bus's information cannot be read. */
    bool make (Steinberg::Vst::IComponent& component, Steinberg::int32 blockSize)
    {
        using namespace Steinberg::Vst;
        for (const auto direction : { kInput, kOutput })
            for (Steinberg::int32 b = 0; b < component.getBusCount (kAudio, direction); ++b)
            {
                BusInfo info;
                if (component.getBusInfo (kAudio, direction, b, info) != Steinberg::kResultOk)
                    return false;
                if (b == 0)
                    component.activateBus (kAudio, direction, 0, true);
                pointers.emplace_back();
                for (Steinberg::int32 ch = 0; ch < info.channelCount; ++ch)
                {
                    channels.emplace_back (static_cast<size_t> (blockSize), 0.0f);
                    pointers.back().push_back (channels.back().data());
                }
                AudioBusBuffers bus;
                bus.numChannels = info.channelCount;
                bus.silenceFlags = 0;
                bus.channelBuffers32 = pointers.back().data();
                (direction == kInput ? inputs : outputs).push_back (bus);
            }
        return true;
    }

    std::vector<std::vector<float>> channels; ///< every channel of every bus, inputs first
    std::vector<std::vector<float*>> pointers; ///< the channels of each bus
    std::vector<Steinberg::Vst::AudioBusBuffers> inputs, outputs;
};
} // namespace testsupport
