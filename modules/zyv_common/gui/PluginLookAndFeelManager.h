#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class PluginParams;
class PluginLookAndFeel;

namespace juce
{
class OpenGLContext;
}

/**
    The themed look-and-feel manager: one per plug-in engine, or one for the
    whole standalone application, which publishes it before it creates a processor.

    Colour variants: 0 source, 1 normal, 2 target, 3 output; any other index
    means normal. Colour parameters may change on any thread: the inputs are
    stored atomically and the effective colours and palettes are recomputed on
    the message thread only (at once when the change is made there, otherwise
    at the next poll), so painting never sees a palette being rewritten. The
    effective colours are published as atomic ARGB values that any thread,
    the OpenGL renderer among them, may read.

    It also keeps the font caches and the four texture slots.
*/
class PluginLookAndFeelManager
{
public:
    static constexpr int numVariants = 4;
    static constexpr int numTextures = 4;

    /** Texture slots. */
    enum TextureSlotIndex : int { backgroundTexture = 0, panelTexture = 1, meterTexture = 2, sliderTexture = 3 };

    /** Shapes for drawTexture. */
    enum TextureShape : int { rectangleShape = 0, roundedShape = 1, ellipseShape = 2 };

    PluginLookAndFeelManager();
    ~PluginLookAndFeelManager();

    /** Makes a manager the one that engines of the standalone application use (nullptr withdraws it). */
    static void publishApplicationManager (PluginLookAndFeelManager* manager) noexcept;
    /** The published application manager, or nullptr. */
    static PluginLookAndFeelManager* getApplicationManager() noexcept;

    /** Maps a variant index to 0..3: 0, 2 and 3 stay, anything else is 1 (normal). */
    static int mapVariant (int variant) noexcept { return variant == 0 || variant == 2 || variant == 3 ? variant : 1; }

    //==============================================================================
    // Look-and-feels (message thread).
    /** The variant's look-and-feel, created on first use. Never null; out-of-range variants get the normal one. */
    PluginLookAndFeel* getLookAndFeel (int variant);
    /** Creates the variant's look-and-feel when missing and recomputes its palette. */
    void createLookAndFeel (int variant);
    /** Gives a component a look-and-feel and records variant and counter in its properties; null is ignored. */
    static void applyLookAndFeel (juce::Component* component, juce::LookAndFeel* lookAndFeel, int variant, int counter);
    /** applyLookAndFeel with the look-and-feel of the variant and its current change counter. */
    void applyLookAndFeel (juce::Component* component, int variant);
    /** Re-applies the look-and-feel named by the component's "lookAndFeelKey" (default 1), resending it only when its change counter moved; null is ignored. */
    void refreshComponent (juce::Component* component);
    /** Recolours the existing text of every text editor in the subtree. */
    static void refreshChildren (juce::Component* component);
    /** Sets a popup menu's look-and-feel; null is ignored. */
    static void setMenuLookAndFeel (juce::PopupMenu* menu, juce::LookAndFeel* lookAndFeel);
    /** The component's "lookAndFeelKey", or the default (also for null). */
    static int getLookAndFeelKey (const juce::Component* component, int defaultValue);

    //==============================================================================
    // Colours.
    /** The effective colour of the variant (any thread). */
    juce::Colour getColour (int variant) const noexcept;
    /** The theme colour of the variant as the parameters set it (any thread). */
    juce::Colour getThemeColour (int variant) const noexcept;
    /** The normal effective colour when its brightness is below 0.5, else that colour brightened by 1. */
    juce::Colour getBackgroundColour() const noexcept;
    /** Reads the twelve colour parameters and "preferDark" and recomputes the colours. */
    void loadColoursFromParameters (const PluginParams& params);
    /** The same with the dark-mode flag given by the caller. */
    void setColoursFromParameters (const PluginParams& params, bool preferDark);
    /** Stores four theme colours and recomputes the colours for the flag. */
    void setThemeColours (const std::array<juce::Colour, numVariants>& colours, bool preferDark);
    /** Derives the effective colours from the theme colours for the flag. */
    void setDarkMode (bool preferDark);
    /** For the colour parameters only: loadColoursFromParameters. */
    void floatParameterChanged (const PluginParams& params, int index);
    /** For "preferDark" only: setDarkMode. */
    void boolParameterChanged (const PluginParams& params, int index, bool value);
    /** Makes the effective colours the theme colours and writes them into the colour parameters (message thread).
        Other pieces call this keepEffectiveColours. */
    void retainEffectiveColours (PluginParams& params);
    /** Runs a colour change that another thread made, now (message thread). */
    void applyPendingColours();
    /** While held (by an editor on screen), colour changes made on other threads are applied every 40 ms;
        holding applies the pending ones at once. Counted; message thread. */
    void holdColourPoll();
    void releaseColourPoll();
    /** Whether the colour poll ticks, for inspection. */
    bool isColourPollRunning() const;

    /** While one lives on the message thread, colour changes made there wait for the next turn of the
        message loop (the poll, or a layout's applyPendingColours) instead of repainting the palettes
        inside the caller: a host's program call returns without the editor's work. */
    class DeferScope
    {
    public:
        DeferScope() noexcept;
        ~DeferScope();
        DeferScope (const DeferScope&) = delete;
        DeferScope& operator= (const DeferScope&) = delete;
    };

    /** The effective colours a theme derives to (pure; used by the manager and by tests). */
    static std::array<juce::Colour, numVariants> deriveColours (const std::array<juce::Colour, numVariants>& theme, bool preferDark);
    /** A colour parameter's channel: truncated, low 8 bits. */
    static std::uint8_t colourChannel (float value) noexcept;

    //==============================================================================
    // Alert windows and panels (message thread).
    /** A themed alert window; with an empty second text its one button answers Return and Escape with 0. */
    std::unique_ptr<juce::AlertWindow> createAlertWindow (int variant, juce::MessageBoxIconType icon, const juce::String& title,
                                                          const juce::String& message, const juce::String& firstButton,
                                                          const juce::String& secondButton, juce::Component* associated);
    /** A one-button message box, run modally. */
    void showMessageBox (int variant, juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                         const juce::String& buttonText, juce::Component* associated);
    /** A one-button message box that returns at once and deletes itself when dismissed. */
    void showMessageBoxAsync (int variant, juce::MessageBoxIconType icon, const juce::String& title,
                              const juce::String& message, const juce::String& buttonText, juce::Component* associated);
    /** A two-button box, run modally: true when the first button was pressed. */
    bool showOkCancelBox (int variant, juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                          const juce::String& firstButton, const juce::String& secondButton, juce::Component* associated);
    /** The window background with the source colour's header band and left bar. */
    void drawPanelBackground (juce::Graphics& g, juce::Rectangle<int> area) const;

    //==============================================================================
    // Fonts (message thread).
    /** The main font for a height (built at height - 2), cached per hundredth of a pixel. */
    juce::Font getFont (float height);
    /** The fancy (UI) font for a height (built at height - 2). */
    juce::Font getFancyFont (float height);
    /** The symbol font for a height (built at height + 2). */
    juce::Font getSymbolicFont (float height);
    /** The process-wide window-title font at the height. */
    static juce::Font getTitleFont (float height);
    /** The cache key of a height: hundredths of a pixel, truncated. */
    static int getFontCacheKey (float height) noexcept;
    /** Number of cached fonts (main, fancy, symbolic). */
    std::size_t getNumCachedFonts() const noexcept;

    /** Fonts built from the embedded faces without a cache. */
    static juce::Font makeMainFont (float height);
    static juce::Font makeFancyFont (float height);
    static juce::Font makeSymbolicFont (float height);

    //==============================================================================
    // Textures. The OpenGL render thread prepares and releases, the message thread draws.
    /** Brings the slot's software image and the current OpenGL context's image up to date; true when either was
        rendered. An empty path or a file that does not load uses the embedded image. Other pieces call this loadTexture. */
    bool prepareTexture (int slot, const juce::String& path, int width, int height, const void* defaultData, std::size_t defaultSize);
    /** prepareTexture with the slot's embedded default image. */
    bool prepareTexture (int slot, const juce::String& path, int width, int height);
    /** With a context current: drops its images; without: forces every slot to re-render. */
    void releaseTextures();
    /** The slot's software image, or the current context's up-to-date image (null when none). */
    juce::Image getTextureImage (int slot, bool forCurrentContext) const;
    /** True when an OpenGL context is current and all four slots hold an up-to-date image for it.
        Other pieces call this hasTexturesForCurrentContext. */
    bool areTexturesReady() const;
    /** The slot's version (raised on every re-render or invalidation). */
    std::uint64_t getTextureVersion (int slot) const;
    /** Overlays the slot's image on a shape; nothing while the normal colour is light. */
    void drawTexture (juce::Graphics& g, juce::Rectangle<float> area, bool flipped, int slot, int shape, float opacity,
                      bool cover) const;

private:
    struct ContextImage
    {
        juce::Image image;
        std::uint64_t version = 0;
    };

    struct TextureSlot
    {
        juce::Image image;
        std::map<const juce::OpenGLContext*, ContextImage> contextImages;
        juce::String path { "<force>" };
        std::uint64_t version = 0;
    };

    // The colour poll is a timer of its own: an engine may be destroyed off the message thread while
    // the framework is about to call the timer there, so the timer outlives the manager until the
    // message thread deletes it, and it reaches the manager only under its lock.
    struct ColourPoll;
    std::shared_ptr<ColourPoll> colourPoll;
    int colourPollHolders = 0;
    bool isMessageThread() const;
    void storeInputs (const std::array<juce::Colour, numVariants>* theme, const bool* preferDark);
    static void renderTextureSource (juce::Image& target, const juce::String& path, const void* data, std::size_t size);

    // Published effective and theme colours (any thread).
    std::array<std::atomic<std::uint32_t>, numVariants> colours {};
    std::array<std::atomic<std::uint32_t>, numVariants> themeColours {};
    // Inputs written by any thread; applied on the message thread.
    std::array<std::atomic<std::uint32_t>, numVariants> pendingTheme {};
    std::atomic<bool> pendingDark { false };
    std::atomic<bool> coloursPending { false };

    std::array<std::unique_ptr<PluginLookAndFeel>, numVariants> lookAndFeels;

    mutable std::mutex textureLock;
    std::array<TextureSlot, numTextures> textures;

    std::map<int, std::unique_ptr<juce::Font>> fonts, fancyFonts, symbolicFonts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginLookAndFeelManager)
};
