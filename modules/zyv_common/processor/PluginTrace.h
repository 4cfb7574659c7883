#pragma once

/** First base of a processor: the home of its optional stage traces. */
template <typename Owner>
class PluginTrace
{
public:
    virtual ~PluginTrace() = default;
};
