/*
 * Converts channel arrangements to and from juce::var trees and works out the one in force. The
 * override, or failing that the stored default for the host's channel count, is laid over the
 * host's channels; the merged list yields the channel types and the process and audible flags,
 * which are then swapped in together. Changing the override re-applies at once, whereas a new host
 * set or stored default takes effect only at the next applyArrangement. Presets and defaults pass
 * through readArrangementSlot and writeArrangementSlot, whose base versions use the global
 * settings.
 */
#include "zyv_loudness/presets/LoudnessChannelArrangements.h"

#include "zyv_common/processor/PluginJson.h"
#include "zyv_loudness/presets/LoudnessGlobals.h"
#include "zyv_loudness/presets/LoudnessSourceChannels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
/** An arrangement nests three levels deep; deeper text is refused. */
constexpr int maxJsonDepth = 32;

// Reduces a JSON value to an int without failing: 2.9 gives 2, "12abc" gives 12, and a bool, an
// object or a missing property gives 0. For a channel type 0 means the host's type stands; for a
// channel count it matches no real layout.
std::int32_t readType (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        const auto number = static_cast<double> (value);
        // NaN would pass through the comparisons of jlimit, and casting it to an integer is
        // undefined. Infinity is turned into 0 here too, not clamped.
        if (! std::isfinite (number))
            return 0;

        constexpr double lowest = std::numeric_limits<std::int32_t>::min();
        constexpr double highest = std::numeric_limits<std::int32_t>::max();
        return static_cast<std::int32_t> (juce::jlimit (lowest, highest, number)); // truncates
    }

    if (value.isString())
    {
        // The leading decimal integer; digits beyond the range of int are not added.
        const auto text = value.toString().trimStart();
        auto p = text.getCharPointer();
        const bool negative = *p == '-';
        if (negative || *p == '+')
            ++p;

        // Held in 64 bits so that result * 10 + 9 cannot overflow before std::min cuts it back.
        // Text of "9999999999" therefore saturates at 2147483647, and with a minus sign at
        // -2147483647.
        std::int64_t result = 0;
        for (; juce::CharacterFunctions::isDigit (*p); ++p)
            result = std::min<std::int64_t> (result * 10 + (*p - '0'), std::numeric_limits<std::int32_t>::max());

        return static_cast<std::int32_t> (negative ? -result : result);
    }

    return 0;
}

// The fallback serves only a missing property. One that is present but null converts to false,
// even where the fallback is true.
bool readBool (const juce::DynamicObject& object, const juce::Identifier& name, bool fallback)
{
    return object.hasProperty (name) ? static_cast<bool> (object.getProperty (name)) : fallback;
}
} // namespace

// All four properties are written, defaults included. An empty list becomes {"channels": []},
// which only overrideArrangementFromVar reads back as an arrangement.
juce::var channelArrangementToVar (const LoudnessChannelArrangement& arrangement)
{
    juce::Array<juce::var> channels;

    for (const auto& entry : arrangement)
    {
        // DynamicObject is reference counted: the juce::var built from the raw pointer below
        // becomes its owner, so nothing is deleted by hand.
        auto* channel = new juce::DynamicObject();
        channel->setProperty ("type", entry.type);
        channel->setProperty ("enabled", entry.enabled);
        channel->setProperty ("solo", entry.solo);
        channel->setProperty ("mute", entry.mute);
        channels.add (juce::var (channel));
    }

    auto* object = new juce::DynamicObject();
    object->setProperty ("channels", channels);
    return juce::var (object);
}

std::optional<LoudnessChannelArrangement> channelArrangementFromVar (const juce::var& value)
{
    const auto* object = value.getDynamicObject();
    if (object == nullptr)
        return {};

    const auto* channels = object->getProperty ("channels").getArray();
    if (channels == nullptr || channels->isEmpty())
        return {};

    LoudnessChannelArrangement arrangement;

    for (const auto& element : *channels)
    {
        const auto* channel = element.getDynamicObject();
        // Skipped elements leave no gap: in [object, 5, object] the third element becomes channel
        // 1. The limit below likewise counts kept entries, not elements.
        if (channel == nullptr)
            continue;

        // Longer lists come from damaged settings or states, never from a layout.
        if (static_cast<int> (arrangement.size()) >= LoudnessChannelArrangements::maxChannels)
            break;

        LoudnessChannelArrangementEntry entry;
        // An absent type reads as 0, so an empty object {} gives a channel with the host's type,
        // enabled, neither soloed nor muted.
        entry.type = readType (channel->getProperty ("type"));
        entry.enabled = readBool (*channel, "enabled", true);
        entry.solo = readBool (*channel, "solo", false);
        entry.mute = readBool (*channel, "mute", false);
        arrangement.push_back (entry);
    }

    // Reached when no element was an object. Returning none lets the callers fall back, where an
    // empty list would count as a choice.
    if (arrangement.empty())
        return {};

    return arrangement;
}

// Keeps "no override" and "empty override" apart. With none, applyArrangement consults the stored
// defaults; with an empty list it skips them, and mergeArrangement switches off every host
// channel.
std::optional<LoudnessChannelArrangement> overrideArrangementFromVar (const juce::var& value)
{
    // The state writes an empty override as {"channels": []}; it must come back as one.
    if (const auto* channels = value.getProperty ("channels", {}).getArray(); channels != nullptr && channels->isEmpty())
        return LoudnessChannelArrangement {};

    return channelArrangementFromVar (value);
}

juce::var parseArrangementJson (const juce::String& text)
{
    // The longest layout written (1,024 channels) takes about 120 kB: far longer text is damage, and
    // parsing millions of entries only to keep the first 1,024 would hold a state's load for seconds.
    constexpr size_t maxTextBytes = 1024 * 1024;
    // Checked before parsing, so oversized text costs no more than counting its bytes. The void
    // value returned reads as no arrangement in both conversion functions above.
    if (text.getNumBytesAsUTF8() > maxTextBytes)
        return {};

    juce::var result;
    parseJsonWithinDepth (text, maxJsonDepth, result);
    return result;
}

//==============================================================================
void LoudnessChannelArrangements::AppliedArrangement::swapWith (AppliedArrangement& other) noexcept
{
    effective.swap (other.effective);
    channelTypes.swapWith (other.channelTypes);
    channelStates.swap (other.channelStates);
    std::swap (anySolo, other.anySolo);
}

// Neither pointer is owned, so both objects must outlive this one; either may be null. Nothing is
// applied yet, and getChannelFlags answers true for both flags until applyArrangement has run.
LoudnessChannelArrangements::LoudnessChannelArrangements (LoudnessGlobals* settings, const LoudnessSourceChannels* channels) noexcept
    : globalSettings (settings), sourceChannels (channels)
{
}

LoudnessChannelArrangements::~LoudnessChannelArrangements() = default;

LoudnessChannelArrangement LoudnessChannelArrangements::getHostArrangement() const
{
    LoudnessChannelArrangement host;

    // A known channel set wins over the source count, even if it has no channels. Entries made
    // from the source count keep type 0, as only their number is known.
    if (hostChannelSet.has_value())
    {
        for (int i = 0; i < hostChannelSet->size(); ++i)
            host.push_back ({ static_cast<std::int32_t> (hostChannelSet->getTypeOfChannel (i)), true, false, false });
    }
    else if (sourceChannels != nullptr)
    {
        host.resize (static_cast<std::size_t> (juce::jlimit (0, maxChannels, sourceChannels->getSourceChannelCount())));
    }

    return host;
}

LoudnessChannelArrangement LoudnessChannelArrangements::mergeArrangement (const LoudnessChannelArrangement& host,
                                                                           const std::optional<LoudnessChannelArrangement>& chosen)
{
    if (! chosen.has_value())
        return host;

    // The host decides the length, and chosen entries beyond it are ignored. Only an empty host
    // takes over the chosen list whole; the loops below then change nothing.
    auto result = host.empty() ? *chosen : host;
    const auto common = std::min (result.size(), chosen->size());

    for (std::size_t i = 0; i < common; ++i)
    {
        const auto& entry = (*chosen)[i];
        // Type 0 leaves the host's type but the three flags are still taken over. Host types {1,
        // 2, 3} with chosen types {0, 5} give {1, 5, 3}, the third channel disabled.
        if (entry.type != 0)
            result[i].type = entry.type;

        result[i].enabled = entry.enabled;
        result[i].solo = entry.solo;
        result[i].mute = entry.mute;
    }

    // Solo is cleared as well, so a channel the chosen list lacks cannot silence the others
    // through anySolo.
    for (auto i = common; i < result.size(); ++i)
        result[i].enabled = result[i].solo = result[i].mute = false;

    return result;
}

void LoudnessChannelArrangements::applyArrangement (bool notify)
{
    // The host list comes first because its size selects the stored default. An override, even an
    // empty one, keeps the defaults from being read.
    const auto host = getHostArrangement();
    const auto chosen = overrideArrangement.has_value() ? overrideArrangement
                                                        : getDefaultArrangementForChannelCount (static_cast<int> (host.size()));

    // Built aside, so that the audio thread only ever sees a whole arrangement.
    AppliedArrangement fresh;
    fresh.effective = mergeArrangement (host, chosen);
    fresh.channelTypes.ensureStorageAllocated (static_cast<int> (fresh.effective.size()));
    fresh.channelStates.resize (fresh.effective.size());

    for (const auto& entry : fresh.effective)
    {
        fresh.channelTypes.add (static_cast<juce::AudioChannelSet::ChannelType> (entry.type));
        fresh.anySolo = fresh.anySolo || entry.solo;
    }

    // Needs a second pass, since a solo on the last channel also affects the first. With only
    // channel 1 soloed, channel 0 gets { false, false } and channel 1 { true, true }; if channel 1
    // is muted too, it gets { true, false }. A disabled channel's solo still silences the others.
    for (std::size_t i = 0; i < fresh.effective.size(); ++i)
    {
        const auto& entry = fresh.effective[i];
        const bool heard = ! fresh.anySolo || entry.solo;
        fresh.channelStates[i] = { entry.enabled && heard, ! entry.mute && heard };
    }

    publishArrangement (fresh);

    // Runs after publishing, so the hook already sees the new arrangement. The old lists stay in
    // fresh and are freed when this function returns.
    if (notify)
        arrangementChanged();
}

// The swap itself takes no lock. Where a block may be running on another thread, an overriding
// version has to keep the two apart.
void LoudnessChannelArrangements::publishArrangement (AppliedArrangement& fresh) noexcept
{
    applied.swapWith (fresh);
}

void LoudnessChannelArrangements::loadArrangement (const juce::var& value)
{
    overrideArrangement = overrideArrangementFromVar (value);
    applyArrangement (true);
}

void LoudnessChannelArrangements::setOverrideArrangement (LoudnessChannelArrangement arrangement)
{
    overrideArrangement = std::move (arrangement);
    applyArrangement (true);
}

void LoudnessChannelArrangements::clearOverride()
{
    overrideArrangement.reset();
    applyArrangement (true);
}

void LoudnessChannelArrangements::arrangementChanged() {}

// Needs globalSettings to be set; the two getStored functions test it before calling. The same
// holds for writeArrangementSlot and its callers.
juce::var LoudnessChannelArrangements::readArrangementSlot (bool defaults) const
{
    return globalSettings->getJsonSlotMember (defaults ? LoudnessGlobals::channelArrangementDefaultsSlot
                                              : LoudnessGlobals::channelArrangementPresetsSlot);
}

void LoudnessChannelArrangements::writeArrangementSlot (bool defaults, const juce::var& value)
{
    const auto slot = defaults ? LoudnessGlobals::channelArrangementDefaultsSlot : LoudnessGlobals::channelArrangementPresetsSlot;
    // A copy: the value may hold the slot's own object, which would then hold itself.
    const auto stored = globalSettings->getJsonSlot (slot);
    // Only the member under the slot's key is replaced, so other members of a stored object
    // survive. A stored value that is not an object is dropped for a new one.
    auto object = isJsonObject (stored) ? stored.clone() : juce::var (new juce::DynamicObject());

    jsonObjectOf (object)->setProperty (LoudnessGlobals::getSlotKey (slot), value);
    globalSettings->setJsonSlot (slot, object);
}

//==============================================================================
std::optional<LoudnessChannelArrangement> LoudnessChannelArrangements::getDefaultArrangementForChannelCount (int channelCount) const
{
    if (channelCount < 1 || globalSettings == nullptr)
        return {};

    const auto defaults = getStoredArrangementDefaults();
    if (! isJsonObject (defaults))
        return {};

    if (const auto* counts = defaults.getProperty ("counts", {}).getArray())
    {
        for (const auto& element : *counts)
        {
            if (! isJsonObject (element))
                continue;

            // A missing count reads as 0 and cannot match, because channelCount is at least 1
            // here.
            if (readType (element.getProperty ("channelCount", 0)) != channelCount)
                continue;

            // A matching entry without a readable arrangement does not end the search: a later
            // entry for the same count, or "all", can still supply one.
            if (auto arrangement = channelArrangementFromVar (element.getProperty ("arrangement", {})))
                return arrangement;
        }
    }

    // Returned at its own length; mergeArrangement fits it to the host. A two-channel "all" on a
    // six-channel host leaves channels 2 to 5 switched off.
    return channelArrangementFromVar (defaults.getProperty ("all", {}));
}

void LoudnessChannelArrangements::saveDefaultArrangement (const LoudnessChannelArrangement& arrangement, int channelCount,
                                                           bool forAllCounts)
{
    if (globalSettings == nullptr)
        return;

    auto stored = getStoredArrangementDefaults();
    // Copying a juce::var shares its object, so the edits below act on the very object that was
    // read. Only the fallback object is new.
    juce::var defaults = isJsonObject (stored) ? stored : juce::var (new juce::DynamicObject());
    auto* object = jsonObjectOf (defaults);

    if (forAllCounts)
    {
        object->setProperty ("all", channelArrangementToVar (arrangement));
    }
    else
    {
        juce::Array<juce::var> counts;
        if (const auto* old = object->getProperty ("counts").getArray())
            counts = *old;

        bool replaced = false;
        for (auto& element : counts)
        {
            // Changes the first entry for this count, the one the lookup meets first, and leaves
            // later duplicates alone. Saving an empty arrangement makes the lookup pass over this
            // entry.
            if (auto* entry = element.getDynamicObject(); entry != nullptr && readType (entry->getProperty ("channelCount")) == channelCount)
            {
                entry->setProperty ("arrangement", channelArrangementToVar (arrangement));
                replaced = true;
                break;
            }
        }

        if (! replaced)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("channelCount", channelCount);
            entry->setProperty ("arrangement", channelArrangementToVar (arrangement));
            counts.add (juce::var (entry));
        }

        object->setProperty ("counts", counts);
    }

    setArrangementDefaults (defaults);
}

juce::var LoudnessChannelArrangements::makeFactoryPresets()
{
    struct Factory
    {
        const char* name;
        std::vector<std::int32_t> types;
    };

    // Built once, on the first call, while the values below are made anew each time, so a caller
    // may append to the result. The numbers are cast to juce::AudioChannelSet::ChannelType when
    // applied, in channel order.
    static const Factory factories[] = {
        { "Stereo", { 1, 2 } },
        { "5.1 ITU", { 1, 2, 3, 4, 5, 6 } },
        { "7.1 ITU", { 1, 2, 3, 4, 10, 11, 20, 21 } },
        { "7.1.4 ITU", { 1, 2, 3, 4, 10, 11, 20, 21, 13, 15, 16, 18 } },
    };

    juce::Array<juce::var> presets;

    for (const auto& factory : factories)
    {
        LoudnessChannelArrangement arrangement;
        for (const auto type : factory.types)
            arrangement.push_back ({ type, true, false, false });

        auto* preset = new juce::DynamicObject();
        preset->setProperty ("name", factory.name);
        preset->setProperty ("user", false);
        preset->setProperty ("arrangement", channelArrangementToVar (arrangement));
        presets.add (juce::var (preset));
    }

    return presets;
}

juce::var LoudnessChannelArrangements::getChannelArrangementPresets() const
{
    auto presets = makeFactoryPresets();

    if (const auto* stored = getStoredArrangementPresets().getArray())
        for (const auto& element : *stored)
            presets.append (element);

    return presets;
}

juce::var LoudnessChannelArrangements::getStoredArrangementPresets() const
{
    return globalSettings != nullptr ? readArrangementSlot (false) : juce::var();
}

// Expects the whole user list without the factory presets: getChannelArrangementPresets puts those
// in front itself, so storing them would list them twice.
void LoudnessChannelArrangements::saveChannelArrangementPreset (const juce::var& presets)
{
    if (globalSettings != nullptr)
        writeArrangementSlot (false, presets);
}

juce::var LoudnessChannelArrangements::getStoredArrangementDefaults() const
{
    return globalSettings != nullptr ? readArrangementSlot (true) : juce::var();
}

// The arrangement in force does not change here; new defaults are looked up at the next
// applyArrangement.
void LoudnessChannelArrangements::setArrangementDefaults (const juce::var& defaults)
{
    if (globalSettings != nullptr)
        writeArrangementSlot (true, defaults);
}

//==============================================================================
juce::String LoudnessChannelArrangements::getChannelTypeName (int channel) const
{
    if (! juce::isPositiveAndBelow (channel, static_cast<int> (applied.effective.size())))
        return {};

    const auto type = applied.effective[static_cast<std::size_t> (channel)].type;
    if (type == 0)
        return {};

    return juce::AudioChannelSet::getChannelTypeName (static_cast<juce::AudioChannelSet::ChannelType> (type));
}

juce::String LoudnessChannelArrangements::getChannelDisplayName (int channel) const
{
    auto name = "Channel " + juce::String (channel + 1);

    // Without source channels the name stays a bare number, even if a type is known. "Unknown" is
    // the framework's answer for a type it has no name for.
    if (sourceChannels != nullptr)
        if (const auto typeName = getChannelTypeName (channel); typeName.isNotEmpty() && typeName != "Unknown")
            name << " - " << typeName;

    return name;
}
