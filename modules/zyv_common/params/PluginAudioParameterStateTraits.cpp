// The parameter metadata file: what the host sees of every table entry, as one JSON line.
#include "zyv_common/params/PluginAudioParameterState.h"
#include "zyv_common/core/PluginFileWrite.h"
#include "zyv_common/core/PluginJsonText.h"
#include "zyv_common/core/PluginProductInfo.h"
#include "zyv_common/core/PluginSystemPaths.h"

#include <cmath>
#include <cstdio>

namespace
{
/** Writes one JSON object key by key, in the order the keys are added. */
class JsonObjectWriter
{
public:
    // The value goes in as it stands, so the caller must pass finished JSON: a quoted text, a
    // number, true or false, or a whole array. Keys are not checked for repeats, so adding one
    // twice writes it twice.
    void add (const char* key, const juce::String& rawValue)
    {
        // The first key opens the object and each later one starts with a comma. Adding a as 1 and
        // then b as 2 gives {"a":1,"b":2 and leaves the closing brace to finish.
        text << (first ? "{" : ",") << toJsonText (juce::var (key), true, 15) << ":" << rawValue;
        first = false;
    }

    void addText (const char* key, const juce::String& value) { add (key, toJsonText (juce::var (value), true, 15)); }
    void addBool (const char* key, bool value) { add (key, value ? "true" : "false"); }
    void addInt (const char* key, juce::int64 value) { add (key, juce::String (value)); }
    void addNumber (const char* key, double value) { add (key, formatNumber (value)); }

    // With no key added the opening brace was never written, so both braces come from here. The
    // stored text is left unchanged.
    juce::String finish() const { return text + (first ? "{}" : "}"); }

    /** A finite number with at most 15 decimal places; non-finite values as the texts "nan", "inf", "-inf". */
    static juce::String formatNumber (double value)
    {
        // JSON has no number for these values, so they go out as quoted texts. A reader must
        // therefore accept a string wherever a number may stand.
        if (std::isnan (value))
            return "\"nan\"";
        if (std::isinf (value))
            return value > 0 ? "\"inf\"" : "\"-inf\"";

        // Large enough for any finite double: the biggest has 309 digits before the point, and
        // with sign, point, 15 decimals and the ending zero byte that makes 327 characters.
        char buffer[400];
        std::snprintf (buffer, sizeof (buffer), "%.15f", value);
        juce::String s (buffer);

        // Zeros go first and the point second, so zeros before the point survive:
        // 100.000000000000000 becomes 100. and then 100, while 0.500000000000000 becomes 0.5.
        // Without a point nothing may be trimmed, or 100 would shrink to 1.
        if (s.containsChar ('.'))
            s = s.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

        // Negative zero, and negative values too small for 15 decimals such as -1e-16, end up as
        // -0 after trimming and are written as plain 0.
        return s == "-0" ? juce::String ("0") : s;
    }

private:
    juce::String text;
    bool first = true;
};

/** The framework parameter classes hide these behind their base. */
const juce::AudioProcessorParameter& asBase (const juce::AudioProcessorParameter* parameter) { return *parameter; }

const char* categoryName (int category)
{
    // The numbers are the framework's own category values, with the kind in the upper 16 bits and
    // a running index in the lower ones. A value without a case still gets a name, so the key is
    // never left empty.
    switch (category)
    {
        case 0:       return "genericParameter";
        case 0x10000: return "inputGain";
        case 0x10001: return "outputGain";
        case 0x20000: return "inputMeter";
        case 0x20001: return "outputMeter";
        case 0x20002: return "compressorLimiterGainReductionMeter";
        case 0x20003: return "expanderGateGainReductionMeter";
        case 0x20004: return "analysisMeter";
        case 0x20005: return "otherMeter";
        default:      return "unknown";
    }
}

juce::File traitsFile (const juce::String& path)
{
    // The suffix belongs to the fallback alone, since + binds tighter than the conditional: a
    // given path is used without an added extension.
    return resolveUserPathOrNone (path.isNotEmpty() ? path : juce::String (PluginProductInfo::get().shortName) + "-param-traits.json");
}

// Writes the keys shared by all three kinds, ahead of any that need a host parameter. Entries
// without one carry them too.
void beginEntry (JsonObjectWriter& entry, int index, bool supported, std::uint8_t group, bool deferred)
{
    entry.addInt ("index", index);
    entry.addBool ("supported", supported);
    // Any group other than 0 counts as true; the group number itself is not written.
    entry.addBool ("latency", group != 0);
    entry.addBool ("latencyDeferred", deferred);
}
} // namespace

bool PluginAudioParameterState::writeParamTraits (juce::AudioProcessor& processor, const PluginParams& table, const juce::String& path)
{
    const auto file = traitsFile (path);
    const auto folder = file.getParentDirectory();

    // An empty parent path means there is no folder to create, so the step is skipped and the
    // outcome is left to the write at the end.
    if (folder.getFullPathName().isNotEmpty() && ! folder.isDirectory())
    {
        const auto result = folder.createDirectory();

        if (result.failed())
        {
            juce::Logger::writeToLog ("Failed to create parameter trait output directory: " + folder.getFullPathName() + " (" + result.getErrorMessage() + ")");
            return false;
        }
    }

    // The processor is reached through another base class, so only a run-time cast can find the
    // state. If the processor does not derive from it, the pointer is null and every entry is
    // written as unsupported, with its table values only.
    const auto* state = dynamic_cast<PluginAudioParameterState*> (&processor);

    juce::StringArray floats, ints, bools;
    int floatSupported = 0, intSupported = 0, boolSupported = 0;

    for (int i = 0; i < table.getNumFloats(); ++i)
    {
        auto* parameter = state != nullptr ? state->getFloatParameter (i) : nullptr;
        JsonObjectWriter entry;
        beginEntry (entry, i, parameter != nullptr, table.getFloatGroup (i), table.isDeferredParamFloat (i));
        // This is the table's value, while currentValue below is read from the host parameter.
        // Floats are widened to double, so 0.1f appears as 0.100000001490116.
        entry.addNumber ("cachedValue", table.getFloat (i));

        if (parameter != nullptr)
        {
            ++floatSupported;
            // The row is read without a test, so an entry with a host parameter must also have its
            // catalogue row.
            const auto* info = table.getCatalogue().getFloatInfo (i);
            const auto& range = parameter->getNormalisableRange();
            const auto category = static_cast<int> (parameter->getCategory());

            entry.addText ("id", info->id);
            entry.addText ("name", juce::String::fromUTF8 (info->name));
            entry.addText ("label", juce::String::fromUTF8 (info->shortName));
            entry.addText ("description", juce::String::fromUTF8 (info->description));
            // The base class gives the default on the 0 to 1 scale, so it is converted to the
            // parameter's own units, like currentValue and the range limits.
            entry.addNumber ("defaultValue", parameter->convertFrom0to1 (asBase (parameter).getDefaultValue()));
            entry.addNumber ("currentValue", parameter->get());
            entry.addNumber ("parameterMin", range.start);
            entry.addNumber ("parameterMax", range.end);
            entry.addNumber ("parameterInterval", range.interval);
            entry.addNumber ("parameterSkew", range.skew);
            entry.addBool ("parameterSymmetricSkew", range.symmetricSkew);
            entry.addBool ("parameterAutomatable", parameter->isAutomatable());
            entry.addBool ("parameterMeta", parameter->isMetaParameter());
            entry.addInt ("parameterCategory", category);
            entry.addText ("parameterCategoryName", categoryName (category));
            entry.addBool ("parameterMeterCategory", isMeterCategory (parameter->getCategory()));
        }

        // Unsupported entries are added as well, so an entry's place in the array equals its
        // index.
        floats.add (entry.finish());
    }

    for (int i = 0; i < table.getNumInts(); ++i)
    {
        auto* parameter = state != nullptr ? state->getIntParameter (i) : nullptr;
        JsonObjectWriter entry;
        beginEntry (entry, i, parameter != nullptr, table.getIntGroup (i), table.isDeferredParamInt (i));
        entry.addInt ("cachedValue", table.getInt (i));

        if (parameter != nullptr)
        {
            ++intSupported;
            const auto* info = table.getCatalogue().getIntInfo (i);
            const auto range = parameter->getRange();

            // Integer entries have no label key, unlike float and boolean ones.
            entry.addText ("id", info->id);
            entry.addText ("name", juce::String::fromUTF8 (info->name));
            entry.addText ("description", juce::String::fromUTF8 (info->description));
            // The conversion returns a float, which is rounded for the integer key: a default of 3
            // in a range of 0 to 10 is held as about 0.3 and written as 3.
            entry.addInt ("defaultValue", juce::roundToInt (parameter->convertFrom0to1 (asBase (parameter).getDefaultValue())));
            entry.addInt ("currentValue", parameter->get());
            entry.addInt ("parameterMin", range.getStart());
            entry.addInt ("parameterMax", juce::jmax (range.getStart(), range.getEnd()));
            entry.addBool ("parameterAutomatable", parameter->isAutomatable());
            entry.addBool ("parameterMeta", parameter->isMetaParameter());
        }

        ints.add (entry.finish());
    }

    for (int i = 0; i < table.getNumBools(); ++i)
    {
        auto* parameter = state != nullptr ? state->getBoolParameter (i) : nullptr;
        JsonObjectWriter entry;
        beginEntry (entry, i, parameter != nullptr, table.getBoolGroup (i), table.isDeferredParamBool (i));
        entry.addBool ("cachedValue", table.getBool (i));

        if (parameter != nullptr)
        {
            ++boolSupported;
            const auto* info = table.getCatalogue().getBoolInfo (i);

            entry.addText ("id", info->id);
            entry.addText ("name", juce::String::fromUTF8 (info->name));
            entry.addText ("label", juce::String::fromUTF8 (info->shortName));
            entry.addText ("description", juce::String::fromUTF8 (info->description));
            entry.addBool ("defaultValue", asBase (parameter).getDefaultValue() > 0.5f);
            // A boolean parameter holds a float that a host may set to a fraction; from 0.5
            // upwards it reads as true.
            entry.addBool ("currentValue", asBase (parameter).getValue() >= 0.5f);
            entry.addBool ("parameterAutomatable", parameter->isAutomatable());
            entry.addBool ("parameterMeta", parameter->isMetaParameter());
        }

        bools.add (entry.finish());
    }

    JsonObjectWriter root;
    root.addInt ("version", 1);
    root.addText ("pluginName", PluginProductInfo::get().name);
    root.addText ("pluginShortName", PluginProductInfo::get().shortName);
    root.addText ("generatedAtUtc", juce::Time::getCurrentTime().toISO8601 (true));
    root.addInt ("floatEnumCount", table.getNumFloats());
    root.addInt ("floatSupportedCount", floatSupported);
    // The elements are finished objects, so they are joined and added raw; addText would turn the
    // array into one quoted string. An empty table gives [].
    root.add ("floatParams", "[" + floats.joinIntoString (",") + "]");
    root.addInt ("intEnumCount", table.getNumInts());
    root.addInt ("intSupportedCount", intSupported);
    root.add ("intParams", "[" + ints.joinIntoString (",") + "]");
    root.addInt ("boolEnumCount", table.getNumBools());
    root.addInt ("boolSupportedCount", boolSupported);
    root.add ("boolParams", "[" + bools.joinIntoString (",") + "]");

    // A link or a device (/dev/stdout) named as the output is written through, never replaced.
    juce::MemoryOutputStream text;
    // The whole text is built in memory first, so the file is not touched if that fails. The
    // closing newline is written as a carriage return and line feed.
    const auto result = text.writeText (root.finish() + "\n", false, false, "\r\n")
                            ? writeFileInPlace (file, text.getMemoryBlock())
                            : juce::Result::fail ("The text could not be made.");
    const bool written = result.wasOk();

    juce::Logger::writeToLog (written ? "Wrote parameter traits to file: " + file.getFullPathName()
                                      : "Failed to write parameter traits to file: " + file.getFullPathName() + " (" + result.getErrorMessage() + ")");
    return written;
}

bool commandLineContainsOption (const juce::String& option)
{
    // The parameter array does not include the program's name, so the list gets an empty one. The
    // option is matched with its dashes, and a long option also matches when a value follows it
    // after an equals sign.
    const juce::ArgumentList arguments ("", juce::JUCEApplicationBase::getCommandLineParameterArray());
    return arguments.containsOption (option);
}
