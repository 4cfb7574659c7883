#pragma once

#include <juce_data_structures/juce_data_structures.h>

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

    /** Writes "editorWidth" and "editorHeight" into a state tree, without undo. */
    void writeEditorSize (juce::ValueTree& tree, juce::ValueTree::Listener* listenerToExclude) const
    {
        tree.setPropertyExcludingListener (listenerToExclude, "editorWidth", static_cast<int> (editorWidth), nullptr);
        tree.setPropertyExcludingListener (listenerToExclude, "editorHeight", static_cast<int> (editorHeight), nullptr);
    }

    /** Largest editor side a saved state may ask for, in pixels. */
    static constexpr int maxEditorSide = 32768;

    /** Reads the editor size from a state tree; a missing, zero or unusable value keeps the stored one. */
    void readEditorSize (const juce::ValueTree& tree) noexcept
    {
        // A damaged state must not ask the editor for a negative or gigantic surface.
        const auto usable = [] (int side) { return side > 0 && side <= maxEditorSide; };

        if (const int width = tree.getProperty ("editorWidth"); usable (width))
            editorWidth = width;
        if (const int height = tree.getProperty ("editorHeight"); usable (height))
            editorHeight = height;
    }

private:
    std::int32_t editorWidth;
    std::int32_t editorHeight;
};
