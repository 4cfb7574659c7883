// Every test process gets a home folder of its own, so that per-user settings
// files never touch the real one and parallel test processes never share one.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
class TemporaryHomeEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        char homeTemplate[] = "/tmp/zyv-test-home-XXXXXX";
        const char* home = mkdtemp (homeTemplate);
        ASSERT_NE (home, nullptr);
        ASSERT_EQ (setenv ("HOME", home, 1), 0);
        homeFolder = juce::File (home);

        // Settings files start timers; give them a message manager that shuts down cleanly.
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        juce.reset();
        homeFolder.deleteRecursively();
    }

private:
    juce::File homeFolder;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

[[maybe_unused]] testing::Environment* const temporaryHome = testing::AddGlobalTestEnvironment (new TemporaryHomeEnvironment);
} // namespace
