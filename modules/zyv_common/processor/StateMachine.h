#pragma once

#include <atomic>
#include <list>
#include <mutex>

/**
    A state value with listeners. Changes are serialised by the machine's own
    mutex and the listeners are called (old, new) while it is held, so a
    listener must not set the same machine. Reads are plain atomic loads.
*/
template <typename T>
class StateMachine
{
public:
    /** Hears every change of the state. */
    class StateMachineListener
    {
    public:
        virtual ~StateMachineListener() = default;
        /** Called under the machine's mutex after the state changed. */
        virtual void stateChanged (T oldState, T newState) { (void) oldState; (void) newState; }
    };

    StateMachine() = default;
    virtual ~StateMachine() = default;

    /** The current state, without the lock. */
    T get() const noexcept { return state.load(); }

    /** Stores a different state and tells every listener in order; the current value does nothing. */
    void setState (T newState)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto oldState = state.load();

        if (oldState == newState)
            return;

        state.store (newState);

        for (auto* listener : listeners)
            listener->stateChanged (oldState, newState);
    }

    /** setState only while the state is still the expected one; answers whether it was. */
    bool setStateIf (T expected, T newState)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto oldState = state.load();

        if (oldState != expected)
            return false;

        if (oldState != newState)
        {
            state.store (newState);

            for (auto* listener : listeners)
                listener->stateChanged (oldState, newState);
        }

        return true;
    }

    /** Appends a listener. */
    void addStateListener (StateMachineListener* listener)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        listeners.push_back (listener);
    }

    /** Removes every entry of a listener. */
    void removeStateListener (StateMachineListener* listener)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        listeners.remove (listener);
    }

private:
    std::mutex mutex;
    std::atomic<T> state { T {} };
    std::list<StateMachineListener*> listeners;

    StateMachine (const StateMachine&) = delete;
    StateMachine& operator= (const StateMachine&) = delete;
};
