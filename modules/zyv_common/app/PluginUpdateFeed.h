#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

/** The update service's list of products: what a check shows, never code to run. */
struct PluginUpdateFeed
{
    struct Entry
    {
        juce::String name;
        juce::String version;
        juce::String download;
    };

    std::vector<Entry> entries;
    juce::String error; ///< empty when the feed was read

    static constexpr int maximumBodyBytes = 1 << 20; ///< a longer reply is refused
    static constexpr int maximumEntries = 1000;      ///< entries past this are dropped
    static constexpr int maximumNesting = 64;        ///< deeper JSON is refused before parsing
};

/** Parses a feed text: {"projects": [{"name", "version", "download"}, ...]}; elements without three texts are skipped. */
PluginUpdateFeed parseUpdateFeed (const juce::String& text);

/**
    Lets another thread end a running fetch: cancel() wakes the request's wait and ends it at
    once. A fetch that starts after a cancel ends without connecting.
*/
class PluginUpdateFetchControl
{
public:
    /** Aborts the running request and any later one. */
    void cancel();
    bool isCancelled() const noexcept { return cancelled.load(); }

    /** The fetch's own bookkeeping: what cancel() calls to wake the running request; false when already cancelled. */
    bool attach (std::function<void()> wake);
    void detach();

private:
    std::mutex lock;
    std::function<void()> wakeRequest;
    std::atomic<bool> cancelled { false };
};

/**
    Downloads origin + "/update/latest.json" (http or https only) and parses it. Only a 200 reply
    is read; redirects are not followed and count as failures. The body is capped, and the whole
    request ends after the deadline whatever the server does. Fails with a text in error.
*/
PluginUpdateFeed fetchUpdateFeed (const juce::String& origin, PluginUpdateFetchControl* control = nullptr, int deadlineMs = 3500);

/** The feed's address setting: the environment variable "ZYV_UPDATE_ORIGIN" when set, else the maker's service. */
juce::String getUpdateFeedOrigin();
