#pragma once

#include <array>
#include <atomic>

class PluginParams;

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

    /** Reads the twelve theme colour parameters and "preferDark" and recomputes the colours. */
    void loadColoursFromParameters (const PluginParams& params) noexcept;
    /** Reloads the theme colours when a theme colour parameter changed. */
    void floatParameterChanged (const PluginParams& params, int index) noexcept;
    /** Recomputes the colours when "preferDark" changed. */
    void boolParameterChanged (int index, bool value) noexcept;

    /** A theme colour component ("sourceR" .. "outputB" in table order), 0..1. */
    float getColourComponent (int component) const noexcept;
    /** Whether the dark variant is in use. */
    bool isDark() const noexcept { return dark.load(); }

private:
    static constexpr int numColourComponents = 12;

    std::array<std::atomic<float>, numColourComponents> colourComponents {};
    std::atomic<bool> dark { false };

    PluginLookAndFeelManager (const PluginLookAndFeelManager&) = delete;
    PluginLookAndFeelManager& operator= (const PluginLookAndFeelManager&) = delete;
};
