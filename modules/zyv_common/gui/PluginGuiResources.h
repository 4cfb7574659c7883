#pragma once

#include <cstddef>

/** Bytes of one embedded file: an image or a font. */
struct PluginEmbeddedData
{
    const char* data = nullptr;
    int size = 0;

    bool isEmpty() const noexcept { return data == nullptr || size <= 0; }
};

/**
    The images and fonts the common GUI draws with. They are the product's files, so the
    product hands them in (as it hands the parameter table its catalogue) before it builds
    any window; until then every entry is empty, and fonts fall back to the framework's
    default face and textures stay blank.
*/
struct PluginGuiResources
{
    /** Built-in textures by slot: background, panel, meter, slider. */
    PluginEmbeddedData textures[4];
    /** The main font, the fancy (UI) font and the symbolic icon font. */
    PluginEmbeddedData mainFont, fancyFont, symbolicFont;
    /** The window-title font. */
    PluginEmbeddedData titleFont;

    /** Makes these the process's resources; the pointer must stay valid for the process (null withdraws them). */
    static void handIn (const PluginGuiResources* resources) noexcept;
    /** The resources handed in, or an empty set. */
    static const PluginGuiResources& get() noexcept;
};
