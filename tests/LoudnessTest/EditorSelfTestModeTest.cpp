// The editor in a "--unit-tests" run shows the self-test results instead of the main GUI:
// no OpenGL context, a 240 x 120 minimum, the product's suites started at once, and a
// teardown that waits for them. The run mode is cached per process, so the editor is built
// in a child process with that command line. Needs a display (Gui.SelfTestTable).
#include "zyv_common/core/PluginCommandLine.h"
#include "zyv_common/tests/PluginTestGui.h"
#include "zyv_loudness/editor/LoudnessAudioProcessorEditor.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace juce
{
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace
{
int failures = 0;

void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "failed: %s\n", what);
        ++failures;
    }
}

#define CHECK(condition) check ((condition), #condition)

int runEditorInSelfTestMode()
{
    static const char* const argv[] = { "ZYV Kavrel", "--unit-tests", "--null-unit-tests", "--test-thread-count=1" };
    juce::juce_argv = argv;
    juce::juce_argc = 4;
    CHECK (isUnitTestMode());

    LoudnessAudioProcessor processor ("ZYVTest");
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditor());
    auto* editor = dynamic_cast<LoudnessAudioProcessorEditor*> (created.get());
    CHECK (editor != nullptr);
    if (editor == nullptr)
        return failures;

    CHECK (editor->getMainGui() == nullptr);
    CHECK (editor->getTestGui() != nullptr);
    CHECK (! editor->isOpenGLContextAttached());
    CHECK (editor->getConstrainer() != nullptr && editor->getConstrainer()->getMinimumWidth() == 240);
    CHECK (editor->getConstrainer() != nullptr && editor->getConstrainer()->getMinimumHeight() == 120);

    auto& table = editor->getTestGui()->getTestGui();
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (! table.isComplete() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    CHECK (table.isComplete());
    CHECK (table.getNumRows() == 1);
    CHECK (table.getRowAt (0).subtest == "Null" && table.getRowAt (0).status == "Success");
    CHECK (table.getExitCode() == 0);

    editor->setSize (800, 160);
    CHECK (editor->getTestGui()->getBounds() == editor->getLocalBounds());
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile ("selftest-gui");
    folder.createDirectory();
    {
        juce::FileOutputStream out (folder.getChildFile ("editor-self-test-mode.png"));
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    // The one row says "Success" in green.
    int green = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (c.getGreen() > 150 && c.getRed() < 80 && c.getBlue() < 80)
                ++green;
        }
    CHECK (green > 5);

    created.reset();
    return failures;
}
} // namespace

class GuiSelfTestEditorDeathTest : public testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET (death_test_style, "threadsafe"); }
};

TEST_F (GuiSelfTestEditorDeathTest, UnitTestRunShowsTheResultsInsteadOfTheMainGui)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display";

    EXPECT_EXIT (std::_Exit (runEditorInSelfTestMode()), testing::ExitedWithCode (0), "");
}
