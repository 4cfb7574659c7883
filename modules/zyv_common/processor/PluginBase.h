#pragma once

/** Empty marker base of the common module's central objects. */
class PluginBase
{
};
