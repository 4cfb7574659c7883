#pragma once

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <limits>
#include <vector>

/** Multi-channel sliding-window extremum with amortised constant-time push.
    Each channel keeps a monotonic queue of (value, index) entries in a ring whose
    capacity is the window length, so pushing never allocates.
    Use it through PluginRunningMax or PluginRunningMin. */
template <bool isMax>
class PluginRunningExtremum
{
public:
    struct Entry
    {
        float value;
        uint64_t index;
    };

    struct Channel
    {
        boost::circular_buffer<Entry> ring;
        uint64_t counter = 0;
        float extreme = start();
        float held = start();
    };

    /** The value of an empty window: minus infinity for a maximum, plus infinity for a minimum. */
    static constexpr float start() noexcept
    {
        return isMax ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }

    /** Discards every channel and creates the given number with the given window length. */
    void setChannels (uint64_t newLength, int numChannels)
    {
        length = newLength;
        channels.clear();
        channels.resize (static_cast<size_t> (numChannels > 0 ? numChannels : 0));
        for (auto& c : channels)
            c.ring.set_capacity (static_cast<size_t> (length));
    }

    /** Changes the window length of every channel, keeping the entries still inside it. */
    void setLength (uint64_t newLength)
    {
        std::vector<boost::circular_buffer<Entry>> none;
        setLength (newLength, none);
    }

    /** The same, taking each channel's new ring from room where room holds an empty one of that
        capacity (made beforehand, see makeRoom): no allocation then; room gets the old rings. */
    void setLength (uint64_t newLength, std::vector<boost::circular_buffer<Entry>>& room)
    {
        if (newLength == length)
            return;

        for (size_t i = 0; i < channels.size(); ++i)
        {
            auto& c = channels[i];

            if (newLength < length)
                while (! c.ring.empty() && c.counter - c.ring.front().index >= newLength)
                    c.ring.pop_front();

            if (c.ring.capacity() == newLength)
                continue;

            if (i < room.size() && room[i].capacity() == newLength && room[i].empty())
            {
                for (const auto& entry : c.ring)
                    room[i].push_back (entry);

                c.ring.swap (room[i]);
            }
            else
            {
                c.ring.set_capacity (static_cast<size_t> (newLength));
            }
        }

        length = newLength;
    }

    /** Empty rings of a window length for numChannels channels, for setLength. */
    static std::vector<boost::circular_buffer<Entry>> makeRoom (uint64_t newLength, int numChannels)
    {
        std::vector<boost::circular_buffer<Entry>> room (static_cast<size_t> (numChannels > 0 ? numChannels : 0));

        for (auto& ring : room)
            ring.set_capacity (static_cast<size_t> (newLength));

        return room;
    }

    /** Appends a value to a channel's window. */
    void push (int channel, float value) noexcept
    {
        auto& c = channels[static_cast<size_t> (channel)];
        const auto index = ++c.counter;

        if (isMax ? value >= c.extreme : value <= c.extreme)
            c.extreme = value;

        // Of equal values the newest stays; a NaN removes nothing.
        while (! c.ring.empty() && (isMax ? c.ring.back().value <= value : c.ring.back().value >= value))
            c.ring.pop_back();

        if (c.ring.capacity() == 0)
            return;

        c.ring.push_back ({ value, index });

        while (! c.ring.empty() && index - c.ring.front().index >= length)
            c.ring.pop_front();
    }

    /** The value at the back of a channel's queue, or the empty value. */
    float getLatest (int channel) const noexcept
    {
        const auto& c = channels[static_cast<size_t> (channel)];
        return c.ring.empty() ? start() : c.ring.back().value;
    }

    /** The extremum of everything pushed into a channel since it was created or cleared. */
    float getExtreme (int channel) const noexcept { return channels[static_cast<size_t> (channel)].extreme; }

    /** Empties every channel; the length stays. */
    void clear() noexcept
    {
        for (auto& c : channels)
        {
            c.ring.clear();
            c.counter = 0;
            c.extreme = start();
        }
    }

    /** The window length in values. */
    uint64_t getLength() const noexcept { return length; }

    /** The number of channels. */
    int getNumChannels() const noexcept { return static_cast<int> (channels.size()); }

protected:
    float front (int channel) const noexcept
    {
        const auto& c = channels[static_cast<size_t> (channel)];
        return c.ring.empty() ? start() : c.ring.front().value;
    }

    uint64_t length = 0;
    std::vector<Channel> channels;
};
