#pragma once

/** True when the process command line holds the switch ("a|b" lists alternatives); allocates, so not per block. */
bool hasCommandLineOption (const char* option);

/** "--test" on the command line, asked once per process. */
inline bool isTestMode()
{
    static const bool testMode = hasCommandLineOption ("--test");
    return testMode;
}
