#include "zyv_common/gui/PluginProgressWindow.h"

#include "zyv_common/core/PluginCommandLine.h"

#include <mutex>

/** The framework's progress window, with a Cancel that only asks the task to stop. */
class PluginProgressWindow::Window : public juce::ThreadWithProgressWindow
{
public:
    Window (const juce::String& title, PluginProgressWindow& ownerToUse)
        : juce::ThreadWithProgressWindow (title, true, true, 10000, {}, nullptr), owner (ownerToUse)
    {
    }

    ~Window() override
    {
        // The task has returned before the window goes: this never has to stop it by force.
        stopThread (-1);
    }

    void run() override
    {
        owner.result.store (owner.task ? owner.task() : false);
    }

    void setStatus (const juce::String& text)
    {
        const std::lock_guard<std::mutex> lock (statusLock);
        status = text;
        statusChanged = true;
    }

    /** Starts the task and keeps the message loop running until it has returned. */
    void runModally()
    {
        launchThread (juce::Thread::Priority::normal);

        while (isThreadRunning())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        finish();
    }

private:
    // Replaces the framework's poll, which stops the thread by force after its time-out.
    void timerCallback() override
    {
        auto* alert = getAlertWindow();
        if (isThreadRunning())
        {
            if (! alert->isCurrentlyModal (false) && ! threadShouldExit())
            {
                signalThreadShouldExit();
                setStatus (TRANS ("cancelling ..."));
            }
        }
        else
        {
            finish();
            if (owner.onDone)
            {
                // Told from the message loop, and only while the owner lives: done may delete it.
                const std::weak_ptr<bool> alive = owner.aliveToken;
                juce::MessageManager::callAsync ([alive, done = owner.onDone, result = owner.result.load()] {
                    if (! alive.expired())
                        done (result);
                });
                owner.onDone = nullptr;
            }
            return;
        }

        const std::lock_guard<std::mutex> lock (statusLock);
        if (statusChanged)
        {
            alert->setMessage (status);
            statusChanged = false;
        }
    }

    void finish()
    {
        auto* alert = getAlertWindow();
        if (alert->isCurrentlyModal (false))
            alert->exitModalState (1);
        alert->setVisible (false);
    }

    PluginProgressWindow& owner;
    std::mutex statusLock;
    juce::String status;
    bool statusChanged = false;
};

//==============================================================================
PluginProgressWindow::PluginProgressWindow (const juce::String& title)
    : PluginProgressWindow (title, ! (isCaptureMode() || isTestMode()))
{
}

PluginProgressWindow::PluginProgressWindow (const juce::String& title, bool withWindow)
{
    if (! withWindow)
        return;

    auto newWindow = std::make_unique<Window> (title, *this);
    newWindow->setStatus ("initializing ...");
    newWindow->getAlertWindow()->setMessage ("initializing ...");
    window = std::move (newWindow);
}

PluginProgressWindow::~PluginProgressWindow()
{
    aliveToken.reset();
    // A started task is told to stop and waited for while this object is still whole.
    if (window != nullptr)
    {
        window->signalThreadShouldExit();
        window->stopThread (-1);
    }
    window.reset();
    task = nullptr;
}

void PluginProgressWindow::startTask (Task taskToRun, std::function<void (bool)> done)
{
    task = std::move (taskToRun);
    if (window == nullptr)
    {
        const auto ok = task ? task() : false;
        if (done)
            done (ok);
        return;
    }

    onDone = std::move (done);
    window->launchThread (juce::Thread::Priority::normal);
}

void PluginProgressWindow::cancel()
{
    if (window != nullptr)
        window->signalThreadShouldExit();
}

bool PluginProgressWindow::runTask (Task taskToRun)
{
    task = std::move (taskToRun);
    if (window == nullptr)
        return task ? task() : false;

    window->runModally();
    return result.load();
}

bool PluginProgressWindow::threadShouldExit() const
{
    return window != nullptr && window->threadShouldExit();
}

void PluginProgressWindow::setProgress (double progress)
{
    if (window != nullptr)
        window->setProgress (progress);
}

void PluginProgressWindow::setStatusMessage (const juce::String& message)
{
    if (window != nullptr)
        window->setStatus (message);
}

juce::AlertWindow* PluginProgressWindow::getAlertWindow() const
{
    return window != nullptr ? window->getAlertWindow() : nullptr;
}
