#include "zyv_loudness/presets/LoudnessChannelArrangements.h"

#include "zyv_common/processor/PluginJson.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
/** An arrangement nests three levels deep; JSON is parsed recursively, so deeper text is refused. */
constexpr int maxJsonDepth = 32;

std::int32_t readType (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        const auto number = static_cast<double> (value);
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

        std::int64_t result = 0;
        for (; juce::CharacterFunctions::isDigit (*p); ++p)
            result = std::min<std::int64_t> (result * 10 + (*p - '0'), std::numeric_limits<std::int32_t>::max());

        return static_cast<std::int32_t> (negative ? -result : result);
    }

    return 0;
}

bool readBool (const juce::DynamicObject& object, const juce::Identifier& name, bool fallback)
{
    return object.hasProperty (name) ? static_cast<bool> (object.getProperty (name)) : fallback;
}
} // namespace

juce::var channelArrangementToVar (const LoudnessChannelArrangement& arrangement)
{
    juce::Array<juce::var> channels;

    for (const auto& entry : arrangement)
    {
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
        if (channel == nullptr)
            continue;

        LoudnessChannelArrangementEntry entry;
        entry.type = readType (channel->getProperty ("type"));
        entry.enabled = readBool (*channel, "enabled", true);
        entry.solo = readBool (*channel, "solo", false);
        entry.mute = readBool (*channel, "mute", false);
        arrangement.push_back (entry);
    }

    if (arrangement.empty())
        return {};

    return arrangement;
}

juce::var parseArrangementJson (const juce::String& text)
{
    juce::var result;
    parseJsonWithinDepth (text, maxJsonDepth, result);
    return result;
}

//==============================================================================
LoudnessChannelArrangements::LoudnessChannelArrangements (Loudness& engine) noexcept
    : owner (&engine)
{
}

LoudnessChannelArrangements::~LoudnessChannelArrangements() = default;

void LoudnessChannelArrangements::applyArrangement (bool notify)
{
    if (notify)
        arrangementChanged();
}

void LoudnessChannelArrangements::loadArrangement (const juce::var& value)
{
    overrideArrangement = channelArrangementFromVar (value);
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
