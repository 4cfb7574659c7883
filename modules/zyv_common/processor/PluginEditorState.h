#pragma once

#include <cstdint>

/** The editor size kept with the plug-in state. */
class PluginEditorState
{
public:
    /** Starts with the given size. */
    PluginEditorState (std::int32_t width, std::int32_t height) noexcept : editorWidth (width), editorHeight (height) {}
    virtual ~PluginEditorState() = default;

    /** The stored editor width. */
    std::int32_t getEditorWidth() const noexcept { return editorWidth; }
    /** The stored editor height. */
    std::int32_t getEditorHeight() const noexcept { return editorHeight; }
    /** Stores a new editor size. */
    void setEditorSize (std::int32_t width, std::int32_t height) noexcept
    {
        editorWidth = width;
        editorHeight = height;
    }

private:
    std::int32_t editorWidth;
    std::int32_t editorHeight;
};
