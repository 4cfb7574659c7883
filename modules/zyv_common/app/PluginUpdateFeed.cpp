/*
 * Fetches a JSON product list with libcurl and turns it into entries or an error text.
 * fetchUpdateFeed runs the whole transfer on the calling thread: it configures the request,
 * attaches a wake function to the control, loops until the transfer ends, detaches, and passes the
 * body to parseUpdateFeed only if all went well. Another thread may call cancel() meanwhile; the
 * control's mutex guards the wake function, and its atomic flag is what the loop tests. A failure
 * is a feed with its error set and no entries.
 */
#include "zyv_common/app/PluginUpdateFeed.h"

#include "zyv_common/core/PluginProductInfo.h"
#include "zyv_common/processor/PluginJson.h"

#include <curl/curl.h>

#include <chrono>

namespace
{
// This text stands for a reply that isn't a JSON object, the next one for an object without a
// "projects" array.
const char* const invalidError = "The update service returned invalid data.";
const char* const listError = "The update service did not return a product list.";

juce::String connectError()
{
    return juce::String ("Could not connect to the ") + PluginProductInfo::get().maker + " update service.";
}

PluginUpdateFeed failure (const juce::String& text)
{
    PluginUpdateFeed feed;
    feed.error = text;
    return feed;
}

// Appends to the body until the cap; a longer body aborts the transfer.
struct Body
{
    juce::MemoryBlock data;
    bool tooLarge = false;

    // Static because libcurl takes a plain function pointer; the Body comes back through user, as
    // set with CURLOPT_WRITEDATA. It may run many times for one reply.
    static size_t write (char* bytes, size_t size, size_t count, void* user)
    {
        auto& body = *static_cast<Body*> (user);
        const auto length = size * count;
        // Tested before appending, so data never grows past 1,048,576 bytes. With 1,048,000 held,
        // a piece of 576 still fits, while one of 1,000 is refused whole.
        if (body.data.getSize() + length > static_cast<size_t> (PluginUpdateFeed::maximumBodyBytes))
        {
            body.tooLarge = true;
            // Any count other than the length received makes libcurl end the transfer with a write
            // error.
            return 0;
        }
        body.data.append (bytes, length);
        return length;
    }
};

struct CurlHandles
{
    CurlHandles() : easy (curl_easy_init()), multi (curl_multi_init()) {}
    ~CurlHandles()
    {
        // The easy handle leaves the multi handle before either is cleaned up, the order libcurl
        // asks for. Either may be null if its creation failed.
        if (multi != nullptr && easy != nullptr)
            curl_multi_remove_handle (multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup (easy);
        if (multi != nullptr)
            curl_multi_cleanup (multi);
    }
    CURL* easy;
    CURLM* multi;
};
} // namespace

PluginUpdateFeed parseUpdateFeed (const juce::String& text)
{
    // The framework's parser recurses per level: refuse deep text before it sees it.
    juce::var root;
    if (! parseJsonWithinDepth (text, PluginUpdateFeed::maximumNesting, root) || root.getDynamicObject() == nullptr)
        return failure (invalidError);

    // A missing key gives a void value, whose array is null. An empty array is no error: it gives
    // a feed without entries and without an error text.
    const auto* projects = root.getProperty ("projects", {}).getArray();
    if (projects == nullptr)
        return failure (listError);

    PluginUpdateFeed feed;
    for (const auto& element : *projects)
    {
        const auto name = element.getProperty ("name", {});
        const auto version = element.getProperty ("version", {});
        const auto download = element.getProperty ("download", {});

        // An element that isn't an object ends here as well, since its properties come back as the
        // void default.
        if (! name.isString() || ! version.isString() || ! download.isString())
            continue;

        // Comes after the type test, so skipped elements don't count towards the limit.
        if (static_cast<int> (feed.entries.size()) >= PluginUpdateFeed::maximumEntries)
            break;

        feed.entries.push_back ({ name.toString(), version.toString(), download.toString() });
    }

    return feed;
}

void PluginUpdateFetchControl::cancel()
{
    // Held during the wake call too, so detach() can't return while the wake function is running.
    const std::lock_guard<std::mutex> guard (lock);
    // Set before the wake, so the loop finds the flag as soon as its wait ends.
    cancelled = true;
    if (wakeRequest)
        wakeRequest();
}

bool PluginUpdateFetchControl::attach (std::function<void()> wake)
{
    // Storing the function and reading the flag under one lock means no cancel is lost: it either
    // comes first and is seen here, or comes later and finds the function to call.
    const std::lock_guard<std::mutex> guard (lock);
    wakeRequest = std::move (wake);
    return ! cancelled.load();
}

void PluginUpdateFetchControl::detach()
{
    // Waits for a cancel() in progress; after this the old wake function isn't called again.
    const std::lock_guard<std::mutex> guard (lock);
    wakeRequest = nullptr;
}

PluginUpdateFeed fetchUpdateFeed (const juce::String& origin, PluginUpdateFetchControl* control, int deadlineMs)
{
    // Stands in when the caller passes no control, so the code below needs no null checks.
    PluginUpdateFetchControl ownControl;
    auto& fetch = control != nullptr ? *control : ownControl;

    const juce::URL url (origin.trim().trimCharactersAtEnd ("/") + "/update/latest.json");
    const auto scheme = url.getScheme().toLowerCase();
    if (! (scheme == "https" || scheme == "http") || url.getDomain().isEmpty())
        return failure (connectError());

    // The framework's stream notices a cancel only after its next wait of up to a second, and its
    // own time-out ends only transfers below 100 bytes per second: libcurl's multi interface,
    // which the framework uses underneath, is woken at once and ends the whole request in time.
    static const bool initialised = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    CurlHandles handles;
    // The global set-up is tried once per process and its outcome kept, so if it failed, every
    // later fetch ends here.
    if (! initialised || handles.easy == nullptr || handles.multi == nullptr)
        return failure (connectError());

    Body body;
    const auto address = url.toString (true);
    const auto userAgent = juce::String (PluginProductInfo::get().name) + " update check";
    auto* easy = handles.easy;
    // The chain stops at the first option that fails, and the handle joins the multi handle only
    // once all are set. The time-out is at least 1 because libcurl takes 0 as no limit.
    // CURLOPT_MAXFILESIZE acts on a size the server announces; Body::write covers replies without
    // one.
    const bool configured = curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK
                            && curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
                            && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
                            && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                            && curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, 3000L) == CURLE_OK
                            && curl_easy_setopt (easy, CURLOPT_TIMEOUT_MS, static_cast<long> (juce::jmax (1, deadlineMs))) == CURLE_OK
                            && curl_easy_setopt (easy, CURLOPT_MAXFILESIZE, static_cast<long> (PluginUpdateFeed::maximumBodyBytes)) == CURLE_OK
                            && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &Body::write) == CURLE_OK
                            && curl_easy_setopt (easy, CURLOPT_WRITEDATA, &body) == CURLE_OK
                            && curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
                            && curl_multi_add_handle (handles.multi, easy) == CURLM_OK;
    if (! configured)
        return failure (connectError());

    auto* multi = handles.multi;
    if (! fetch.attach ([multi] { curl_multi_wakeup (multi); }))
        return failure (connectError());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (1, deadlineMs));
    // Starts as a time-out, so a loop left before libcurl reports completion counts as a failure.
    CURLcode result = CURLE_OPERATION_TIMEDOUT;
    int running = 1;

    while (running > 0 && ! fetch.isCancelled() && std::chrono::steady_clock::now() < deadline)
    {
        if (curl_multi_perform (multi, &running) != CURLM_OK)
            break;

        int queued = 0;
        // Drained in the same pass as the transfer step: once running drops to 0 the loop ends,
        // and the result would otherwise go unread.
        while (auto* message = curl_multi_info_read (multi, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                result = message->data.result;

        // Waits for network activity, a wake-up or 100 ms, whichever comes first, so the flag and
        // the deadline are tested again soon even on a silent connection.
        if (running > 0)
            curl_multi_poll (multi, nullptr, 0, 100, nullptr);
    }

    fetch.detach();

    // Stays 0 when no reply arrived, which the test for 200 below rejects.
    long status = 0;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);

    // Redirects, errors, a cut-off or oversized body: nothing of it is shown.
    if (running > 0 || fetch.isCancelled() || result != CURLE_OK || status != 200 || body.tooLarge)
        return failure (connectError());

    return parseUpdateFeed (body.data.toString());
}

juce::String getUpdateFeedOrigin()
{
    // Trimmed before the test, so a value of blanks alone counts as not set. The scheme and host
    // are checked later, in fetchUpdateFeed.
    const auto configured = juce::SystemStats::getEnvironmentVariable ("ZYV_UPDATE_ORIGIN", {}).trim();
    return configured.isNotEmpty() ? configured : juce::String ("https://update.zyv.example");
}
