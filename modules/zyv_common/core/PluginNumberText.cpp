#include "zyv_common/core/PluginNumberText.h"

bool isDecimalNumber (const juce::String& text)
{
    auto p = text.getCharPointer();
    const auto digits = [&p]
    {
        int n = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            ++n;
        return n;
    };

    if (*p == '+' || *p == '-')
        ++p;

    int mantissa = digits();

    if (*p == '.')
    {
        ++p;
        mantissa += digits();
    }

    if (mantissa == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;

        if (*p == '+' || *p == '-')
            ++p;

        if (digits() == 0)
            return false;
    }

    return p.isEmpty();
}
