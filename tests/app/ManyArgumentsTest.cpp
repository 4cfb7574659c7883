// Ten thousand arguments (a batch of files from a script): every one is read, and the start's work
// grows with their number, not its square. Work is counted in allocations: the framework's join
// copied the whole text at every argument, and the check for an option given twice compared every
// argument with every earlier one.
#include "../support/AllocationCounter.h"

#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_loudness/filecheck/LoudnessFileCheckCli.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace juce
{
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace
{
constexpr int count = 10000;

/** The process's arguments while it lives, as the entry records them. */
class RecordedArguments
{
public:
    explicit RecordedArguments (std::vector<std::string> arguments) : texts (std::move (arguments))
    {
        pointers.push_back ("zyv");
        for (const auto& text : texts)
            pointers.push_back (text.c_str());

        juce::juce_argv = pointers.data();
        juce::juce_argc = static_cast<int> (pointers.size());
    }

    ~RecordedArguments()
    {
        juce::juce_argv = nullptr;
        juce::juce_argc = 0;
    }

    const std::vector<std::string>& get() const noexcept { return texts; }

private:
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
};

std::vector<std::string> checkFiles (const std::string& folder)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back ("--check-file=" + folder + "/missing-input-file-of-the-batch-number-" + std::to_string (i) + ".wav");
    return arguments;
}
} // namespace

TEST (ManyArguments, TheFrameworksJoinedCommandLineIsMadeWithoutACopyPerArgument)
{
    const RecordedArguments recorded (checkFiles ("folder"));
    size_t expectedLength = 0;
    for (const auto& text : recorded.get())
        expectedLength += text.size() + 1;

    size_t allocations = 0;
    juce::String joined;
    {
        const ScopedAllocationCounter counter;
        joined = juce::JUCEApplicationBase::getCommandLineParameters();
        allocations = counter.getAllocations();
    }

    EXPECT_EQ (static_cast<size_t> (joined.length()), expectedLength - 1);
    EXPECT_TRUE (joined.startsWith (juce::String (recorded.get().front())) && joined.endsWith (juce::String (recorded.get().back())));

    // One text per argument, and the joined one made once; appending argument after argument
    // allocated (and copied the whole text) one or two more times per argument.
    EXPECT_LT (allocations, static_cast<size_t> (count) * 5 / 4) << allocations << " allocations for " << count << " arguments";
}

TEST (ManyArguments, EveryArgumentIsReadAndTheirChecksAreLinear)
{
    const RecordedArguments recorded (checkFiles ("folder"));

    {
        const ScopedAllocationCounter counter;
        EXPECT_EQ (getProcessArgumentList().size(), count);
        EXPECT_EQ (findEmptyProcessArgument(), 0);
        EXPECT_EQ (findPaddedProcessArgument(), 0);
        EXPECT_LT (counter.getAllocations(), static_cast<size_t> (count) * 12);
    }

    // The same option with the same value 10,000 times loses nothing, and is judged in one pass.
    std::vector<std::string> same (count, "--check-json=r.json");
    same.push_back ("--check-json=s.json");
    const RecordedArguments repeated (same);
    const auto arguments = getProcessArgumentList();
    {
        const ScopedAllocationCounter counter;
        EXPECT_EQ (findConflictingOption (arguments, [] (const juce::String&) { return true; }), "--check-json=r.json and --check-json=s.json");
        EXPECT_LT (counter.getAllocations(), static_cast<size_t> (count) * 8);
    }
}

TEST (ManyArguments, TheFileCheckReportsEveryOneOfTenThousandFiles)
{
    const auto folder = juce::File::createTempFile ("many-arguments");
    ASSERT_TRUE (folder.createDirectory());
    const auto report = folder.getChildFile ("r.json");

    auto texts = checkFiles (folder.getFullPathName().toStdString());
    texts.push_back ("--check-json=" + report.getFullPathName().toStdString());
    const juce::ArgumentList args ("zyv", [&texts] {
        juce::StringArray list;
        for (const auto& text : texts)
            list.add (juce::String (text));
        return list;
    }());

    // Every file is missing: each is reported as not measured, and the run ends with 2.
    EXPECT_EQ (LoudnessFileCheckCli::run (args), 2);
    const auto json = juce::JSON::parse (report);
    const auto* files = json.getProperty ("files", {}).getArray();
    ASSERT_NE (files, nullptr) << report.loadFileAsString().substring (0, 300);
    EXPECT_EQ (files->size(), count);

    folder.deleteRecursively();
}
