/*
 * Ties the framework's processor to a parameter table, the host parameters and the notifier that
 * serves a VST3 host. Host values enter the table through copyHostValueToParams, and table changes
 * go out to the host parameters through the three listener callbacks. State is saved from and
 * restored into one tree, with the editor size stored beside the parameters. The audio and program
 * methods are neutral defaults for a subclass to override.
 */
#include "zyv_common/processor/PluginAudioProcessor.h"

#include "zyv_common/core/PluginProductInfo.h"

// Static, because the delegating constructor calls it before any part of the object exists.
juce::AudioProcessor::BusesProperties PluginAudioProcessor::makeDefaultBuses()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

// The table is reset before it is registered, and this object starts listening last, so nothing
// the first two steps do to the table comes back through the callbacks below.
PluginAudioProcessor::PluginAudioProcessor (const PluginParamCatalogue& catalogue)
    : PluginAudioProcessor (makeDefaultBuses(), catalogue)
{
    ownParams.reset (true, true, true);
    registerParameters (ownParams);
    ownParams.addListener (this);
}

// Registers no parameters and adds no listener. The destructor detaches this object from ownParams
// only, so a subclass that attaches it to another table has to detach it there itself.
PluginAudioProcessor::PluginAudioProcessor (const BusesProperties& buses, const PluginParamCatalogue& catalogue)
    : juce::AudioProcessor (buses),
      PluginEditorState (defaultEditorWidth, defaultEditorHeight),
      PluginAudioParameterState (*this, catalogue.getNumFloats(), catalogue.getNumInts(), catalogue.getNumBools()),
      ownParams (catalogue)
{
    setStateType (PluginProductInfo::get().shortName);
}

std::unique_ptr<PluginAudioProcessor> PluginAudioProcessor::createDefaultForTraits (const PluginParamCatalogue& catalogue)
{
    return std::make_unique<PluginAudioProcessor> (catalogue);
}

// Subclass parts are already destroyed here, so a getParams call on this object now resolves to
// ownParams. The gate is removed with the base class's removeListener, because the override would
// treat it as a listener still to be looked up.
PluginAudioProcessor::~PluginAudioProcessor()
{
    // An announcement in progress reaches the table: it ends before the table goes.
    stopHostAnnouncements();
    hostNotifier.stopOwnThread();
    ownParams.removeListener (this);

    // The gate goes with the notifier, before the framework's part of this object.
    if (auto* gate = hostNotifier.getRegisteredGate())
        juce::AudioProcessor::removeListener (gate);
}

const PluginParams& PluginAudioProcessor::getParams() const
{
    return ownParams;
}

PluginParams& PluginAudioProcessor::getParams()
{
    return ownParams;
}

void PluginAudioProcessor::readPlayHeadPosition (TransportInfo& info, juce::AudioPlayHead* playHead)
{
    // Cleared first so that a reused record keeps nothing from an earlier block when one of the
    // early returns is taken.
    info = {};

    if (playHead == nullptr)
        return;

    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return;

    info.isPlaying = position->getIsPlaying();

    // Tempo and time are each optional. A missing one stays 0 with its flag false, so test
    // hasTempo before dividing by bpm.
    if (const auto bpm = position->getBpm())
    {
        info.bpm = *bpm;
        info.hasTempo = true;
    }

    if (const auto time = position->getTimeInSamples())
    {
        info.timeInSamples = *time;
        info.hasTime = true;
    }
}

int PluginAudioProcessor::getMainInputChannels() const
{
    const auto* bus = getBus (true, 0);
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}

int PluginAudioProcessor::getMainOutputChannels() const
{
    const auto* bus = getBus (false, 0);
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}

const juce::String PluginAudioProcessor::getName() const { return PluginProductInfo::get().shortName; }
void PluginAudioProcessor::prepareToPlay (double, int) {}
void PluginAudioProcessor::releaseResources() {}
// The buffer stays as it came, so with the framework's in-place buffers the input passes through
// to the output.
void PluginAudioProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
void PluginAudioProcessor::processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) {}
// Hosts may therefore choose the double version of processBlock; a subclass that overrides only
// the float one would leave such audio unprocessed.
bool PluginAudioProcessor::supportsDoublePrecisionProcessing() const { return true; }
double PluginAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool PluginAudioProcessor::acceptsMidi() const { return false; }
bool PluginAudioProcessor::producesMidi() const { return false; }
bool PluginAudioProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorEditor* PluginAudioProcessor::createEditor() { return nullptr; }
bool PluginAudioProcessor::hasEditor() const { return false; }
// One rather than 0, since some hosts cope badly with a plug-in that reports no programs.
int PluginAudioProcessor::getNumPrograms() { return 1; }
int PluginAudioProcessor::getCurrentProgram() { return 0; }
void PluginAudioProcessor::setCurrentProgram (int) {}
const juce::String PluginAudioProcessor::getProgramName (int) { return "Default"; }
void PluginAudioProcessor::changeProgramName (int, const juce::String&) {}
bool PluginAudioProcessor::isBusesLayoutSupported (const BusesLayout&) const { return true; }

std::int32_t PluginAudioProcessor::queryIEditController (const Steinberg::TUID iid, void** obj)
{
    return gainReductionInfo.query (iid, obj);
}

void PluginAudioProcessor::setIComponentHandler (Steinberg::FUnknown* handler)
{
    hostNotifier.setComponentHandler (handler);
}

void PluginAudioProcessor::setIHostApplication (Steinberg::FUnknown* host)
{
    hostNotifier.setHostApplication (host);
}

bool PluginAudioProcessor::restartAfterHostCall (std::int32_t flags)
{
    hostNotifier.restartAfterHostCall (flags);
    return true;
}

void PluginAudioProcessor::addListener (juce::AudioProcessorListener* listener)
{
    // The object registered with the framework may be the notifier's gate instead of the listener
    // passed in, so removal has to translate the pointer the same way.
    juce::AudioProcessor::addListener (hostNotifier.adoptListener (listener));
}

void PluginAudioProcessor::removeListener (juce::AudioProcessorListener* listener)
{
    // The lookup has to come before forgetListener, which drops what the notifier knows about this
    // listener.
    juce::AudioProcessor::removeListener (hostNotifier.findRegistered (listener));
    hostNotifier.forgetListener (listener);
}

void PluginAudioProcessor::ownValuesAnnounced()
{
    hostNotifier.pluginChanged();
}

//==============================================================================
void PluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Held until the XML is copied, so no other holder of this mutex can alter the tree between
    // the two updates and the serialisation.
    const std::lock_guard<std::recursive_mutex> lock (getTreeMutex());
    writeEditorSize (getStateTree(), this);
    syncTreeFromParameters();

    // Without XML, destData is left as the caller passed it.
    if (const auto xml = getStateTree().createXml())
        copyXmlToBinary (*xml, destData);
}

void PluginAudioProcessor::getUserStateInformation (juce::MemoryBlock& destData)
{
    getStateInformation (destData);
}

void PluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The tree has to be replaced first; reading the editor size earlier would take it from the
    // old state.
    replaceStateFromBinary (data, sizeInBytes);

    const std::lock_guard<std::recursive_mutex> lock (getTreeMutex());
    readEditorSize (getStateTree());
}

// The passed value is ignored: the typed parameter's own get() supplies it. An index that belongs
// to none of the three kinds changes nothing.
void PluginAudioProcessor::copyHostValueToParams (int hostIndex, float)
{
    auto& table = getParams();

    if (hostIndex < 0)
        return;

    if (const auto i = getFloatIndexForHost (hostIndex); i >= 0)
    {
        // setFloat takes notify before the value, while setInt and setBool take it last. Bools and
        // numbers convert silently, so a swapped pair could still compile.
        if (auto* p = getFloatParameter (i))
            table.setFloat (i, tableEcho.isSet(), nullptr, p->get());
    }
    else if (const auto j = getIntIndexForHost (hostIndex); j >= 0)
    {
        if (auto* p = getIntParameter (j))
            table.setInt (j, p->get(), tableEcho.isSet());
    }
    else if (const auto k = getBoolIndexForHost (hostIndex); k >= 0)
    {
        if (auto* p = getBoolParameter (k))
            table.setBool (k, p->get(), tableEcho.isSet());
    }
}

// Only the new value is forwarded. The notify flag is passed on unchanged, so whoever wrote to the
// table decides it. The integer and boolean callbacks work alike but receive notify as their last
// argument.
void PluginAudioProcessor::floatParamChanged (int index, bool notify, float, float newValue)
{
    setFloatParameter (index, newValue, notify);
}

void PluginAudioProcessor::intParamChanged (int index, int, int newValue, bool notify)
{
    setIntParameter (index, newValue, notify);
}

void PluginAudioProcessor::boolParamChanged (int index, bool, bool newValue, bool notify)
{
    setBoolParameter (index, newValue, notify);
}

juce::AudioProcessor* createNamedProcessor (PluginProcessorFactory factory)
{
    // The caller receives the factory's raw pointer unchecked, so it has to handle null in either
    // case.
    return factory != nullptr ? factory (PluginProductInfo::get().shortName) : nullptr;
}

void getUserStateInformation (juce::AudioProcessor& processor, juce::MemoryBlock& destData)
{
    // The member is virtual, so a product's override is reached through this cast too.
    if (auto* ours = dynamic_cast<PluginAudioProcessor*> (&processor))
        ours->getUserStateInformation (destData);
    else
        processor.getStateInformation (destData);
}

bool isVstWrapper (const juce::AudioProcessor* processor) noexcept
{
    // The null test has to stay first, as the wrapper type is read through the pointer.
    return processor != nullptr
           && (processor->wrapperType == juce::AudioProcessor::wrapperType_VST
               || processor->wrapperType == juce::AudioProcessor::wrapperType_VST3);
}
