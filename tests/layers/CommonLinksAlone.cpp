// Links every object of zyv_common and the framework, no product: a table built from a catalogue
// of this file's own, reset to its defaults and written through (CTest entry Layers.CommonLinksAlone).
// The framework's plug-in entry point is this file's own too, as every plug-in program defines it.
#include "zyv_common/core/PluginProductInfo.h"
#include "zyv_common/gui/PluginGuiResources.h"
#include "zyv_common/params/PluginParams.h"
#include "zyv_common/processor/PluginAudioProcessor.h"

#include <cstdio>
#include <string>

namespace
{
// Each table has one entry, at index 0, and TinyCatalogue reports a count of 1 for it; a count
// raised without its entry would have callers ask for an index that gets a null pointer.
const PluginParamFloatInfo floats[] = {
    { 0, "gain", "Gain", "Gain", "", true, -6.0f, true, -60.0f, 12.0f, 0.0f, 0, -1 },
};
// The 2 differs from the 3 that main expects at the end, so a write that was lost could not pass
// for one that was limited. The flag is what isDeferredParamInt reports.
const PluginParamIntInfo ints[] = {
    { 0, "mode", "Mode", "", true, 2, true, 0, 3, PLUGIN_PARAM_FLAG_DEFERRED, -1, "", nullptr, 0 },
};
const PluginParamBoolInfo bools[] = {
    { 0, "dark", "Dark", "Dark", "", PLUGIN_BOOL_DEFAULT_ON, true, 0 },
};
const PluginHostParameterLayout::Entry hostEntries[] = {
    { PluginHostParameterLayout::floatKind, 0, true, false, PluginHostParameterLayout::noCentre },
};

// Hands out pointers into the static tables above, so they stay valid after a catalogue object is
// gone. An index other than 0 gives null.
struct TinyCatalogue final : PluginParamCatalogue
{
    int getNumFloats() const noexcept override { return 1; }
    int getNumInts() const noexcept override { return 1; }
    int getNumBools() const noexcept override { return 1; }
    const PluginParamFloatInfo* getFloatInfo (int i) const noexcept override { return i == 0 ? &floats[0] : nullptr; }
    const PluginParamIntInfo* getIntInfo (int i) const noexcept override { return i == 0 ? &ints[0] : nullptr; }
    const PluginParamBoolInfo* getBoolInfo (int i) const noexcept override { return i == 0 ? &bools[0] : nullptr; }
    const PluginHostParameterLayout::Entry* getHostEntries() const noexcept override { return hostEntries; }
    int getNumHostEntries() const noexcept override { return 1; }
    bool isMetaFloat (int) const noexcept override { return false; }
    bool isMetaInt (int) const noexcept override { return false; }
    bool isMetaBool (int) const noexcept override { return false; }
    PluginHostParameterLayout::Category getFloatCategory (int) const noexcept override { return PluginHostParameterLayout::generic; }
    // No colour floats: the count is 0, and -1 is no valid index.
    int getFirstColourFloat() const noexcept override { return -1; }
    int getNumColourFloats() const noexcept override { return 0; }
    // Index into bools: it ties getDarkMode to "dark", which is on by default.
    int getDarkModeBool() const noexcept override { return 0; }
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Static, so that the catalogue still exists after this function returns the processor built
    // on it.
    static const TinyCatalogue catalogue;
    return new PluginAudioProcessor (catalogue);
}

int main()
{
    // Declared before the table, so it is destroyed after it.
    const TinyCatalogue catalogue;
    PluginParams table (catalogue);
    table.resetToDefaults (true, true, false);
    // The range has to stand before the write: 7 is then held to the upper end, 3.
    table.setIntRange (0, 0, 3);
    table.setInt (0, 7, false);

    // getFloat (1) asks one past the only float and must give 0, not read beyond the table. The
    // font and the short name show what the common module falls back on when no product supplies
    // its own.
    const bool ok = table.getNumFloats() == 1 && table.getFloat (0) == -6.0f && table.getInt (0) == 3
                 && table.getDarkMode() && table.isDeferredParamInt (0) && table.getFloat (1) == 0.0f
                 && PluginGuiResources::get().mainFont.isEmpty()
                 && std::string (PluginProductInfo::get().shortName) == "Plugin";
    std::puts (ok ? "zyv_common links and runs without the product" : "unexpected values without a product");
    // The exit code is the test's result: 0 passes, 1 fails.
    return ok ? 0 : 1;
}
