/*
 * Keeps four holders of a value in step: the plug-in's table, the framework's parameters, the
 * host, and a value tree with undo. An ordinary table change is set in its parameter at once and
 * marked, and announceToHost tells the host later on the message thread. A change from the host or
 * editor enters through parameterValueChanged, which passes it to the table and, on the message
 * thread, to the tree. Flags show the listener where a change began, so it does not travel back.
 * Undo, redo and loads change the tree first, then set the parameters through applyTreeProperty;
 * saving copies the parameters into the tree.
 */
#include "zyv_common/params/PluginAudioParameterState.h"

#include "zyv_common/core/PluginNumberText.h"
#include "zyv_common/core/PluginProbeSwitches.h"
#include "zyv_common/core/PluginXml.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace
{
// The framework's copyXmlToBinary starts its blocks with this word, so what copyStateToBinary
// writes passes the check in parseStateBlock.
constexpr std::uint32_t stateMagic = 0x21324356; // "VC2!"

using Category = juce::AudioProcessorParameter::Category;

// Bounds the shape of a state's XML while it is parsed; the length of its text is checked apart,
// in parseStateBlock, before the parser sees it.
PluginXmlLimits stateXmlLimits()
{
    PluginXmlLimits limits;
    limits.maxDepth = PluginAudioParameterState::maxStateDepth;
    limits.maxElements = PluginAudioParameterState::maxStateElements;
    limits.maxAttributes = PluginAudioParameterState::maxStateAttributes;
    return limits;
}

// A category not named here becomes generic. The gain reduction meter is one that isMeterCategory
// accepts, so host changes to such a parameter get no tree write and no undo step.
Category floatCategory (const PluginParamCatalogue& catalogue, int index) noexcept
{
    switch (catalogue.getFloatCategory (index))
    {
        case PluginHostParameterLayout::inputGain:          return Category::inputGain;
        case PluginHostParameterLayout::outputGain:         return Category::outputGain;
        case PluginHostParameterLayout::gainReductionMeter: return Category::compressorLimiterGainReductionMeter;
        case PluginHostParameterLayout::generic:
        default:                                            return Category::genericParameter;
    }
}

/** The value a typed text names, read strictly: the text without its outer spaces, compared with
    each shown text regardless of letter case (inner spaces as shown), else a whole number within
    the range; anything else names no value. Names come first, so a choice whose names begin with
    a number ("24 dB/oct") reads as its name. */
std::optional<int> readIntText (const juce::String& text, const juce::StringArray& names, int minimum, int maximum)
{
    const auto typed = text.trim();

    // The value itself is the position in the list, so the search starts at the minimum and passes
    // over negative values. With the names "Off" and "24 dB/oct" and a range of 0 to 1, typing "24
    // DB/OCT" gives 1. Values past the end of the list can still be typed as numbers.
    for (int i = minimum; i <= maximum && i < names.size(); ++i)
        if (i >= 0 && typed.equalsIgnoreCase (names[i]))
            return i;

    // getDoubleValue answers 0 for text with no number in it, so without this test a mistyped word
    // would read as the value 0.
    if (! isDecimalNumber (typed))
        return std::nullopt;

    const auto number = typed.getDoubleValue();
    // The range is compared as a double, before the cast: converting a double that an int cannot
    // hold is undefined. A fraction such as 3.5 differs from its floor and is refused, not
    // rounded.
    if (! std::isfinite (number) || number != std::floor (number) || number < minimum || number > maximum)
        return std::nullopt;

    return static_cast<int> (number);
}

/** An integer whose every whole number is a setting of its own (a mode, a type): the host steps
    through them instead of drawing ramps between them. A host shows a choice by its name and reads
    back what it shows (or the value's number); text that names no value leaves the value as it is
    (the framework's VST3 client has no way to refuse it). */
class SteppedAudioParameterInt final : public juce::AudioParameterInt
{
public:
    // The base class is built before the member names, so withNames is static and works from the
    // constructor's argument; reading the member there would use an unbuilt object.
    SteppedAudioParameterInt (const juce::ParameterID& parameterId, const juce::String& parameterName, int minimum, int maximum,
                              int initialValue, const juce::StringArray& choiceNames, const juce::AudioParameterIntAttributes& attributes)
        : juce::AudioParameterInt (parameterId, parameterName, minimum, maximum, initialValue, withNames (attributes, choiceNames)),
          names (choiceNames)
    {
    }

    bool isDiscrete() const override { return true; }

    float getValueForText (const juce::String& text) const override
    {
        // The end of this range is itself a legal value, which is why readIntText compares with
        // "up to and including".
        const auto bounds = getRange();

        if (const auto named = readIntText (text, names, bounds.getStart(), bounds.getEnd()))
            return convertTo0to1 (static_cast<float> (*named));

        // The answer must be a normalised value, so refusing means handing back the present one.
        // The cast is needed because the framework's integer parameter keeps getValue private.
        return static_cast<const juce::AudioProcessorParameter&> (*this).getValue();
    }

private:
    static juce::AudioParameterIntAttributes withNames (const juce::AudioParameterIntAttributes& attributes, const juce::StringArray& names)
    {
        // Without names the attributes pass through unchanged, and the framework shows the plain
        // number.
        if (names.isEmpty())
            return attributes;

        // The lambda holds its own copy of the names, since it is stored in the base class and is
        // called long after this function's arguments are gone.
        return attributes.withStringFromValueFunction ([names] (int value, int maximumLength)
        {
            // A value with no name is shown as its number, which readIntText accepts back. A
            // maximum length of zero or less means no limit.
            const auto text = juce::isPositiveAndBelow (value, names.size()) ? names[value] : juce::String (value);
            return maximumLength > 0 ? text.substring (0, maximumLength) : text;
        });
    }

    // Used for reading text back; the lambda that shows the text has a separate copy, and both
    // come from the same list, so a shown name is found again.
    const juce::StringArray names;
};

/** A switch the host shows as "On" or "Off" and reads back from those, "true"/"false", "yes"/"no"
    or 1/0 (letter case and outer spaces aside); other text leaves it as it is. */
class StrictAudioParameterBool final : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

    float getValueForText (const juce::String& text) const override
    {
        const auto typed = text.trim();

        for (const auto* on : { "on", "true", "yes", "1" })
            if (typed.equalsIgnoreCase (on))
                return 1.0f;

        for (const auto* off : { "off", "false", "no", "0" })
            if (typed.equalsIgnoreCase (off))
                return 0.0f;

        // As with the integers, unknown text answers the present normalised value, so a host that
        // sets what it gets back changes nothing.
        return static_cast<const juce::AudioProcessorParameter&> (*this).getValue();
    }
};

/** A choice's texts for the host: the catalogue's own host texts where it has them, else the
    editor's list (its prefix before each choice), value i at position i; empty without a list. */
juce::StringArray choiceNames (const PluginParamCatalogue& catalogue, const PluginParamIntInfo& info)
{
    juce::StringArray names;
    // An empty list makes withNames leave the text to the framework and readIntText accept numbers
    // alone.
    if (info.choices == nullptr)
        return names;

    if (const auto* hostTexts = catalogue.getHostChoices (info.index))
    {
        // The count comes from the editor's list, so the host texts need at least that many
        // entries. A null entry becomes an empty text and is not skipped: skipping it would move
        // each later name to the wrong value.
        for (int i = 0; i < info.numChoices; ++i)
            names.add (juce::String::fromUTF8 (hostTexts[i] != nullptr ? hostTexts[i] : ""));
        return names;
    }

    const auto prefix = juce::String::fromUTF8 (info.choicePrefix != nullptr ? info.choicePrefix : "");
    for (int i = 0; i < info.numChoices; ++i)
        names.add (prefix + juce::String::fromUTF8 (info.choices[i] != nullptr ? info.choices[i] : ""));
    return names;
}

} // namespace

//==============================================================================
PluginAudioParameterState::PluginAudioParameterState (juce::AudioProcessor& p, int floatCount, int intCount, int boolCount)
    : processor (p),
      floatParameters (static_cast<size_t> (juce::jmax (0, floatCount)), nullptr),
      intParameters (static_cast<size_t> (juce::jmax (0, intCount)), nullptr),
      boolParameters (static_cast<size_t> (juce::jmax (0, boolCount)), nullptr),
      valueTreeState (p, &undoManager),
      maxHostParameters (floatParameters.size() + intParameters.size() + boolParameters.size()),
      hostPending (new std::atomic<bool>[maxHostParameters]),
      hostKnown (new std::atomic<float>[maxHostParameters])
{
    // The arrays come from a plain new, so each atomic gets its first value here. There is one
    // slot for each possible table entry: 10 floats, 4 integers and 2 switches give 16. A host
    // index at or past that number has no slot, and the code that uses the arrays tests for it.
    for (size_t i = 0; i < maxHostParameters; ++i)
    {
        hostPending[i].store (false);
        hostKnown[i].store (0.0f);
    }
}

PluginAudioParameterState::~PluginAudioParameterState()
{
    // Comes before the rest, so that no announcement is still due while this object is being taken
    // down.
    stopHostAnnouncements();

    // The processor owns the parameters and they outlive this object, so they must not keep a
    // pointer to it.
    for (auto* parameter : processor.getParameters())
        parameter->removeListener (this);

    if (valueTreeState.state.isValid())
        valueTreeState.state.removeListener (this);
}

// The listener is taken off before the assignment, because assigning to a tree that has listeners
// reports a redirect to them. It is put back on the new tree, which starts with no properties.
void PluginAudioParameterState::setStateType (const juce::Identifier& name)
{
    if (valueTreeState.state.isValid())
        valueTreeState.state.removeListener (this);

    // The type given here becomes the root element of the saved XML, and replaceStateFromBinary
    // turns away a tree of another type. Changing the name makes earlier saves unreadable.
    valueTreeState.state = juce::ValueTree (name);
    valueTreeState.state.addListener (this);
}

//==============================================================================
void PluginAudioParameterState::registerParameters (PluginParams& table)
{
    // The standalone application has no host to write or automate these.
    const bool standalone = juce::JUCEApplicationBase::isStandaloneApp();

    // The processor numbers its parameters in the order they are added, so the catalogue's order
    // sets the host indexes. A skipped entry moves those after it down by one, which is why the
    // maps are filled from getParameterIndex and not from n.
    const auto& catalogue = table.getCatalogue();
    const auto* entries = catalogue.getHostEntries();

    for (int n = 0; n < catalogue.getNumHostEntries(); ++n)
    {
        const auto& entry = entries[n];

        switch (entry.kind)
        {
            case PluginHostParameterLayout::floatKind:
            {
                const auto* info = catalogue.getFloatInfo (entry.index);
                // A skipped entry leaves its slot null: getFloatParameter then answers null,
                // setFloatParameter answers false, and a user's edit goes straight to the table.
                if (info == nullptr || (standalone && (info->flags & PLUGIN_PARAM_FLAG_PLUGIN_ONLY) != 0))
                    break;

                addFloatParameter (table, entry.index, entry.automatable, entry.symmetric,
                                   info->minimum, info->maximum, info->interval, entry.centre);
                break;
            }

            case PluginHostParameterLayout::intKind:
            {
                const auto* info = catalogue.getIntInfo (entry.index);
                if (info == nullptr || (standalone && (info->flags & PLUGIN_PARAM_FLAG_PLUGIN_ONLY) != 0))
                    break;

                addIntParameter (table, entry.index, info->minimum, info->maximum, entry.automatable);
                break;
            }

            case PluginHostParameterLayout::boolKind:
            {
                const auto* info = catalogue.getBoolInfo (entry.index);
                if (info == nullptr || (standalone && (info->flags & PLUGIN_PARAM_FLAG_PLUGIN_ONLY) != 0))
                    break;

                addBoolParameter (table, entry.index, entry.automatable);
                break;
            }
        }
    }
}

void PluginAudioParameterState::addFloatParameter (PluginParams& table, int index, bool automatable, bool symmetric,
                                                   float minimum, float maximum, float interval, float centre)
{
    const auto& catalogue = table.getCatalogue();
    const auto* info = catalogue.getFloatInfo (index);
    // The cast turns a negative index into a very large one, so this single comparison refuses
    // both ends.
    if (info == nullptr || static_cast<size_t> (index) >= floatParameters.size())
        return;

    // The table gets its range before getFloat reads the starting value below, so the parameter is
    // built from a value read with these bounds in place.
    table.setFloatRange (index, minimum, maximum, interval);

    // A symmetric range uses a skew of 0.5 about its middle, which gives small values more travel.
    // In a range of -24 to 24, the value 6 lies a quarter of the way from the middle to the end;
    // the root of 0.25 is 0.5, so it sits at 0.75 and not at 0.625.
    juce::NormalisableRange<float> range (minimum, maximum, interval, symmetric ? 0.5f : 1.0f, symmetric);
    // A centre that is not finite means none is wanted. Otherwise this replaces the skew above and
    // also turns the symmetric form off. For 0 to 100 with a centre of 25 the skew becomes log 0.5
    // / log 0.25 = 0.5, which puts 25 in the middle of the control.
    if (std::isfinite (centre))
        range.setSkewForCentre (centre);

    // The id is also the property name in the state tree. Renaming it means that a value saved
    // under the old name finds no parameter in applyTreeProperty.
    auto parameter = std::make_unique<PluginAudioParameterFloat> (
        juce::ParameterID (info->id, 1), info->name, range, table.getFloat (index),
        juce::AudioParameterFloatAttributes()
            .withAutomatable (automatable)
            .withMeta (catalogue.isMetaFloat (index))
            .withCategory (floatCategory (catalogue, index)));

    // addParameter takes ownership, so the plain pointer is kept first. The host index exists only
    // once the parameter is in the processor's list, hence the listener, the hostKnown value and
    // the map come after it.
    auto* raw = parameter.get();
    processor.addParameter (parameter.release());
    floatParameters[static_cast<size_t> (index)] = raw;
    raw->addListener (this);

    // A host starts from the defaults the parameter lists.
    if (const auto h = static_cast<size_t> (raw->getParameterIndex()); h < maxHostParameters)
        hostKnown[h].store (static_cast<juce::AudioProcessorParameter*> (raw)->getDefaultValue());
    mapHostIndex (hostToFloat, raw->getParameterIndex(), index);
}

void PluginAudioParameterState::addIntParameter (PluginParams& table, int index, int minimum, int maximum, bool automatable)
{
    const auto& catalogue = table.getCatalogue();
    const auto* info = catalogue.getIntInfo (index);
    if (info == nullptr || static_cast<size_t> (index) >= intParameters.size())
        return;

    // As for a float, the table's range is set before the starting value is read from it.
    table.setIntRange (index, minimum, maximum);

    const auto attributes = juce::AudioParameterIntAttributes()
                                .withAutomatable (automatable)
                                .withMeta (catalogue.isMetaInt (index));

    // The stepped class is used even for an integer without choices: its text is then the number,
    // but it still reports itself as discrete to the host.
    auto parameter = std::make_unique<SteppedAudioParameterInt> (
        juce::ParameterID (info->id, 1), info->name, minimum, maximum, table.getInt (index), choiceNames (catalogue, *info), attributes);

    auto* raw = parameter.get();
    processor.addParameter (parameter.release());
    intParameters[static_cast<size_t> (index)] = raw;
    raw->addListener (this);

    // A host starts from the defaults the parameter lists.
    if (const auto h = static_cast<size_t> (raw->getParameterIndex()); h < maxHostParameters)
        hostKnown[h].store (static_cast<juce::AudioProcessorParameter*> (raw)->getDefaultValue());
    mapHostIndex (hostToInt, raw->getParameterIndex(), index);
}

void PluginAudioParameterState::addBoolParameter (PluginParams& table, int index, bool automatable)
{
    const auto& catalogue = table.getCatalogue();
    const auto* info = catalogue.getBoolInfo (index);
    if (info == nullptr || static_cast<size_t> (index) >= boolParameters.size())
        return;

    table.setBoolRange (index, false, true);

    auto parameter = std::make_unique<StrictAudioParameterBool> (
        juce::ParameterID (info->id, 1), info->name, table.getBool (index),
        juce::AudioParameterBoolAttributes()
            .withAutomatable (automatable)
            .withMeta (catalogue.isMetaBool (index)));

    auto* raw = parameter.get();
    processor.addParameter (parameter.release());
    boolParameters[static_cast<size_t> (index)] = raw;
    raw->addListener (this);

    // A host starts from the defaults the parameter lists.
    if (const auto h = static_cast<size_t> (raw->getParameterIndex()); h < maxHostParameters)
        hostKnown[h].store (static_cast<juce::AudioProcessorParameter*> (raw)->getDefaultValue());
    mapHostIndex (hostToBool, raw->getParameterIndex(), index);
}

// Records which table entry a host index stands for. Each kind has a map of its own, with gaps
// filled by -1: if the first integer has host index 3, its map grows to four entries, of which the
// first three are -1. A parameter without a host index is left out.
void PluginAudioParameterState::mapHostIndex (std::vector<std::int32_t>& map, int hostIndex, int tableIndex)
{
    if (hostIndex < 0)
        return;

    if (map.size() <= static_cast<size_t> (hostIndex))
        map.resize (static_cast<size_t> (hostIndex) + 1, -1);

    map[static_cast<size_t> (hostIndex)] = tableIndex;
}

// Answers -1 both for an index outside the map and for one that belongs to another kind, so a
// caller needs one test.
int PluginAudioParameterState::lookUp (const std::vector<std::int32_t>& map, int hostIndex) noexcept
{
    return hostIndex >= 0 && static_cast<size_t> (hostIndex) < map.size() ? map[static_cast<size_t> (hostIndex)] : -1;
}

int PluginAudioParameterState::getFloatIndexForHost (int hostIndex) const noexcept { return lookUp (hostToFloat, hostIndex); }
int PluginAudioParameterState::getIntIndexForHost (int hostIndex) const noexcept { return lookUp (hostToInt, hostIndex); }
int PluginAudioParameterState::getBoolIndexForHost (int hostIndex) const noexcept { return lookUp (hostToBool, hostIndex); }

PluginAudioParameterFloat* PluginAudioParameterState::getFloatParameter (int index) const noexcept
{
    return index >= 0 && static_cast<size_t> (index) < floatParameters.size() ? floatParameters[static_cast<size_t> (index)] : nullptr;
}

juce::AudioParameterInt* PluginAudioParameterState::getIntParameter (int index) const noexcept
{
    return index >= 0 && static_cast<size_t> (index) < intParameters.size() ? intParameters[static_cast<size_t> (index)] : nullptr;
}

juce::AudioParameterBool* PluginAudioParameterState::getBoolParameter (int index) const noexcept
{
    return index >= 0 && static_cast<size_t> (index) < boolParameters.size() ? boolParameters[static_cast<size_t> (index)] : nullptr;
}

bool PluginAudioParameterState::hasFloatParameter (int index) const noexcept { return getFloatParameter (index) != nullptr; }
bool PluginAudioParameterState::hasIntParameter (int index) const noexcept { return getIntParameter (index) != nullptr; }
bool PluginAudioParameterState::hasBoolParameter (int index) const noexcept { return getBoolParameter (index) != nullptr; }

// The framework numbers its meter categories in one run, so two comparisons cover them, including
// the gain reduction meter that floatCategory can give.
bool PluginAudioParameterState::isMeterCategory (juce::AudioProcessorParameter::Category category) noexcept
{
    const auto c = static_cast<int> (category);
    return c >= 0x20000 && c <= 0x20005;
}

// A host index is entered in the map of one kind, so the order of the three searches does not
// affect the answer. Callers cast the result by kind: it must name the concrete class of the
// returned pointer. When nothing is found, both kind and tableIndex are -1.
juce::RangedAudioParameter* PluginAudioParameterState::findTableParameter (int hostIndex, int& kind, int& tableIndex) const noexcept
{
    if ((tableIndex = getFloatIndexForHost (hostIndex)) >= 0)
    {
        kind = floatKind;
        return getFloatParameter (tableIndex);
    }

    if ((tableIndex = getIntIndexForHost (hostIndex)) >= 0)
    {
        kind = intKind;
        return getIntParameter (tableIndex);
    }

    if ((tableIndex = getBoolIndexForHost (hostIndex)) >= 0)
    {
        kind = boolKind;
        return getBoolParameter (tableIndex);
    }

    kind = -1;
    return nullptr;
}

//==============================================================================
float PluginAudioParameterState::snapToRange (const juce::NormalisableRange<float>& range, float value) noexcept
{
    // The range's own snapping when it has one, else the interval; then the bounds.
    return range.snapToLegalValue (value);
}

// Carries a table value to its parameter. True means that the parameter exists and the value was
// finite, not that something changed.
bool PluginAudioParameterState::setFloatParameter (int index, float value, bool notify)
{
    auto* parameter = getFloatParameter (index);

    // A non-finite table value has no place on a host control.
    if (parameter == nullptr || ! std::isfinite (value))
        return false;

    // The comparison below uses the snapped value, so a table value between two steps causes no
    // work. With an interval of 0.1 and the parameter at 0.5, a table value of 0.52 snaps to 0.5
    // and nothing is set or marked.
    const auto legal = parameter->snapToLegalValue (value);
    // With notify true, parameterValueChanged sees an echo of the table and makes no tree write
    // and no undo step.
    const PluginThreadFlag::Scope echo (tableEcho, notify);

    // Output values (meters the audio thread writes) reach the host as they are written. Written
    // on the message thread (a reset, a program), the framework's client would send one as the
    // user's edit: it is the plug-in's own value there.
    if (isOutputParameter (floatKind, index) && isProbeOff ("outputs"))
        static_cast<juce::AudioProcessorParameter&> (*parameter).setValue (parameter->convertTo0to1 (legal));
    else if (isOutputParameter (floatKind, index))
    {
        // Asking without creating keeps an audio thread from bringing a message manager into
        // being. The scope sits in an optional so that it exists on the message thread alone, yet
        // lasts until the assignment below has told the host.
        const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        std::optional<OwnValuesScope> own;
        if (messageManager != nullptr && messageManager->isThisTheMessageThread())
            own.emplace();
        *parameter = legal;
    }
    else if (parameter->get() != legal)
        takeValue (*parameter, parameter->convertTo0to1 (legal));

    return true;
}

// A value outside the range is not refused: convertTo0to1 clamps it, so 12 in a range of 0 to 10
// sets the parameter to its end.
bool PluginAudioParameterState::setIntParameter (int index, int value, bool notify)
{
    auto* parameter = getIntParameter (index);
    if (parameter == nullptr)
        return false;

    const PluginThreadFlag::Scope echo (tableEcho, notify);

    // An output goes through the framework's assignment, which notifies the host straight away;
    // other integers are set quietly and announced later.
    if (isOutputParameter (intKind, index))
        *parameter = value;
    else if (parameter->get() != value)
        takeValue (*parameter, parameter->convertTo0to1 (static_cast<float> (value)));

    return true;
}

bool PluginAudioParameterState::setBoolParameter (int index, bool value, bool notify)
{
    auto* parameter = getBoolParameter (index);
    if (parameter == nullptr)
        return false;

    const PluginThreadFlag::Scope echo (tableEcho, notify);

    if (isOutputParameter (boolKind, index))
        *parameter = value;
    else if (parameter->get() != value)
        takeValue (*parameter, value ? 1.0f : 0.0f);

    return true;
}

// Sets the value now and leaves the host to announceToHost, so that for a listed parameter no host
// code runs on the caller's thread or under the locks it holds.
void PluginAudioParameterState::takeValue (juce::RangedAudioParameter& parameter, float normalised)
{
    const auto hostIndex = parameter.getParameterIndex();

    // A parameter outside the processor's list has no host to wait for.
    if (! juce::isPositiveAndBelow (hostIndex, static_cast<int> (maxHostParameters)))
    {
        parameter.setValueNotifyingHost (normalised);
        return;
    }

    // The plain setValue tells no listener. The cast reaches it through the base class, as the
    // framework's own parameter classes keep it private.
    static_cast<juce::AudioProcessorParameter&> (parameter).setValue (normalised);

    {
        // What the framework's notification would do for this object, without the host.
        const PluginThreadFlag::Scope silent (silentTake, true);
        // The listener is called by hand so that the table and the derived handler still hear of
        // the change. The silent flag leaves hostKnown at what the host last heard; if it were
        // updated here, announceMarkedValues would find no difference and send nothing.
        parameterValueChanged (hostIndex, normalised);
    }

    // The mark has to follow the value. Marked first, the message thread could clear the mark,
    // read the old value and leave the new one untold.
    markForHost (hostIndex);
}

// Ends a gesture still open from before, so that each beginChangeGesture gets its matching end
// even when a new drag starts without a release.
void PluginAudioParameterState::UserGesture::start (PluginAudioParameterState* stateToUse, PluginParams* tableToUse)
{
    end();
    state = stateToUse;
    table = tableToUse;
}

void PluginAudioParameterState::UserGesture::end()
{
    // In the order they began; the parameters live as long as the processor, which outlives its editor.
    for (auto* parameter : begun)
        parameter->endChangeGesture();

    // With the list empty and both pointers null, a second end does nothing, and edits have no
    // effect until the next start.
    begun.clear();
    state = nullptr;
    table = nullptr;
}

// Opens a parameter's gesture at its first real change and sends later changes inside it. A drag
// that moves two parameters opens two gestures, and end closes both. Unlike takeValue, this
// notifies the host at once, because the value is the user's.
void PluginAudioParameterState::UserGesture::edit (juce::AudioProcessorParameter& parameter, float normalised)
{
    if (std::find (begun.begin(), begun.end(), &parameter) == begun.end())
    {
        begun.push_back (&parameter);
        parameter.beginChangeGesture();
    }

    parameter.setValueNotifyingHost (normalised);
}

void PluginAudioParameterState::UserGesture::editFloat (int index, float value)
{
    if (! std::isfinite (value))
        return;

    if (auto* parameter = state != nullptr ? state->getFloatParameter (index) : nullptr)
    {
        // Compared after snapping, so mouse movement within one step opens no gesture and sends
        // the host nothing.
        if (parameter->get() != parameter->snapToLegalValue (value))
            edit (*parameter, parameter->convertTo0to1 (value));
    }
    else if (table != nullptr)
    {
        // Reached when there is no state object, or when the state has no parameter for this
        // entry; the edit then goes to the table without a host gesture.
        table->setFloat (index, false, nullptr, value);
    }
}

void PluginAudioParameterState::UserGesture::editInt (int index, int value)
{
    if (auto* parameter = state != nullptr ? state->getIntParameter (index) : nullptr)
    {
        const auto range = parameter->getRange();
        // Clamped before the comparison: with a range of 0 to 10 and the parameter already at 10,
        // a wanted 12 would otherwise count as a change and open a gesture.
        value = juce::jlimit (range.getStart(), range.getEnd(), value);

        if (parameter->get() != value)
            edit (*parameter, parameter->convertTo0to1 (static_cast<float> (value)));
    }
    else if (table != nullptr)
    {
        table->setInt (index, value, false);
    }
}

void PluginAudioParameterState::UserGesture::editBool (int index, bool value)
{
    if (auto* parameter = state != nullptr ? state->getBoolParameter (index) : nullptr)
    {
        if (parameter->get() != value)
            edit (*parameter, value ? 1.0f : 0.0f);
    }
    else if (table != nullptr)
    {
        table->setBool (index, value, false);
    }
}

void PluginAudioParameterState::markForHost (int hostIndex) noexcept
{
    if (! juce::isPositiveAndBelow (hostIndex, static_cast<int> (maxHostParameters)))
        return;

    // The flag goes up before the trigger, so the announcement it causes finds the mark. Several
    // changes before that announcement share one flag, and the host gets just the latest value.
    hostPending[static_cast<size_t> (hostIndex)].store (true);
    hostAnnouncer.trigger();
}

void PluginAudioParameterState::markProgramChangeForHost() noexcept
{
    // One flag stands for however many program changes come before the next announcement; the host
    // is told once.
    programPending.store (true);
    hostAnnouncer.trigger();
}

namespace
{
// One flag per thread: code that the host runs inside an announcement can see it, while an edit on
// another thread at the same moment is not taken for the plug-in's own value.
thread_local bool announcingOwnValues = false;
} // namespace

bool PluginAudioParameterState::isAnnouncingOwnValues() noexcept
{
    return announcingOwnValues;
}

// Keeps the earlier state and restores it, so scopes can nest. When setFloatParameter opens one
// during an announcement, closing it leaves the flag up for the rest of that announcement.
PluginAudioParameterState::OwnValuesScope::OwnValuesScope() noexcept : previous (std::exchange (announcingOwnValues, true)) {}
PluginAudioParameterState::OwnValuesScope::~OwnValuesScope() { announcingOwnValues = previous; }

void PluginAudioParameterState::ownValuesAnnounced() {}

void PluginAudioParameterState::announceToHost()
{
    JUCE_ASSERT_MESSAGE_THREAD

    {
        const OwnValuesScope own;
        announceMarkedValues();
    }

    // Called after the scope has closed, so values sent from here are no longer counted as part of
    // the announcement.
    ownValuesAnnounced();
}

void PluginAudioParameterState::announceMarkedValues()
{
    const auto& parameters = processor.getParameters();
    // The processor may hold more parameters than there are slots, so the loop stops at the
    // smaller count.
    const auto count = juce::jmin (static_cast<size_t> (parameters.size()), maxHostParameters);

    for (size_t i = 0; i < count; ++i)
    {
        // The mark is cleared before the value is read. A change that arrives in between is either
        // read now or marks the parameter again for the next round; clearing it afterwards could
        // lose that change.
        if (! hostPending[i].exchange (false))
            continue;

        auto* parameter = parameters.getUnchecked (static_cast<int> (i));
        const auto value = parameter->getValue();

        // Skips what the host already has: a value that went from 0.2 to 0.7 and back before the
        // announcement is not sent.
        if (value == hostKnown[i].load())
            continue;

        // An echo of the table: the table already holds it, and no undo step or tree write follows.
        const PluginThreadFlag::Scope echo (tableEcho, true);
        // This object is among the listeners called below. The flag lets it note the value in
        // hostKnown and then return, before the table, the tree or the derived handler is touched.
        const PluginThreadFlag::Scope telling (hostTelling, true);
        // Notifies without setting the value again, so a newer value written by another thread
        // meanwhile is not overwritten by this one.
        parameter->sendValueChangedMessageToListeners (value);
    }

    // The program notice follows the values, so a host that reads the parameters again in response
    // has already been told of those marked before this pass.
    if (programPending.exchange (false))
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withProgramChanged (true));
}

void PluginAudioParameterState::stopHostAnnouncements()
{
    hostAnnouncer.cancel();
}

float PluginAudioParameterState::getParameterValue (int index, float fallback) const noexcept
{
    const auto* parameter = getFloatParameter (index);
    return parameter != nullptr ? parameter->get() : fallback;
}

std::int32_t PluginAudioParameterState::getIntParameterValue (int index, std::int32_t fallback) const noexcept
{
    const auto* parameter = getIntParameter (index);
    return parameter != nullptr ? parameter->get() : fallback;
}

// The framework gives the default normalised, so it is turned back into plain units through the
// range in force.
float PluginAudioParameterState::getParameterDefault (int index, float fallback) const noexcept
{
    const auto* parameter = getFloatParameter (index);
    return parameter != nullptr ? parameter->convertFrom0to1 (static_cast<const juce::AudioProcessorParameter*> (parameter)->getDefaultValue()) : fallback;
}

//==============================================================================
void PluginAudioParameterState::parameterValueChanged (int hostIndex, float newValue)
{
    // Every notification of the framework reaches the host (a silent take does not).
    if (! silentTake.isSet() && juce::isPositiveAndBelow (hostIndex, static_cast<int> (maxHostParameters)))
        hostKnown[static_cast<size_t> (hostIndex)].store (newValue);

    // Copied back, the parameter could put an older value into the table while another thread
    // writes the table first and the parameter next.
    if (hostTelling.isSet())
        return;

    // The table takes the value on whichever thread the notification came; the work on the tree
    // below is limited to the message thread.
    copyHostValueToParams (hostIndex, newValue);

    if (hostIndex >= 0)
    {
        int kind = -1;
        int tableIndex = -1;
        auto* parameter = findTableParameter (hostIndex, kind, tableIndex);
        const bool output = kind >= 0 && isOutputParameter (kind, tableIndex);

        // Tree writes belong to the message thread; the audio thread only reaches the table.
        if (parameter != nullptr && ! output && ! tableEcho.isSet() && ! stateSync.isSet() && ! treeApply.isSet()
            && juce::MessageManager::existsAndIsCurrentThread()
            && ! undoManager.isPerformingUndoRedo()
            && ! isMeterCategory (parameter->getCategory()))
        {
            // The tree holds plain units, not the normalised position, so a saved value keeps its
            // meaning when the range is changed.
            juce::var value;

            if (kind == floatKind)
                value = static_cast<double> (static_cast<PluginAudioParameterFloat*> (parameter)->get());
            else if (kind == intKind)
                value = static_cast<juce::AudioParameterInt*> (parameter)->get();
            else
                value = static_cast<juce::AudioParameterBool*> (parameter)->get();

            const std::lock_guard<std::recursive_mutex> lock (treeMutex);
            beginUndoTransaction (parameter->getName (64));
            // The undo manager records this write as part of the transaction opened just above.
            // Leaving this object out spares it a call for its own change.
            valueTreeState.state.setPropertyExcludingListener (this, parameter->paramID, value, &undoManager);
        }
    }

    // Runs after the table and tree have been dealt with, and for echoes and silent takes as well;
    // an announcement to the host has already returned above.
    handleHostParameterValue (hostIndex, newValue);
}

void PluginAudioParameterState::parameterGestureChanged (int, bool) {}
void PluginAudioParameterState::copyHostValueToParams (int, float) {}
void PluginAudioParameterState::handleHostParameterValue (int, float) {}
// With this answer no parameter counts as an output: the setters use takeValue, and state loads
// and undo reach each table parameter.
bool PluginAudioParameterState::isOutputParameter (int, int) const { return false; }

// Known attributes are limited one by one in limitForeignContent, while unknown ones share a
// single allowance. The editor's two sizes are named here because they belong to no parameter.
bool PluginAudioParameterState::isStateAttributeKnown (const juce::Identifier& name) const
{
    if (name == juce::Identifier ("editorWidth") || name == juce::Identifier ("editorHeight"))
        return true;

    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && withId->paramID == name.toString())
            return true;

    return false;
}

// Joins changes that follow one another closely into one undo step. The time is renewed at each
// change, so a long drag stays one step until it pauses for more than undoJoinMs. The name is not
// compared: two parameters moved within that time share a step, under the first one's name.
void PluginAudioParameterState::beginUndoTransaction (const juce::String& name)
{
    if (undoManager.isPerformingUndoRedo())
        return;

    const auto now = juce::Time::getMillisecondCounter();

    // Zero means that no change can be joined. The difference is taken in unsigned 32 bits, so it
    // survives the counter's wrap: from 4294967290 to 10 gives 16 milliseconds.
    if (lastTransactionMs == 0 || static_cast<std::uint32_t> (now - lastTransactionMs) > undoJoinMs)
        undoManager.beginNewTransaction (name);

    lastTransactionMs = now;
}

namespace
{
using TreeChanges = std::vector<std::pair<juce::Identifier, juce::var>>;

/** Undoes (or redoes) one transaction of the tree and answers the properties it changed;
    nothing when there is none. A property that went away leaves its parameter as it is. */
std::optional<TreeChanges> stepHistory (juce::UndoManager& undoManager, const juce::ValueTree& tree, bool forward)
{
    if (! (forward ? undoManager.canRedo() : undoManager.canUndo()))
        return {};

    // The undo manager does not say what a step changed, so the properties are copied first and
    // compared afterwards.
    juce::NamedValueSet before;

    for (int i = 0; i < tree.getNumProperties(); ++i)
        before.set (tree.getPropertyName (i), tree.getProperty (tree.getPropertyName (i)));

    if (! (forward ? undoManager.redo() : undoManager.undo()))
        return {};

    TreeChanges changed;

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);

        // A property that was not there before counts as changed, so a step that brings one back
        // also sets its parameter.
        if (const auto* old = before.getVarPointer (name); old == nullptr || *old != value)
            changed.emplace_back (name, value);
    }

    // An empty list is not the same as no answer: the step took place but changed no property, and
    // undo or redo still reports success.
    return changed;
}

// The tree steps under the tree lock; the parameters follow once it is released, since setting
// one takes its listener lock, inside which host changes take the tree lock.
bool stepAndApply (PluginAudioParameterState& state, juce::ValueTree& tree, std::uint32_t& lastTransactionMs, bool forward)
{
    // Held from the step until the last parameter is set, so a load, which takes the same lock,
    // cannot put another state between the tree and its parameters.
    const std::lock_guard<std::recursive_mutex> changing (state.getStateChangeMutex());
    std::optional<TreeChanges> changed;

    {
        const std::lock_guard<std::recursive_mutex> lock (state.getTreeMutex());
        changed = stepHistory (state.getUndoManager(), tree, forward);

        // Makes the next change open its own transaction, even if it comes within the join time of
        // the change just undone.
        if (changed)
            lastTransactionMs = 0;
    }

    if (! changed)
        return false;

    for (const auto& [name, value] : *changed)
        state.applyTreeProperty (name, value);

    return true;
}
} // namespace

bool PluginAudioParameterState::undo()
{
    return stepAndApply (*this, valueTreeState.state, lastTransactionMs, false);
}

bool PluginAudioParameterState::redo()
{
    return stepAndApply (*this, valueTreeState.state, lastTransactionMs, true);
}

void PluginAudioParameterState::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    // Undo and redo run under the tree lock: what they change is applied after it, not from here.
}

// A load that replaces the tree ends the current run of joined changes, so the first change after
// it starts a new undo step.
void PluginAudioParameterState::valueTreeRedirected (juce::ValueTree& tree)
{
    if (tree == valueTreeState.state)
        lastTransactionMs = 0;
}

// Sets the parameter whose id is the property's name. The answer is true when such a parameter
// exists, even if the value is not used (an output, or no finite number), and false for other
// names, such as the editor's sizes.
bool PluginAudioParameterState::applyTreeProperty (const juce::Identifier& name, const juce::var& value)
{
    const auto& parameters = processor.getParameters();

    for (int hostIndex = 0; hostIndex < parameters.size(); ++hostIndex)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters.getUnchecked (hostIndex));
        if (withId == nullptr || withId->paramID != name.toString())
            continue;

        int kind = -1;
        int tableIndex = -1;
        auto* parameter = findTableParameter (hostIndex, kind, tableIndex);

        if (parameter == nullptr || isOutputParameter (kind, tableIndex))
            return true;

        float newValue = 0.0f;
        float current = 0.0f;

        if (kind == floatKind)
        {
            auto* p = static_cast<PluginAudioParameterFloat*> (parameter);
            current = p->get();
            // A property without a value stands for the present one, so the parameter stays where
            // it is and does not fall to 0.
            const double wanted = value.isVoid() ? static_cast<double> (current) : static_cast<double> (value);

            // Text that reads as no finite number cannot be placed on the control.
            if (! std::isfinite (wanted))
                return true;

            // The clamp keeps the cast within what a float can hold, about 3.4e38. A stored 1e300
            // becomes 3.0e38, which snapToLegalValue then brings to the end of the range.
            newValue = p->snapToLegalValue (static_cast<float> (juce::jlimit (-3.0e38, 3.0e38, wanted)));
        }
        else if (kind == intKind)
        {
            auto* p = static_cast<juce::AudioParameterInt*> (parameter);
            current = static_cast<float> (p->get());
            const double wanted = value.isVoid() ? static_cast<double> (current) : static_cast<double> (value);

            if (! std::isfinite (wanted))
                return true;

            // Clamped as a double first, since the cast to int is undefined outside its range. The
            // cast then drops the fraction: with 0 to 10, a stored 99 gives 10 and 2.7 gives 2.
            const auto& range = p->getRange();
            newValue = static_cast<float> (static_cast<int> (juce::jlimit (static_cast<double> (range.getStart()),
                                                                          static_cast<double> (range.getEnd()), wanted)));
        }
        else
        {
            auto* p = static_cast<juce::AudioParameterBool*> (parameter);
            current = p->get() ? 1.0f : 0.0f;
            newValue = (value.isVoid() ? p->get() : static_cast<bool> (value)) ? 1.0f : 0.0f;
        }

        if (newValue != current || std::isnan (current))
        {
            // Keeps the listener from writing the value back to the tree, which would add an undo
            // step in the middle of an undo or a load.
            const PluginThreadFlag::Scope applying (treeApply, true);
            // A float converts through the range in force; this may run off the message thread.
            const auto normalised = kind == floatKind ? static_cast<PluginAudioParameterFloat*> (parameter)->convertTo0to1 (newValue)
                                                      : parameter->convertTo0to1 (newValue);
            // Undo, redo and loads run under the state-change lock: the host hears afterwards.
            takeValue (*parameter, normalised);
        }

        return true;
    }

    return false;
}

//==============================================================================
std::unique_ptr<juce::XmlElement> PluginAudioParameterState::parseStateBlock (const void* data, int sizeInBytes)
{
    // The first eight bytes hold the marker and the length, so a block of eight or fewer has no
    // text to read.
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return {};

    const auto declared = static_cast<std::uint64_t> (juce::ByteOrder::littleEndianInt (bytes + 4));
    // The declared length is taken no further than the bytes at hand: a block of 108 bytes that
    // declares 5000 gives a text of 100.
    auto length = static_cast<size_t> (juce::jmin (declared, static_cast<std::uint64_t> (sizeInBytes - 8)));

    // Refused before the search and the parse, so an overlong text costs nothing more than reading
    // the header.
    if (length == 0 || length > static_cast<size_t> (maxStateTextBytes))
        return {};

    // The text ends at the first zero byte; past it nothing has been checked.
    if (const auto* end = static_cast<const char*> (std::memchr (bytes + 8, 0, length)))
        length = static_cast<size_t> (end - (bytes + 8));

    return parseXmlWithinLimits (bytes + 8, length, stateXmlLimits());
}

namespace
{
// Binary data counts by its raw size; other values count by their length as text, so the number
// 12.5 costs four bytes.
std::int64_t valueBytes (const juce::var& value)
{
    if (const auto* block = value.getBinaryData())
        return static_cast<std::int64_t> (block->getSize());

    return static_cast<std::int64_t> (value.toString().getNumBytesAsUTF8());
}

/** Names and values of a tree and its descendants, in bytes; counts its elements too. */
std::int64_t treeBytes (const juce::ValueTree& tree, int& elements)
{
    std::int64_t bytes = 0;
    // An explicit stack takes the place of recursion, so a deeply nested tree does not use up the
    // thread's own stack. The tree itself is counted too: one without children adds 1 to elements.
    std::vector<juce::ValueTree> pending { tree };

    while (! pending.empty())
    {
        const auto node = pending.back();
        pending.pop_back();
        ++elements;
        bytes += static_cast<std::int64_t> (node.getType().toString().getNumBytesAsUTF8());

        for (int p = 0; p < node.getNumProperties(); ++p)
        {
            const auto name = node.getPropertyName (p);
            bytes += static_cast<std::int64_t> (name.toString().getNumBytesAsUTF8()) + valueBytes (node[name]);
        }

        for (const auto& child : node)
            pending.push_back (child);
    }

    return bytes;
}
} // namespace

// Trims the tree in place. Known attributes are limited singly and take nothing from the
// allowance; unknown attributes and unknown children draw on the same byte total, attributes
// first. Known children are kept whole and uncounted.
void PluginAudioParameterState::limitForeignContent (juce::ValueTree& tree,
                                                     const std::function<bool (const juce::Identifier&)>& isKnownAttribute,
                                                     const std::function<bool (const juce::Identifier&)>& isKnownChild)
{
    // Each foreign piece is kept when it still fits, in order; one that does not fit is dropped whole.
    std::int64_t bytes = 0;
    int elements = 0;

    // The position moves on only when a property is kept. After a removal the next one has taken
    // its place, and stepping on would leave it unchecked.
    for (int p = 0; p < tree.getNumProperties();)
    {
        const auto name = tree.getPropertyName (p);

        if (isKnownAttribute (name))
        {
            if (valueBytes (tree[name]) > maxKnownValueBytes)
            {
                tree.removeProperty (name, nullptr);
                continue;
            }
        }
        else
        {
            const auto cost = static_cast<std::int64_t> (name.toString().getNumBytesAsUTF8()) + valueBytes (tree[name]);

            // An exact fit is kept, and one refusal does not end the search. With an allowance of
            // 100 and pieces of 60, 50 and 30, the first is kept, the second dropped, and the
            // third still fits at 90.
            if (bytes + cost > maxForeignBytes)
            {
                tree.removeProperty (name, nullptr);
                continue;
            }

            bytes += cost;
        }

        ++p;
    }

    for (int c = 0; c < tree.getNumChildren();)
    {
        const auto child = tree.getChild (c);

        if (! isKnownChild (child.getType()))
        {
            // Counted apart for each child and added to the totals only once it is kept, so a
            // dropped child uses none of the allowance.
            int count = 0;
            const auto cost = treeBytes (child, count);

            if (bytes + cost > maxForeignBytes || elements + count > maxForeignElements)
            {
                tree.removeChild (c, nullptr);
                continue;
            }

            bytes += cost;
            elements += count;
        }

        ++c;
    }
}

// Loads a saved state. A block that cannot be parsed, or whose root has another type, leaves both
// the tree and the parameters as they were. A parameter with no property in the block keeps its
// present value.
void PluginAudioParameterState::replaceStateFromBinary (const void* data, int sizeInBytes)
{
    const std::lock_guard<std::recursive_mutex> changing (getStateChangeMutex());
    const auto xml = parseStateBlock (data, sizeInBytes);
    if (xml == nullptr)
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid() || tree.getType() != valueTreeState.state.getType())
        return;

    // Done while no other thread can reach the new tree. No child counts as known here, so each
    // one has to fit the allowance.
    limitForeignContent (
        tree,
        [this] (const juce::Identifier& name) { return isStateAttributeKnown (name); },
        [] (const juce::Identifier&) { return false; });

    // Once swapped in, the tree is the message thread's too: the values are taken first, and set
    // after the tree lock is released.
    std::vector<std::pair<juce::Identifier, juce::var>> values;

    for (int i = 0; i < tree.getNumProperties(); ++i)
        values.emplace_back (tree.getPropertyName (i), tree.getProperty (tree.getPropertyName (i)));

    {
        const std::lock_guard<std::recursive_mutex> lock (treeMutex);
        valueTreeState.replaceState (tree);
    }

    for (const auto& [name, value] : values)
        applyTreeProperty (name, value);
}

// Brings the tree up to date before a save, because changes made off the message thread and echoes
// of the table are not written to it as they happen.
void PluginAudioParameterState::syncTreeFromParameters()
{
    // The mutex is recursive because copyStateToBinary already holds it when it calls this.
    const std::lock_guard<std::recursive_mutex> lock (treeMutex);
    const PluginThreadFlag::Scope syncing (stateSync, true);
    auto& tree = valueTreeState.state;

    // No undo manager is passed, so saving adds no undo steps. Outputs are written as well, though
    // applyTreeProperty passes over them on a load.
    for (auto* p : floatParameters)
        if (p != nullptr)
            tree.setPropertyExcludingListener (this, p->paramID, static_cast<double> (p->snapToLegalValue (p->get())), nullptr);

    for (auto* p : intParameters)
        if (p != nullptr)
            tree.setPropertyExcludingListener (this, p->paramID, p->get(), nullptr);

    for (auto* p : boolParameters)
        if (p != nullptr)
            tree.setPropertyExcludingListener (this, p->paramID, p->get(), nullptr);
}

void PluginAudioParameterState::copyStateToBinary (juce::MemoryBlock& destination)
{
    // Held from the update until the XML is made, so the saved text comes from one state of the
    // tree. If no XML can be made, the destination stays as it was.
    const std::lock_guard<std::recursive_mutex> lock (treeMutex);
    syncTreeFromParameters();

    if (const auto xml = valueTreeState.state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}
