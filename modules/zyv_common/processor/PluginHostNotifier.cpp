#include "zyv_common/processor/PluginHostNotifier.h"

#if __has_include(<pluginterfaces/vst/ivsteditcontroller.h>)
 #define ZYV_HAS_VST3_INTERFACES 1
 JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wshadow", "-Wnon-virtual-dtor")
 #include <pluginterfaces/base/funknown.h>
 #include <pluginterfaces/vst/ivsteditcontroller.h>
 JUCE_END_IGNORE_WARNINGS_GCC_LIKE
#else
 #define ZYV_HAS_VST3_INTERFACES 0
#endif

#if ZYV_HAS_VST3_INTERFACES
/** One reference to the host's handler, released when replaced or destroyed. */
struct PluginHostNotifier::Handler
{
    explicit Handler (Steinberg::Vst::IComponentHandler* h) : handler (h) {}
    ~Handler() { handler->release(); }

    Steinberg::Vst::IComponentHandler* handler;
};
#else
struct PluginHostNotifier::Handler {};
#endif

PluginHostNotifier::PluginHostNotifier (juce::AudioProcessor& p) : processor (p) {}
PluginHostNotifier::~PluginHostNotifier() = default;

void PluginHostNotifier::setComponentHandler (void* unknown)
{
    handler.reset();
    pending = false;
    hostThread = juce::Thread::getCurrentThreadId();

   #if ZYV_HAS_VST3_INTERFACES
    if (auto* object = static_cast<Steinberg::FUnknown*> (unknown))
    {
        Steinberg::Vst::IComponentHandler* found = nullptr;

        if (object->queryInterface (Steinberg::Vst::IComponentHandler_iid, reinterpret_cast<void**> (&found)) == Steinberg::kResultOk
            && found != nullptr)
            handler = std::make_unique<Handler> (found);
    }
   #else
    juce::ignoreUnused (unknown);
   #endif
}

bool PluginHostNotifier::hasComponentHandler() const noexcept
{
    return handler != nullptr;
}

void PluginHostNotifier::parameterInfoChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD

    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withParameterInfoChanged (true));

    if (handler == nullptr)
        return;

    if (isHostThread())
        restartHost();
    else
        pending = true;
}

void PluginHostNotifier::deliverPending()
{
    if (handler != nullptr && isHostThread() && pending.exchange (false))
        restartHost();
}

bool PluginHostNotifier::isHostThread() const noexcept
{
    return hostThread.load() == juce::Thread::getCurrentThreadId();
}

void PluginHostNotifier::restartHost()
{
    pending = false;

   #if ZYV_HAS_VST3_INTERFACES
    handler->handler->restartComponent (Steinberg::Vst::kParamTitlesChanged | Steinberg::Vst::kParamValuesChanged);
   #endif
}
