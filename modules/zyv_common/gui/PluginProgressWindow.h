#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

/**
    Runs one long task on a worker thread behind a modal window with a status
    line, a progress bar and a Cancel button. In capture and test runs there is
    no window: the task runs on the calling thread and the window calls do nothing.

    Cancel only asks the task to stop: the message loop keeps running until the
    task has returned, so a task that holds a lock or waits on the message
    thread is never killed.
*/
class PluginProgressWindow
{
public:
    /** A task: returns its result; reads threadShouldExit to stop early. */
    using Task = std::function<bool()>;

    /** Creates the window unless the command line asks for a capture or test run. */
    explicit PluginProgressWindow (const juce::String& title);
    /** Creates the window only when withWindow is set (the command-line check is the caller's). */
    PluginProgressWindow (const juce::String& title, bool withWindow);
    ~PluginProgressWindow();

    /** Runs the task (on the window's thread with a window) and returns its result. */
    bool runTask (Task task);
    /**
        Starts the task and returns at once, keeping no message loop of its own. With a window
        the task runs on the window's thread and done (result) is posted to the message thread
        when it has returned, unless this object is gone by then; without a window the task
        and done run here. Destroying this object cancels the task and waits for it.
    */
    void startTask (Task task, std::function<void (bool)> done);
    /** Asks the task to stop, as the Cancel button does. */
    void cancel();
    /** True after Cancel; false without a window. */
    bool threadShouldExit() const;
    /** Sets the progress bar (0..1); nothing without a window. Any thread. */
    void setProgress (double progress);
    /** Sets the status line; nothing without a window. Any thread. */
    void setStatusMessage (const juce::String& message);
    /** The window's alert window, or null. */
    juce::AlertWindow* getAlertWindow() const;
    /** True when a window was created. */
    bool hasWindow() const noexcept { return window != nullptr; }

    class Window;

private:
    Task task;
    std::function<void (bool)> onDone;
    std::atomic<bool> result { false };
    std::shared_ptr<bool> aliveToken = std::make_shared<bool> (true);
    std::unique_ptr<Window> window;

    JUCE_DECLARE_NON_COPYABLE (PluginProgressWindow)
};
