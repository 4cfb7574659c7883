#pragma once

#include <juce_core/juce_core.h>

/**
    A guard flag owned by the thread that sets it.

    A scope sets the flag for the calling thread only; other threads keep reading
    what they set themselves (false when nothing). So an echo guard raised on the
    audio thread never hides a message-thread change, and the reverse. The scopes
    live on the stack: setting and reading never allocate or lock.
*/
class PluginThreadFlag
{
    struct Frame
    {
        const PluginThreadFlag* flag;
        bool value;
        Frame* previous;
    };

public:
    PluginThreadFlag() = default;

    /** The value of the innermost scope of this flag on the calling thread; false without one. */
    bool isSet() const noexcept
    {
        for (auto* frame = top; frame != nullptr; frame = frame->previous)
            if (frame->flag == this)
                return frame->value;

        return false;
    }

    /** Sets the flag on the calling thread until the scope ends; the previous value returns then. */
    class Scope
    {
    public:
        Scope (const PluginThreadFlag& flag, bool value) noexcept
            : frame { &flag, value, top }
        {
            top = &frame;
        }

        ~Scope() noexcept
        {
            // Scopes end in reverse order on their own thread.
            jassert (top == &frame);
            top = frame.previous;
        }

    private:
        Frame frame;

        JUCE_DECLARE_NON_COPYABLE (Scope)
    };

private:
    static inline thread_local Frame* top = nullptr;

    // Gives each flag its own address.
    char identity = 0;

    JUCE_DECLARE_NON_COPYABLE (PluginThreadFlag)
};
