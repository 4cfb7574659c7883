#pragma once

/**
    Gives this test process the run mode of a self-test run ("--test"), which a standalone
    records from its command line: the engine then writes its analysis timeline from every
    positioned block. The mode is read once per process, so this works only before anything
    asked for it; false when it came too late (run the case alone, as CTest does).
*/
bool enterSelfTestRunMode();
