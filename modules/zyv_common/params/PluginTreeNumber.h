#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <optional>

/** A property as a finite number; none when it is absent or reads as no finite number.
    Text that is no number reads as 0, as the framework parses it. */
inline std::optional<double> readNumber (const juce::ValueTree& tree, const juce::Identifier& name)
{
    const auto* value = tree.getPropertyPointer (name);
    if (value == nullptr)
        return {};

    const auto number = static_cast<double> (*value);
    if (! std::isfinite (number))
        return {};

    return number;
}
