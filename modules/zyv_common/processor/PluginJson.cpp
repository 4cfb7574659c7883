#include "zyv_common/processor/PluginJson.h"

#include "zyv_common/core/PluginNumberText.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace
{
/** The four hex digits at at (of a text of n bytes), read into code; false when they are not all there. */
bool readHex4 (const char* s, size_t n, size_t at, juce::uint32& code) noexcept
{
    code = 0;
    for (size_t i = at; i < at + 4; ++i)
    {
        const auto digit = i < n ? juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (s[i])) : -1;
        if (digit < 0)
            return false;
        code = (code << 4) + static_cast<juce::uint32> (digit);
    }
    return true;
}

/** Whether an escaped low surrogate (backslash, u, four hex digits) stands at at; low is its code. */
bool readLowSurrogateEscape (const char* s, size_t n, size_t at, juce::uint32& low) noexcept
{
    return n >= at + 6 && s[at] == '\\' && s[at + 1] == 'u' && readHex4 (s, n, at + 2, low) && low >= 0xdc00 && low <= 0xdfff;
}

/** The character a high and a low surrogate stand for. */
juce::uint32 joinSurrogates (juce::uint32 high, juce::uint32 low) noexcept
{
    return 0x10000 + ((high - 0xd800) << 10) + (low - 0xdc00);
}

/** What an unholdable number is read as where the caller asked for marks instead of a refusal. */
class UnholdableJsonNumber final : public juce::DynamicObject
{
public:
    explicit UnholdableJsonNumber (juce::String reason) : why (std::move (reason)) {}
    const juce::String why;
};

/** Why the number whose digits (its sign apart) lie between begin and end cannot be kept. */
juce::String unholdableNumberText (const char* begin, const char* end, bool negative, bool integer)
{
    constexpr std::ptrdiff_t longest = 40;
    const auto shown = juce::String (negative ? "-" : "") + juce::String (begin, static_cast<size_t> (std::min (end - begin, longest)))
                     + (end - begin > longest ? "..." : "");
    if (integer)
        return shown + ", a whole number too large to be kept";

    // Where its first digit that is not zero stands, the exponent counted in: beyond the largest double, or below the smallest.
    long digitsBeforePoint = 0, zerosAfterPoint = 0, exponent = 0;
    bool point = false, found = false;
    auto p = begin;
    for (; p < end && *p != 'e' && *p != 'E'; ++p)
    {
        if (*p == '.')
            point = true;
        else if (! found && *p == '0')
            zerosAfterPoint += point ? 1 : 0;
        else
        {
            found = true;
            digitsBeforePoint += point ? 0 : 1;
        }
    }
    const auto scale = digitsBeforePoint > 0 ? digitsBeforePoint - 1 : -(zerosAfterPoint + 1);
    if (p < end)
    {
        const bool negativeExponent = p + 1 < end && p[1] == '-';
        for (++p; p < end; ++p)
            if (*p >= '0' && *p <= '9')
                exponent = std::min (exponent * 10 + (*p - '0'), 100000L);
        exponent = negativeExponent ? -exponent : exponent;
    }
    return shown + (scale + exponent >= 0 ? ", a number too large to be kept" : ", a number too small to tell from zero");
}

/**
    A one-pass, non-recursive JSON reader that gives exactly what juce::JSON::parse gives
    after jsonNestsWithin passes, only faster: keys are looked up once per distinct name,
    and objects that repeat the same keys (parameter maps) are copied from one shape
    instead of being searched member by member.

    It reads the form that JSON writers produce. Whatever the framework would read in its
    own way (single quotes, a space after a minus sign, non-ASCII outside strings, text
    after the value, malformed UTF-8) is left undecided for the framework's reader; it refuses
    only what that reader refuses too, and what holds a number nothing holds (unless told to
    read such a number as a mark).
*/
class JsonFastReader
{
public:
    enum class Outcome
    {
        parsed,
        refused,
        undecided
    };

    JsonFastReader (const char* text, size_t length, int depthLimit, bool markUnholdable) noexcept
        : s (text), end (length), limit (depthLimit), marks (markUnholdable)
    {
    }

    Outcome read (juce::var& result)
    {
        skipSpace();

        // The framework reads white space alone as nothing, and wants an object or array at the top.
        if (p == end)
            return Outcome::parsed;
        if (s[p] != '{' && s[p] != '[')
            return unexpected();

        auto state = State::value;

        for (;;)
        {
            switch (state)
            {
                case State::value:
                {
                    skipSpace();
                    if (p == end)
                        return Outcome::refused;

                    const auto c = s[p];
                    if (c == '{' || c == '[')
                    {
                        if (static_cast<int> (frames.size()) >= limit)
                            return Outcome::refused;

                        openFrame (c == '{');
                        ++p;
                        state = c == '{' ? State::key : State::element;
                        continue;
                    }

                    // Read straight into its place: a parameter map holds hundreds of them.
                    auto& scalar = placeOfNextValue();
                    if (const auto outcome = readScalar (scalar); outcome != Outcome::parsed)
                        return outcome;

                    state = State::afterValue;
                    continue;
                }

                case State::element:
                    skipSpace();
                    if (p < end && s[p] == ']')
                    {
                        ++p;
                        deliver (closeArray(), result);
                        state = State::afterValue;
                    }
                    else
                    {
                        state = State::value;
                    }
                    continue;

                case State::key:
                {
                    skipSpace();
                    if (p == end)
                        return Outcome::refused;
                    if (s[p] == '}')
                    {
                        ++p;
                        deliver (closeObject(), result);
                        state = State::afterValue;
                        continue;
                    }
                    if (s[p] != '"')
                        return unexpected();

                    auto& frame = frames.back();
                    bool taken = false;
                    if (frame.direct != nullptr)
                    {
                        taken = matchExpectedKey (frame, frame.directCount) >= 0;
                        if (taken)
                            ++frame.directCount;
                        else
                            leaveDirect();
                    }
                    else if (const auto index = matchExpectedKey (frame, members.size() - frame.base); index >= 0)
                    {
                        addKnownMember (index);
                        taken = true;
                    }

                    if (! taken)
                    {
                        std::string_view name;
                        if (const auto outcome = readString (name); outcome != Outcome::parsed)
                            return outcome;
                        if (name.empty())
                            return Outcome::refused;

                        addMember (name);
                    }
                    skipSpace();
                    if (p == end)
                        return Outcome::refused;
                    if (s[p] != ':')
                        return unexpected();
                    ++p;
                    state = State::value;
                    continue;
                }

                case State::afterValue:
                {
                    skipSpace();
                    if (frames.empty())
                        return p == end ? Outcome::parsed : Outcome::undecided;
                    if (p == end)
                        return Outcome::refused;

                    const auto c = s[p];
                    const bool inObject = frames.back().isObject;

                    if (c == ',')
                    {
                        ++p;
                        state = inObject ? State::key : State::element;
                    }
                    else if (c == (inObject ? '}' : ']'))
                    {
                        ++p;
                        deliver (inObject ? closeObject() : closeArray(), result);
                    }
                    else
                    {
                        return unexpected();
                    }
                    continue;
                }
            }
        }
    }

private:
    enum class State
    {
        value,
        element,
        key,
        afterValue
    };

    struct Frame
    {
        bool isObject;
        size_t base;            ///< where its members or elements start on their stack
        std::uint64_t serial;   ///< tells its keys from those of other objects
        bool plainKeys;         ///< every key known and none repeated: the object may be copied from a shape
        std::uint64_t shapeHash;
        std::int32_t place;     ///< where the shape of this object is remembered for the next one in the same place
        std::int32_t expected;  ///< the shape the last object in that place had (its keys are tried first); -1 for none

        /** The object made from the expected shape and filled in place while its keys follow that shape. */
        juce::DynamicObject::Ptr direct;
        juce::NamedValueSet::NamedValue* directMembers = nullptr;
        size_t directCount = 0;
    };

    struct Member
    {
        std::int32_t key; ///< index of a known key, or -1 - index into looseKeys
        juce::var value;
    };

    struct Key
    {
        std::string text;
        juce::Identifier id;
        std::uint64_t lastObject = 0;
        bool plain = false; ///< written as it reads: no quote or backslash, so its bytes can be matched as they stand
    };

    struct Shape
    {
        std::uint64_t hash;
        std::vector<std::uint32_t> keys;
        juce::NamedValueSet prototype;
    };

    static constexpr std::uint64_t fnvBasis = 14695981039346656037u, fnvPrime = 1099511628211u;
    static constexpr size_t maxKeys = 4096;
    static constexpr size_t maxShapes = 16;
    static constexpr size_t minShapeSize = 8;
    static constexpr size_t maxArrayPlaces = 256; ///< arrays deeper than this remember no shapes (whatever the depth limit)

    const char* const s;
    const size_t end;
    const int limit;
    const bool marks;
    size_t p = 0;

    std::vector<Frame> frames;
    std::vector<Member> members;
    std::vector<juce::Identifier> looseKeys; ///< keys beyond the known ones, for the open objects
    std::vector<juce::var> values;
    std::string scratch;
    std::uint64_t objectSerial = 0;

    std::vector<Key> keys;
    std::vector<std::int32_t> keyTable; ///< open addressing into keys; -1 for a free slot
    std::vector<Shape> shapes;
    std::vector<std::int32_t> shapeInPlace; ///< per place (a key, or an array's depth), the shape last seen there; -1 for none

    static bool isSpace (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

    void skipSpace() noexcept
    {
        auto at = p;
#if defined(__SSE2__)
        // Multi-line text indents every member: its blanks are skipped sixteen at a time.
        while (end - at >= 16 && isSpace (s[at]))
        {
            const auto block = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (s + at));
            const auto controls = _mm_sub_epi8 (block, _mm_set1_epi8 (9)); // 9 to 13 become 0 to 4
            const auto blank = _mm_or_si128 (_mm_cmpeq_epi8 (block, _mm_set1_epi8 (' ')),
                                             _mm_cmpeq_epi8 (_mm_min_epu8 (controls, _mm_set1_epi8 (4)), controls));
            const auto others = ~static_cast<unsigned> (_mm_movemask_epi8 (blank)) & 0xffffu;
            if (others != 0)
            {
                p = at + static_cast<size_t> (__builtin_ctz (others));
                return;
            }
            at += 16;
        }
#endif
        while (at < end && isSpace (s[at]))
            ++at;
        p = at;
    }

    /** A character the framework's reader did not expect either: printable ASCII it refuses; for anything else it decides. */
    Outcome unexpected() const noexcept
    {
        return p < end && s[p] > 0x20 && s[p] < 0x7f ? Outcome::refused : Outcome::undecided;
    }

    void deliver (juce::var&& value, juce::var& result)
    {
        if (frames.empty())
            result = std::move (value);
        else
            placeOfNextValue() = std::move (value);
    }

    /** Where the value being read goes: the member just named, or a new element. */
    juce::var& placeOfNextValue()
    {
        auto& frame = frames.back();
        if (! frame.isObject)
            return values.emplace_back();
        return frame.direct != nullptr ? frame.directMembers[frame.directCount - 1].value : members.back().value;
    }

    /** The key of the member just named in an object frame; -1 for a loose one. */
    std::int32_t currentKey (const Frame& frame) const noexcept
    {
        return frame.direct != nullptr ? static_cast<std::int32_t> (shapes[static_cast<size_t> (frame.expected)].keys[frame.directCount - 1])
                                       : members.back().key;
    }

    /** The object at the top stops following its expected shape: what it read so far becomes members. */
    void leaveDirect()
    {
        auto& frame = frames.back();
        const auto direct = std::move (frame.direct);
        const auto* const directMembers = frame.directMembers;
        const auto count = frame.directCount;
        frame.directMembers = nullptr;
        frame.directCount = 0;

        const auto& shapeKeys = shapes[static_cast<size_t> (frame.expected)].keys;
        for (size_t i = 0; i < count; ++i)
        {
            addKnownMember (static_cast<std::int32_t> (shapeKeys[i]));
            members.back().value = std::move (const_cast<juce::NamedValueSet::NamedValue*> (directMembers)[i].value);
        }
    }

    juce::var closeArray()
    {
        const auto base = frames.back().base;
        frames.pop_back();

        juce::Array<juce::var> array;
        array.ensureStorageAllocated (static_cast<int> (values.size() - base));
        for (auto i = base; i < values.size(); ++i)
            array.add (std::move (values[i]));

        values.resize (base);
        return juce::var (std::move (array));
    }

    juce::var closeObject()
    {
        if (auto& top = frames.back(); top.direct != nullptr)
        {
            if (top.directCount == shapes[static_cast<size_t> (top.expected)].keys.size())
            {
                juce::var result (top.direct.get());
                frames.pop_back(); // its place keeps the shape it expected
                return result;
            }
            leaveDirect();
        }

        const auto frame = std::move (frames.back());
        frames.pop_back();

        auto* object = new juce::DynamicObject();
        juce::var result (object);
        auto& properties = object->getProperties();
        const auto count = members.size() - frame.base;

        const auto shape = frame.plainKeys && count >= minShapeSize ? findShape (frame, count) : -1;

        if (shape >= 0)
        {
            properties = shapes[static_cast<size_t> (shape)].prototype;
            for (size_t i = 0; i < count; ++i)
                *properties.getVarPointerAt (static_cast<int> (i)) = std::move (members[frame.base + i].value);
        }
        else
        {
            // As the framework does: a repeated key keeps its first place and takes the last value.
            for (size_t i = frame.base; i < members.size(); ++i)
                properties.set (nameOf (members[i]), std::move (members[i].value));
        }

        if (frame.place >= 0)
            shapeInPlace[static_cast<size_t> (frame.place)] = shape;

        members.resize (frame.base);
        if (members.empty())
            looseKeys.clear();
        return result;
    }

    const juce::Identifier& nameOf (const Member& member) const noexcept
    {
        return member.key >= 0 ? keys[static_cast<size_t> (member.key)].id : looseKeys[static_cast<size_t> (-1 - member.key)];
    }

    void openFrame (bool isObject)
    {
        // An object's place: the key it is the value of, or the depth of the array that holds it.
        std::int32_t place = -1;
        if (isObject && ! frames.empty())
        {
            if (! frames.back().isObject)
                place = frames.size() < maxArrayPlaces ? static_cast<std::int32_t> (maxKeys + frames.size()) : -1;
            else if (const auto key = currentKey (frames.back()); key >= 0)
                place = key;
        }

        if (place >= 0 && shapeInPlace.empty())
            shapeInPlace.assign (maxKeys + maxArrayPlaces, -1);

        const auto expected = place >= 0 ? shapeInPlace[static_cast<size_t> (place)] : -1;
        frames.push_back ({ isObject, isObject ? members.size() : values.size(), ++objectSerial, true, 0, place, expected, {}, nullptr, 0 });

        // Objects in one place mostly have the same keys: this one is made from the shape now and
        // filled in place, unless its keys turn out otherwise.
        if (isObject && expected >= 0)
        {
            auto& frame = frames.back();
            frame.direct = new juce::DynamicObject();
            auto& properties = frame.direct->getProperties();
            properties = shapes[static_cast<size_t> (expected)].prototype;
            frame.directMembers = const_cast<juce::NamedValueSet::NamedValue*> (properties.begin());
        }
    }

    /** The shape of an object's keys, made on first sight while there is room; -1 when none. */
    std::int32_t findShape (const Frame& frame, size_t count)
    {
        const auto sameKeys = [&] (const Shape& shape) {
            if (shape.hash != frame.shapeHash || shape.keys.size() != count)
                return false;
            for (size_t i = 0; i < count; ++i)
                if (static_cast<std::int32_t> (shape.keys[i]) != members[frame.base + i].key)
                    return false;
            return true;
        };

        if (frame.expected >= 0 && sameKeys (shapes[static_cast<size_t> (frame.expected)]))
            return frame.expected;

        for (size_t i = 0; i < shapes.size(); ++i)
            if (sameKeys (shapes[i]))
                return static_cast<std::int32_t> (i);

        if (shapes.size() >= maxShapes)
            return -1;

        Shape shape { frame.shapeHash, {}, {} };
        for (size_t i = 0; i < count; ++i)
        {
            shape.keys.push_back (static_cast<std::uint32_t> (members[frame.base + i].key));
            shape.prototype.set (nameOf (members[frame.base + i]), juce::var());
        }

        shapes.push_back (std::move (shape));
        return static_cast<std::int32_t> (shapes.size() - 1);
    }

    static std::uint64_t hashOf (std::string_view text) noexcept
    {
        std::uint64_t h = fnvBasis;
        for (const auto c : text)
            h = (h ^ static_cast<unsigned char> (c)) * fnvPrime;
        return h;
    }

    /** Index of a known key, learnt on first sight; -1 once the table is full. */
    std::int32_t keyIndex (std::string_view name)
    {
        if (keyTable.empty())
            keyTable.assign (2 * maxKeys, -1);

        const auto mask = keyTable.size() - 1;
        for (auto slot = static_cast<size_t> (hashOf (name)) & mask;; slot = (slot + 1) & mask)
        {
            const auto index = keyTable[slot];
            if (index < 0)
            {
                if (keys.size() >= maxKeys)
                    return -1;

                const auto text = juce::String::fromUTF8 (name.data(), static_cast<int> (name.size()));
                keys.push_back ({ std::string (name), juce::Identifier (text), 0, name.find_first_of ("\"\\") == std::string_view::npos });
                keyTable[slot] = static_cast<std::int32_t> (keys.size() - 1);
                return keyTable[slot];
            }

            if (keys[static_cast<size_t> (index)].text == name)
                return index;
        }
    }

    /** Whether n bytes at a and b are the same; keys are short, so mostly without a call. */
    static bool sameBytes (const char* a, const char* b, size_t n) noexcept
    {
        if (n < 8 || n > 16)
            return std::memcmp (a, b, n) == 0;

        std::uint64_t a0, a1, b0, b1;
        std::memcpy (&a0, a, 8);
        std::memcpy (&b0, b, 8);
        std::memcpy (&a1, a + n - 8, 8);
        std::memcpy (&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }

    /**
        The index of the key at position at of the frame's expected shape when the key at p is,
        byte for byte, that one: it is taken without reading it as a string. -1 (nothing read) otherwise.
    */
    std::int32_t matchExpectedKey (const Frame& frame, size_t at)
    {
        if (frame.expected < 0)
            return -1;

        const auto& expectedKeys = shapes[static_cast<size_t> (frame.expected)].keys;
        if (at >= expectedKeys.size())
            return -1;

        const auto index = static_cast<std::int32_t> (expectedKeys[at]);
        const auto& key = keys[static_cast<size_t> (index)];
        const auto size = key.text.size();
        if (! key.plain || end - p < size + 2 || s[p + 1 + size] != '"' || ! sameBytes (s + p + 1, key.text.data(), size))
            return -1;

        p += size + 2;
        return index;
    }

    void addMember (std::string_view name)
    {
        auto& frame = frames.back();
        auto index = -1;

        // Objects in the same place mostly repeat their keys: the one expected here is tried first.
        if (frame.expected >= 0)
        {
            const auto& expectedKeys = shapes[static_cast<size_t> (frame.expected)].keys;
            const auto at = members.size() - frame.base;
            if (at < expectedKeys.size() && keys[expectedKeys[at]].text == name)
                index = static_cast<std::int32_t> (expectedKeys[at]);
        }

        if (index < 0)
            index = keyIndex (name);

        if (index < 0)
        {
            frame.plainKeys = false;
            looseKeys.push_back (juce::Identifier (juce::String::fromUTF8 (name.data(), static_cast<int> (name.size()))));
            members.push_back ({ -static_cast<std::int32_t> (looseKeys.size()), {} });
            return;
        }

        addKnownMember (index);
    }

    void addKnownMember (std::int32_t index)
    {
        auto& frame = frames.back();
        auto& key = keys[static_cast<size_t> (index)];
        if (key.lastObject == frame.serial)
            frame.plainKeys = false;
        key.lastObject = frame.serial;

        frame.shapeHash = (frame.shapeHash ^ static_cast<std::uint64_t> (index)) * fnvPrime;
        members.push_back ({ index, {} });
    }

    /** Length of a well-formed UTF-8 sequence at p (shortest form, no surrogates); 0 for any other. */
    size_t utf8Length() const noexcept
    {
        const auto byte = [this] (size_t i) { return p + i < end ? static_cast<unsigned char> (s[p + i]) : 0u; };
        const auto lead = byte (0);
        const auto follows = [&] (size_t i, unsigned lo, unsigned hi) { return byte (i) >= lo && byte (i) <= hi; };

        if (lead >= 0xc2 && lead <= 0xdf)
            return follows (1, 0x80, 0xbf) ? 2 : 0;
        if (lead >= 0xe0 && lead <= 0xef)
        {
            const auto lo = lead == 0xe0 ? 0xa0u : 0x80u;
            const auto hi = lead == 0xed ? 0x9fu : 0xbfu;
            return follows (1, lo, hi) && follows (2, 0x80, 0xbf) ? 3 : 0;
        }
        if (lead >= 0xf0 && lead <= 0xf4)
        {
            const auto lo = lead == 0xf0 ? 0x90u : 0x80u;
            const auto hi = lead == 0xf4 ? 0x8fu : 0xbfu;
            return follows (1, lo, hi) && follows (2, 0x80, 0xbf) && follows (3, 0x80, 0xbf) ? 4 : 0;
        }
        return 0;
    }

    /** The double-quoted string at p, unescaped as the framework does; text points into the source or scratch. */
    Outcome readString (std::string_view& text)
    {
        ++p;
        auto segment = p;
        bool escaped = false;

        for (;;)
        {
            auto at = p;
            while (at < end && s[at] != '"' && s[at] != '\\' && static_cast<unsigned char> (s[at]) < 0x80)
                ++at;
            p = at;

            if (p == end)
                return Outcome::refused;

            if (s[p] == '"')
                break;

            if (s[p] != '\\')
            {
                const auto length = utf8Length();
                if (length == 0)
                    return Outcome::undecided;
                p += length;
                continue;
            }

            if (! escaped)
                scratch.clear();
            escaped = true;
            scratch.append (s + segment, p - segment);

            if (++p == end)
                return Outcome::refused;

            const auto c = s[p++];
            switch (c)
            {
                case 'a': scratch.push_back ('\a'); break;
                case 'b': scratch.push_back ('\b'); break;
                case 'f': scratch.push_back ('\f'); break;
                case 'n': scratch.push_back ('\n'); break;
                case 'r': scratch.push_back ('\r'); break;
                case 't': scratch.push_back ('\t'); break;
                case 'u':
                {
                    juce::uint32 code = 0;
                    if (! readHex4 (s, end, p, code))
                        return Outcome::refused;
                    p += 4;

                    if (code == 0)
                        return Outcome::refused; // the framework reads it as the end of the text

                    // A character past 0xFFFF, as writers escape it. A surrogate without its partner stays the
                    // code point it names, as the framework reads it, so that it is written back as it was.
                    if (juce::uint32 low = 0; code >= 0xd800 && code <= 0xdbff && readLowSurrogateEscape (s, end, p, low))
                    {
                        code = joinSurrogates (code, low);
                        p += 6;
                    }

                    char buffer[4] = {};
                    juce::CharPointer_UTF8 writer (buffer);
                    writer.write (static_cast<juce::juce_wchar> (code));
                    scratch.append (buffer, static_cast<size_t> (writer.getAddress() - buffer));
                    break;
                }
                default:
                    // Any other escaped character stands for itself.
                    if (static_cast<unsigned char> (c) >= 0x80)
                        return Outcome::undecided;
                    scratch.push_back (c);
                    break;
            }

            segment = p;
        }

        if (escaped)
        {
            scratch.append (s + segment, p - segment);
            text = scratch;
        }
        else
        {
            text = std::string_view (s + segment, p - segment);
        }

        ++p;
        return Outcome::parsed;
    }

    Outcome readScalar (juce::var& value)
    {
        const auto c = s[p];

        if (c == '"')
        {
            std::string_view text;
            const auto outcome = readString (text);
            if (outcome == Outcome::parsed)
                value = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
            return outcome;
        }

        if (c == '\'')
            return Outcome::undecided; // the framework reads single quotes in its own way

        if (c == '-')
        {
            ++p;
            return p < end && s[p] >= '0' && s[p] <= '9' ? readNumber (true, value) : Outcome::undecided;
        }

        if (c >= '0' && c <= '9')
            return readNumber (false, value);

        for (const auto& [word, literal] : { std::pair<std::string_view, juce::var> { "true", true }, { "false", false }, { "null", {} } })
        {
            if (c == word[0])
            {
                if (end - p < word.size() || std::string_view (s + p, word.size()) != word)
                    return Outcome::refused;
                p += word.size();
                value = literal;
                return Outcome::parsed;
            }
        }

        return unexpected();
    }

    Outcome readNumber (bool negative, juce::var& value)
    {
        static constexpr double powersOfTen[] = { 1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15 };
        const auto start = p;
        std::uint64_t whole = 0;
        int digits = 0;
        bool beyond64Bits = false;

        for (; p < end && s[p] >= '0' && s[p] <= '9'; ++p, ++digits)
        {
            const auto digit = static_cast<std::uint64_t> (s[p] - '0');
            beyond64Bits = beyond64Bits || whole > (std::numeric_limits<std::uint64_t>::max() - digit) / 10;
            whole = whole * 10 + digit;
        }

        if (p < end && (s[p] == '.' || s[p] == 'e' || s[p] == 'E'))
        {
            // Up to 15 significant digits and no exponent: one exact division, as correctly rounded as strtod.
            std::uint64_t mantissa = whole;
            int significant = whole == 0 ? 0 : digits;
            int decimals = 0;

            if (s[p] == '.')
                for (++p; p < end && s[p] >= '0' && s[p] <= '9'; ++p, ++decimals, ++significant)
                    mantissa = mantissa * 10 + static_cast<std::uint64_t> (s[p] - '0');

            if (digits <= 15 && significant <= 15 && ! (p < end && (s[p] == 'e' || s[p] == 'E')))
            {
                const auto magnitude = static_cast<double> (mantissa) / powersOfTen[decimals];
                value = negative ? -magnitude : magnitude;
                return Outcome::parsed;
            }

            // The number ends where the framework's reader ends it (an exponent without digits is not part of it),
            // but is read exactly: that reader keeps 18 digits (the zeros after the point among them) and reads
            // what lies below 1e-308 as zero.
            if (p < end && (s[p] == 'e' || s[p] == 'E'))
            {
                auto q = p + 1;
                if (q < end && (s[q] == '+' || s[q] == '-'))
                    ++q;
                if (q < end && s[q] >= '0' && s[q] <= '9')
                    for (p = q; p < end && s[p] >= '0' && s[p] <= '9'; ++p) {}
            }

            double magnitude = 0;
            if (! readJsonDouble (s + start, s + p, magnitude))
                return unholdable (value, unholdableNumberText (s + start, s + p, negative, false));
            value = negative ? -magnitude : magnitude;
            return Outcome::parsed;
        }

        if (p < end && ! isSpace (s[p]) && s[p] != ',' && s[p] != '}' && s[p] != ']')
            return unexpected();

        // The framework's reader wraps what 64 bits do not hold (2^64 + 1 reads as 1): no number is read as another.
        if (beyond64Bits || whole > (negative ? std::uint64_t (1) << 63 : (std::uint64_t (1) << 63) - 1))
            return unholdable (value, unholdableNumberText (s + start, s + p, negative, true));

        const auto signedValue = static_cast<juce::int64> (negative ? 0 - whole : whole);
        value = (whole >> 31) != 0 ? juce::var (signedValue) : juce::var (static_cast<int> (signedValue));
        return Outcome::parsed;
    }

    Outcome unholdable (juce::var& value, juce::String why)
    {
        if (marks)
        {
            value = juce::var (new UnholdableJsonNumber (std::move (why)));
            return Outcome::parsed;
        }
        numberRefusal = std::move (why);
        return Outcome::refused;
    }

public:
    /** Why the text was refused for a number that no double or 64-bit integer holds; empty when it was not. */
    juce::String numberRefusal;
};
} // namespace

bool jsonNestsWithin (const juce::String& text, int limit)
{
    // Strings as the framework's parser reads them: either quote opens one, a backslash takes
    // the next character whatever it is. A quote where that parser reads no string is where it
    // stops with an error, so nothing after it is ever nested.
    int depth = 0;
    juce::juce_wchar quote = 0;
    bool escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    return true;
}

namespace
{
/** A number whose digits start at p, scanned as the framework's parser scans it: where it ends,
    its whole part (while it fits 64 bits), and whether it has a fraction or an exponent. */
struct ScannedJsonNumber
{
    size_t end;
    std::uint64_t whole;
    bool beyond64Bits, isDouble;
};

ScannedJsonNumber scanJsonNumber (const char* s, size_t n, size_t p) noexcept
{
    std::uint64_t whole = 0;
    bool beyond64Bits = false, isDouble = false;
    for (; p < n && s[p] >= '0' && s[p] <= '9'; ++p)
    {
        const auto digit = static_cast<std::uint64_t> (s[p] - '0');
        beyond64Bits = beyond64Bits || whole > (std::numeric_limits<std::uint64_t>::max() - digit) / 10;
        whole = whole * 10 + digit;
    }
    if (p < n && s[p] == '.')
        for (isDouble = true, ++p; p < n && s[p] >= '0' && s[p] <= '9'; ++p) {}
    if (p < n && (s[p] == 'e' || s[p] == 'E'))
    {
        auto q = p + 1;
        if (q < n && (s[q] == '+' || s[q] == '-'))
            ++q;
        if (q < n && s[q] >= '0' && s[q] <= '9')
            for (isDouble = true, p = q; p < n && s[p] >= '0' && s[p] <= '9'; ++p) {}
    }
    return { p, whole, beyond64Bits, isDouble };
}

/**
    Whether every number outside the strings of the text reads, by the framework's reader, as
    exactly the number it is: a 64-bit integer, or the nearest double (that reader wraps longer
    integers, cuts more than 18 digits short and reads what lies below 1e-308 as zero).
*/
bool frameworkReadsEveryNumber (const char* s, size_t n)
{
    char quote = 0;
    for (size_t p = 0; p < n; ++p)
    {
        const auto c = s[p];
        if (quote != 0)
        {
            if (c == '\\')
                ++p;
            else if (c == quote)
                quote = 0;
            continue;
        }

        if (c == '"' || c == '\'')
        {
            quote = c;
            continue;
        }

        if (c == '-')
        {
            // That parser takes whatever follows a minus (past blanks) for a digit.
            auto q = p + 1;
            while (q < n && (s[q] == ' ' || (s[q] >= 9 && s[q] <= 13)))
                ++q;
            if (q == n || s[q] < '0' || s[q] > '9')
                return false;
            continue;
        }

        if (c < '0' || c > '9')
            continue;

        const auto start = p;
        const auto [end, whole, beyond64Bits, isDouble] = scanJsonNumber (s, n, p);
        p = end;

        const bool negative = start > 0 && s[start - 1] == '-';
        double exact = 0;
        if (isDouble ? ! readJsonDouble (s + start, s + p, exact) || ! frameworkReadsDoubleAs (s + start, s + p, exact)
                     : beyond64Bits || whole > (negative ? std::uint64_t (1) << 63 : (std::uint64_t (1) << 63) - 1))
            return false;
        --p;
    }
    return true;
}
} // namespace

namespace
{
/**
    Text that the framework's parser reads as this reader does: every number (as that parser
    ends it) is replaced by its place among the numbers, 1, 2, 3..., which it reads exactly, and
    put back read exactly once the text is parsed (only numbers give numbers there). An escaped
    character past 0xFFFF is written as the character, which that parser takes whole where it
    would read the escapes as two surrogates.
*/
class FrameworkRoad
{
public:
    enum class Outcome
    {
        ready,    ///< text holds what the framework's parser is to read
        refused,  ///< the framework's parser refuses the text, or it holds a number nothing holds (see numberRefusal)
        unsure    ///< text the framework's parser reads in a way of its own (a minus before something else than a number)
    };

    FrameworkRoad (const char* source, size_t length, bool markUnholdable) : s (source), n (length), marks (markUnholdable) {}

    Outcome prepare()
    {
        size_t p = 0;
        while (p < n && isAsciiSpace (s[p]))
            ++p;
        if (p == n || (s[p] != '{' && s[p] != '['))
            return Outcome::unsure;

        int depth = 0;
        char quote = 0;
        size_t copied = 0;
        for (; p < n; ++p)
        {
            const auto c = s[p];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
                else if (c == '\\')
                {
                    if (juce::uint32 high = 0, low = 0; p + 1 < n && s[p + 1] == 'u' && readHex4 (s, n, p + 2, high) && high >= 0xd800 && high <= 0xdbff
                                                        && readLowSurrogateEscape (s, n, p + 6, low))
                    {
                        text.append (s + copied, p - copied);
                        char bytes[4] = {};
                        juce::CharPointer_UTF8 writer (bytes);
                        writer.write (static_cast<juce::juce_wchar> (joinSurrogates (high, low)));
                        text.append (bytes, static_cast<size_t> (writer.getAddress() - bytes));
                        p += 11;
                        copied = p + 1;
                    }
                    else
                        ++p;
                }
                continue;
            }

            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                break; // the parser reads no further
            else if (c == '-' || (c >= '0' && c <= '9'))
            {
                // It reads whatever follows a minus (and blanks) as a digit: only a number is vouched for.
                bool negative = false;
                if (c == '-')
                {
                    auto q = p + 1;
                    while (q < n && isAsciiSpace (s[q]))
                        ++q;
                    if (q == n || s[q] < '0' || s[q] > '9')
                    {
                        // That parser takes the character after the minus for a digit ("--1" as 29,
                        // "-.25" as 175): such text holds no number, only damage.
                        if (const auto outcome = readNotANumber (p, q); outcome != Outcome::ready)
                            return outcome;

                        text.append (s + copied, p - copied);
                        text += std::to_string (numbers.size());
                        copied = p = numberEnd;
                        --p;
                        continue;
                    }
                    negative = true;
                    p = q;
                }

                if (const auto outcome = readNumber (p, negative); outcome != Outcome::ready)
                    return outcome;

                text.append (s + copied, p - copied);
                text += std::to_string (numbers.size());
                copied = p = numberEnd;
                --p;
            }
        }

        if (copied != 0) // else nothing changed: the text itself is read
            text.append (s + copied, n - copied);
        return Outcome::ready;
    }

    /** Whether the text was changed: when it was not, the original is read. */
    bool changed() const noexcept { return ! text.empty(); }
    const std::string& getText() const noexcept { return text; }

    /** Puts the numbers back into what the framework's parser read; false where it read something else. */
    bool putBack (juce::var& v)
    {
        used.assign (numbers.size(), false);
        return restore (v);
    }

    juce::String numberRefusal;

private:
    const char* const s;
    const size_t n;
    const bool marks;
    std::string text;
    size_t numberEnd = 0;

    struct Number
    {
        bool negative;
        juce::var value;
    };
    std::vector<Number> numbers;
    std::vector<bool> used;

    static bool isAsciiSpace (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

    /** The number whose digits start at p, as that parser ends it, read exactly; numberEnd is where it ends. */
    Outcome readNumber (size_t p, bool negative)
    {
        const auto start = p;
        const auto [end, whole, beyond64Bits, isDouble] = scanJsonNumber (s, n, p);
        p = end;

        // A point or an exponent's letter right after a number is where that parser stops with an error, whatever the number.
        if (p < n && (s[p] == '.' || s[p] == 'e' || s[p] == 'E'))
            return Outcome::refused;
        numberEnd = p;

        juce::var value;
        double magnitude = 0;
        if (isDouble ? readJsonDouble (s + start, s + p, magnitude)
                     : ! beyond64Bits && whole <= (negative ? std::uint64_t (1) << 63 : (std::uint64_t (1) << 63) - 1))
        {
            // As either reader gives it: a double, else an int where the magnitude fits in 31 bits, else a 64-bit one.
            const auto signedWhole = static_cast<juce::int64> (negative ? 0 - whole : whole);
            value = isDouble ? juce::var (negative ? -magnitude : magnitude)
                             : (whole >> 31) != 0 ? juce::var (signedWhole) : juce::var (static_cast<int> (signedWhole));
        }
        else
        {
            auto why = unholdableNumberText (s + start, s + p, negative, ! isDouble);
            if (! marks)
            {
                numberRefusal = std::move (why);
                return Outcome::refused;
            }
            value = juce::var (new UnholdableJsonNumber (std::move (why)));
        }

        numbers.push_back ({ negative, std::move (value) });
        return Outcome::ready;
    }

    /** A minus at p whose next character (q, past blanks) is no digit: that parser reads it and
        what follows as a number of its own, which is refused, or read as a mark where asked. */
    Outcome readNotANumber (size_t p, size_t q)
    {
        // Where that parser would end it: the character after the minus, whatever it is, then digits.
        auto end = q < n ? q + 1 : q;
        while (end < n && s[end] >= '0' && s[end] <= '9')
            ++end;

        constexpr size_t longest = 40;
        auto shown = end;
        while (shown < n && shown - p < longest && ! isAsciiSpace (s[shown]) && s[shown] != ',' && s[shown] != ']' && s[shown] != '}')
            ++shown;
        auto why = juce::String::fromUTF8 (s + p, static_cast<int> (shown - p)).trimEnd() + ", which is not a number";

        // A mark stands in only where the text around it stays as that parser reads it.
        const auto ordinary = [] (char x) { return x != 0 && ! isAsciiSpace (x) && std::strchr (",]}:\"'{[", x) == nullptr; };
        const bool delimited = end == n || isAsciiSpace (s[end]) || s[end] == ',' || s[end] == ']' || s[end] == '}';
        if (! marks || q == n || ! ordinary (s[q]) || ! delimited)
        {
            numberRefusal = std::move (why);
            return Outcome::refused;
        }

        numberEnd = end;
        numbers.push_back ({ false, juce::var (new UnholdableJsonNumber (std::move (why))) });
        return Outcome::ready;
    }

    bool restore (juce::var& v)
    {
        if (v.isInt() || v.isInt64())
        {
            const auto place = static_cast<juce::int64> (v);
            const auto index = static_cast<size_t> (place < 0 ? -place : place) - 1;
            if (place == 0 || index >= numbers.size() || used[index] || numbers[index].negative != (place < 0))
                return false;
            used[index] = true;
            v = numbers[index].value;
            return true;
        }
        if (v.isDouble())
            return false;
        if (auto* array = v.getArray())
        {
            for (auto& element : *array)
                if (! restore (element))
                    return false;
        }
        else if (auto* object = v.getDynamicObject())
        {
            auto& properties = object->getProperties();
            for (int i = 0; i < properties.size(); ++i)
                if (! restore (*properties.getVarPointerAt (i)))
                    return false;
        }
        return true;
    }
};

bool parseJson (const juce::String& text, int limit, juce::var& value, juce::String* numberRefusal, bool markUnholdable)
{
    value = juce::var();
    if (numberRefusal != nullptr)
        numberRefusal->clear();

    // The common text is read in one pass; what that reader cannot vouch for goes the framework's way.
    const auto* raw = text.toRawUTF8();
    const auto size = std::strlen (raw);
    JsonFastReader reader (raw, size, limit, markUnholdable);
    switch (reader.read (value))
    {
        case JsonFastReader::Outcome::parsed:    return true;
        case JsonFastReader::Outcome::refused:
            value = juce::var();
            if (numberRefusal != nullptr)
                *numberRefusal = reader.numberRefusal;
            return false;
        case JsonFastReader::Outcome::undecided: value = juce::var(); break;
    }

    if (! jsonNestsWithin (text, limit))
        return false;

    FrameworkRoad road (raw, size, markUnholdable);
    switch (road.prepare())
    {
        case FrameworkRoad::Outcome::refused:
            if (numberRefusal != nullptr)
                *numberRefusal = road.numberRefusal;
            return false;

        case FrameworkRoad::Outcome::unsure:
            // Text no writer writes: read only where no number would be read as another.
            if (! frameworkReadsEveryNumber (raw, size))
            {
                if (numberRefusal != nullptr)
                    *numberRefusal = "a number that cannot be read as it is written";
                return false;
            }
            if (juce::JSON::parse (text, value).failed())
            {
                value = juce::var();
                return false;
            }
            return true;

        case FrameworkRoad::Outcome::ready:
            break;
    }

    const auto& rewritten = road.getText();
    if (juce::JSON::parse (road.changed() ? juce::String::fromUTF8 (rewritten.data(), static_cast<int> (rewritten.size())) : text, value).failed()
        || ! road.putBack (value))
    {
        value = juce::var();
        return false;
    }
    return true;
}

void collectUnholdable (const juce::var& value, juce::String& found)
{
    if (found.isNotEmpty())
        return;
    found = unholdableJsonNumber (value);
    if (found.isNotEmpty())
        return;
    if (const auto* array = value.getArray())
    {
        for (const auto& element : *array)
            collectUnholdable (element, found);
    }
    else if (auto* object = value.getDynamicObject())
    {
        for (const auto& member : object->getProperties())
            collectUnholdable (member.value, found);
    }
}
} // namespace

bool parseJsonWithinDepth (const juce::String& text, int limit, juce::var& value, juce::String* numberRefusal)
{
    return parseJson (text, limit, value, numberRefusal, false);
}

bool parseJsonMarkingUnholdable (const juce::String& text, int limit, juce::var& value)
{
    return parseJson (text, limit, value, nullptr, true);
}

juce::String unholdableJsonNumber (const juce::var& value)
{
    const auto* mark = dynamic_cast<const UnholdableJsonNumber*> (value.getDynamicObject());
    return mark != nullptr ? mark->why : juce::String();
}

juce::String findUnholdableJsonNumber (const juce::var& value)
{
    juce::String found;
    collectUnholdable (value, found);
    return found;
}

namespace
{
bool isJsonSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/** Past the string whose opening quote is at p; the end when it is not closed. */
size_t skipJsonString (const char* s, size_t n, size_t p) noexcept
{
    for (++p; p < n; ++p)
    {
        if (s[p] == '\\')
            ++p;
        else if (s[p] == '"')
            return p + 1;
    }
    return n;
}

/** Where the array opens: at the top, or as the value of key directly in a top-level object; n when nowhere. */
size_t findJsonArray (const char* s, size_t n, const std::string& key) noexcept
{
    size_t p = 0;
    while (p < n && isJsonSpace (s[p]))
        ++p;

    if (p < n && s[p] == '[')
        return p;

    if (p >= n || s[p] != '{')
        return n;

    int depth = 0;
    for (; p < n; ++p)
    {
        const auto c = s[p];
        if (c == '"')
        {
            const auto end = skipJsonString (s, n, p);
            const bool isKey = depth == 1 && end - p == key.size() + 2 && std::memcmp (s + p + 1, key.data(), key.size()) == 0;
            p = end;
            if (isKey)
            {
                while (p < n && isJsonSpace (s[p]))
                    ++p;
                if (p < n && s[p] == ':')
                {
                    ++p;
                    while (p < n && isJsonSpace (s[p]))
                        ++p;
                    if (p < n && s[p] == '[')
                        return p;
                }
            }
            --p;
        }
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
    }
    return n;
}

/** The "name" an element's text shows, for telling the user which one was lost. */
juce::String shownName (const char* s, size_t n)
{
    static const std::string nameKey ("\"name\"");
    const auto* end = s + n;
    const auto* found = std::search (s, end, nameKey.begin(), nameKey.end());
    if (found == end)
        return {};

    auto p = static_cast<size_t> (found - s) + nameKey.size();
    while (p < n && (isJsonSpace (s[p]) || s[p] == ':'))
        ++p;
    if (p >= n || s[p] != '"')
        return {};

    const auto close = skipJsonString (s, n, p);
    const auto name = juce::JSON::fromString (juce::String::fromUTF8 (s + p, static_cast<int> (close - p)));
    return name.isString() ? name.toString().substring (0, 60) : juce::String();
}
} // namespace

bool salvageJsonArray (const juce::String& text, const juce::String& key, int elementDepthLimit,
                       juce::Array<juce::var>& kept, juce::StringArray& lost)
{
    const auto* s = text.toRawUTF8();
    const auto n = std::strlen (s);
    auto p = findJsonArray (s, n, key.toStdString());

    if (p >= n)
        return false;

    int position = 0;
    ++p;

    for (;;)
    {
        while (p < n && (isJsonSpace (s[p]) || s[p] == ','))
            ++p;
        if (p >= n || s[p] == ']')
            return true;

        // One element: up to the comma or bracket that closes it at its own level.
        const auto start = p;
        int depth = 0;
        bool closed = false;
        for (; p < n; ++p)
        {
            const auto c = s[p];
            if (c == '"')
                p = skipJsonString (s, n, p) - 1;
            else if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']')
            {
                if (depth == 0)
                {
                    closed = true;
                    break;
                }
                --depth;
            }
            else if (c == ',' && depth == 0)
            {
                closed = true;
                break;
            }
        }

        // A stray closing brace ends the array as far as it can be read.
        if (p == start)
            return true;

        ++position;
        juce::var element;
        const auto elementText = "[" + juce::String::fromUTF8 (s + start, static_cast<int> (p - start)) + "]";

        juce::String numberRefusal;
        if (closed && parseJsonWithinDepth (elementText, elementDepthLimit + 1, element, &numberRefusal) && element.size() == 1)
        {
            kept.add (element[0]);
            continue;
        }

        const auto name = shownName (s + start, p - start);
        lost.add ("entry " + juce::String (position) + (name.isNotEmpty() ? " (\"" + name + "\")" : juce::String())
                  + (! closed ? juce::String (", cut short") : numberRefusal.isNotEmpty() ? ", holding " + numberRefusal : juce::String()));

        if (! closed)
            return true;
    }
}
