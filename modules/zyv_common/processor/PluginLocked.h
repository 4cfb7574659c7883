#pragma once

#include <cerrno>
#include <mutex>
#include <system_error>

/**
    A value kept together with the mutex that guards it. Code that needs the
    value takes an Access, which locks for as long as it owns the mutex.
*/
template <typename T>
class PluginLocked
{
public:
    /** Lock handle: locks on creation, may unlock and relock, unlocks on destruction when it owns. */
    class Access
    {
    public:
        /** Locks the holder's mutex. */
        explicit Access (PluginLocked& h) : holder (&h), mutex (&h.mutex)
        {
            mutex->lock();
            owns = true;
        }

        /** Takes the mutex only when it is free: a real-time caller never waits for its holder. */
        Access (PluginLocked& h, std::try_to_lock_t) : holder (&h), mutex (&h.mutex), owns (mutex->try_lock())
        {
        }

        ~Access()
        {
            if (owns)
                mutex->unlock();
        }

        /** Releases the mutex; unlocking a mutex the handle does not own is an error. */
        void unlock()
        {
            if (! owns)
                throw std::system_error (EPERM, std::generic_category());

            mutex->unlock();
            owns = false;
        }

        /** Takes the mutex again. */
        void lock()
        {
            if (owns)
                throw std::system_error (EDEADLK, std::generic_category());

            mutex->lock();
            owns = true;
        }

        /** Whether the handle holds the mutex now. */
        bool ownsLock() const noexcept { return owns; }

        /** The guarded value. */
        T& operator*() const noexcept { return holder->value; }
        /** The guarded value. */
        T* operator->() const noexcept { return &holder->value; }

        Access (const Access&) = delete;
        Access& operator= (const Access&) = delete;

    private:
        PluginLocked* holder;
        std::mutex* mutex;
        bool owns = false;
    };

    /** Builds the value in place from the given arguments. */
    template <typename... Args>
    explicit PluginLocked (Args&&... args) : value (std::forward<Args> (args)...)
    {
    }

    /** The mutex, for code that only needs to wait for its holders. */
    std::mutex& getMutex() noexcept { return mutex; }

    /** The value without the lock: for construction, destruction and tests only. */
    T& getUnlocked() noexcept { return value; }
    /** The value without the lock: for construction, destruction and tests only. */
    const T& getUnlocked() const noexcept { return value; }

private:
    std::mutex mutex;
    T value;

    PluginLocked (const PluginLocked&) = delete;
    PluginLocked& operator= (const PluginLocked&) = delete;
};
