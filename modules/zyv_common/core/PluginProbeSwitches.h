#pragma once

/**
    Switches for finding which behaviour of the plug-in a host's fault follows: each leaves out one
    behaviour, named in the environment variable ZYV_PROBE_OFF (a comma-separated list):
      outputs       output parameters (meters, the gain write) never reach the host
      values        restarts carry no parameter values (kParamValuesChanged)
      renderstart   an offline render never starts afresh
      workers       structural work runs on the thread that asks for it, never on the worker
      phase         a restart on the host's thread begins at once, wherever the period is
    Compiled in only by the CMake option ZYV_PROBE_SWITCHES (for the files that ask); any other
    build reads nothing and leaves nothing out.
*/
#if ZYV_PROBE_SWITCHES
 #include <cstdlib>
 #include <string>

inline bool isProbeOff (const char* name)
{
    static const std::string list = [] {
        const char* text = std::getenv ("ZYV_PROBE_OFF");
        return "," + std::string (text != nullptr ? text : "") + ",";
    }();
    return list.find ("," + std::string (name) + ",") != std::string::npos;
}
#else
constexpr bool isProbeOff (const char*) noexcept { return false; }
#endif
