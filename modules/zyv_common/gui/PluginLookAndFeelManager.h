#pragma once

/**
    The themed look-and-feel manager: one per plug-in engine, or one for the
    whole standalone application, which publishes it before it creates a processor.
*/
class PluginLookAndFeelManager
{
public:
    PluginLookAndFeelManager() = default;
    virtual ~PluginLookAndFeelManager() = default;

    /** Makes a manager the one that engines of the standalone application use (nullptr withdraws it). */
    static void publishApplicationManager (PluginLookAndFeelManager* manager) noexcept;
    /** The published application manager, or nullptr. */
    static PluginLookAndFeelManager* getApplicationManager() noexcept;

private:
    PluginLookAndFeelManager (const PluginLookAndFeelManager&) = delete;
    PluginLookAndFeelManager& operator= (const PluginLookAndFeelManager&) = delete;
};
