/*
 * Walks two JSON trees together, depth first, and stops at the first difference. Each level first
 * requires the same type, then compares doubles by their bits, arrays element by element, objects
 * member by member, and the rest by text or by typed equality. The path grows with the recursion,
 * so a failure deep inside names its place, such as $.presets[1].name.
 */
#pragma once

// Whether two JSON values are the same value for value: types, member order and double bits included.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>

/** Same content, same types, same member order, same double bits. */
inline ::testing::AssertionResult identicalJson (const juce::var& a, const juce::var& b, const juce::String& path = "$")
{
    const auto kind = [] (const juce::var& v) {
        return v.isVoid() ? 0 : v.isUndefined() ? 1 : v.isInt() ? 2 : v.isInt64() ? 3 : v.isBool() ? 4 : v.isDouble() ? 5
             : v.isString() ? 6 : v.isArray() ? 7 : v.isObject() ? 8 : 9;
    };

    // Past this check both sides have one kind, so an int 1 and a double 1.0 already differ here.
    if (kind (a) != kind (b))
        return ::testing::AssertionFailure() << path << ": kinds " << kind (a) << " and " << kind (b);

    if (a.isDouble())
    {
        const double x = a, y = b;
        // Bits, not ==: 0.0 and -0.0 differ, while two NaNs with the same bits match.
        if (std::memcmp (&x, &y, sizeof (double)) != 0)
            return ::testing::AssertionFailure() << path << ": " << x << " and " << y;
    }
    else if (const auto* arrayA = a.getArray())
    {
        const auto* arrayB = b.getArray();
        if (arrayA->size() != arrayB->size())
            return ::testing::AssertionFailure() << path << ": sizes " << arrayA->size() << " and " << arrayB->size();
        for (int i = 0; i < arrayA->size(); ++i)
            if (auto r = identicalJson (arrayA->getReference (i), arrayB->getReference (i), path + "[" + juce::String (i) + "]"); ! r)
                return r;
    }
    else if (auto* objectA = a.getDynamicObject())
    {
        const auto& membersA = objectA->getProperties();
        const auto& membersB = b.getDynamicObject()->getProperties();
        if (membersA.size() != membersB.size())
            return ::testing::AssertionFailure() << path << ": member counts " << membersA.size() << " and " << membersB.size();
        for (int i = 0; i < membersA.size(); ++i)
        {
            // Names are compared by position, so {"a":1,"b":2} against {"b":2,"a":1} fails at
            // member 0.
            if (membersA.getName (i) != membersB.getName (i))
                return ::testing::AssertionFailure() << path << ": member " << i << " named " << membersA.getName (i).toString()
                                                     << " and " << membersB.getName (i).toString();
            if (auto r = identicalJson (membersA.getValueAt (i), membersB.getValueAt (i), path + "." + membersA.getName (i).toString()); ! r)
                return r;
        }
    }
    else if (a.isString() ? a.toString() != b.toString() : ! a.equalsWithSameType (b))
    {
        return ::testing::AssertionFailure() << path << ": " << a.toString() << " and " << b.toString();
    }

    return ::testing::AssertionSuccess();
}
