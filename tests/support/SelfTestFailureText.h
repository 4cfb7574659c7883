#pragma once

#include "zyv_common/tests/PluginTestContext.h"

#include <stdexcept>
#include <string>

// The failure text a self-test check left, empty when the body passed.
template <typename Body>
std::string failureTextOf (Body&& body)
{
    getThreadTestContext().failureText.clear();

    try
    {
        body();
    }
    catch (const std::runtime_error&)
    {
        return getThreadTestContext().failureText;
    }

    return {};
}
