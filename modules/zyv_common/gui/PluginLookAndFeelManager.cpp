/*
 * Keeps the colours, look-and-feels, fonts and texture images that the interface is drawn with. A
 * colour change travels from storeInputs() through the pending atomics to applyPendingColours(),
 * which derives the effective colours, publishes them and rewrites the palettes of the
 * look-and-feels made so far. That second half belongs on the message thread and runs at once, on
 * a tick of ColourPoll, or when something there calls it. The font caches have no lock, while the
 * texture slots sit behind textureLock because two threads use them. A slot's version ties its
 * software image to the copies kept per OpenGL context, so a copy with an older number counts as
 * missing until prepareTexture() redraws it.
 */
#include "zyv_common/gui/PluginLookAndFeelManager.h"

#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginGuiResources.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/params/PluginParams.h"

#include <juce_opengl/juce_opengl.h>

#include <cmath>

namespace
{
// A borrowed pointer: nothing here deletes the manager, and the destructor does not clear it, so
// whoever published it has to publish nullptr before destroying it.
std::atomic<PluginLookAndFeelManager*> applicationManager { nullptr };

// The dark palette's saturation and lightness per variant; the hue is the source colour's.
constexpr float darkSaturation[] = { 0.6872037649f, 0.0174827594f, 0.2129032314f, 0.1081081107f };
// Entry 1 has to stay below 0.5. deriveColours() leaves a theme alone once its normal colour is
// that dark, which is what lets retainEffectiveColours() store derived colours as the theme
// without their being derived a second time.
constexpr float darkLightness[] = { 0.54f, 0.105f, 0.64f, 0.68f };

juce::Colour loadColour (const std::atomic<std::uint32_t>& value) noexcept
{
    return juce::Colour (value.load (std::memory_order_acquire));
}

// An index outside 0..2 falls to entry 3, so the array is never read out of bounds;
// prepareTexture() still refuses a bad slot afterwards.
PluginEmbeddedData getDefaultTexture (int slot) noexcept
{
    return PluginGuiResources::get().textures[slot >= 0 && slot < 3 ? slot : 3];
}

juce::Font makeEmbeddedFont (const PluginEmbeddedData& face, float height)
{
    // Without a face handed in, the framework's default face.
    if (face.isEmpty())
        return juce::Font (height);

    // A new typeface each time: the caches keep the fonts, so this runs once per height.
    auto typeface = juce::Typeface::createSystemTypefaceFor (face.data, static_cast<std::size_t> (face.size));
    return juce::Font (typeface).withHeight (height);
}

// Looks the font up by its rounded key and builds it on a miss, when operator[] has just added a
// null entry. Heights that share a key share the font of whichever was asked for first: 12.001 and
// 12.009 both give key 1200. The font is returned by value, so callers hold no reference into the
// cache.
juce::Font cachedFont (std::map<int, std::unique_ptr<juce::Font>>& cache, float height, juce::Font (*make) (float))
{
    auto& entry = cache[PluginLookAndFeelManager::getFontCacheKey (height)];
    if (entry == nullptr)
        entry = std::make_unique<juce::Font> (make (height));
    return *entry;
}
} // namespace

//==============================================================================
struct PluginLookAndFeelManager::ColourPoll : juce::Timer
{
    explicit ColourPoll (PluginLookAndFeelManager& m) : manager (&m) {}

    void timerCallback() override
    {
        // Held for the whole callback, palette updates included, so detach() on another thread
        // cannot return while the manager is in use. The mutex is not recursive: nothing reached
        // from here may destroy the manager on this same thread.
        const std::lock_guard<std::mutex> hold (lock);
        if (manager == nullptr)
            return;

        manager->applyPendingColours();

        // A deferred change ticks once soon; then the poll's own pace, or none without a holder.
        if (manager->colourPollHolders == 0)
            stopTimer();
        else if (getTimerInterval() != pollInterval)
            startTimer (pollInterval);
    }

    static constexpr int pollInterval = 40;

    // Waits for a callback in flight; after it the poll never touches the manager.
    void detach()
    {
        // Stopping the timer does not recall a callback that has already begun, so the lock is
        // taken next and the pointer cleared under it. A late callback then finds null and
        // returns.
        stopTimer();
        const std::lock_guard<std::mutex> hold (lock);
        manager = nullptr;
    }

    std::mutex lock;
    PluginLookAndFeelManager* manager;
};

PluginLookAndFeelManager::PluginLookAndFeelManager()
{
    // A juce::Timer needs the message loop. Without a message manager at this point the poll stays
    // null for good, and every later use of it checks for that; changes made elsewhere then wait
    // for an explicit applyPendingColours().
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        colourPoll = std::make_shared<ColourPoll> (*this);
}

void PluginLookAndFeelManager::holdColourPoll()
{
    // With no holder, nothing ticks for changes left by other threads, so they may have been
    // waiting since the last release. Applying them first gives the new holder current colours
    // without waiting for a tick.
    applyPendingColours();
    if (colourPoll != nullptr && colourPollHolders++ == 0)
        colourPoll->startTimer (ColourPoll::pollInterval);
}

bool PluginLookAndFeelManager::isColourPollRunning() const
{
    return colourPoll != nullptr && colourPoll->isTimerRunning();
}

void PluginLookAndFeelManager::releaseColourPoll()
{
    // A release without a matching hold is ignored, so the count cannot go negative. If a change
    // is still pending when the last holder leaves, the timer is left running: its next tick
    // applies the change, sees no holders and stops itself.
    if (colourPoll != nullptr && colourPollHolders > 0 && --colourPollHolders == 0 && ! coloursPending.load())
        colourPoll->stopTimer();
}

namespace
{
// One count per thread, so a scope opened on another thread does not defer changes made on the
// message thread. It is a count and not a flag so that scopes can nest: only the end of the
// outermost one brings it back to 0.
thread_local int colourDeferDepth = 0;
}

PluginLookAndFeelManager::DeferScope::DeferScope() noexcept { ++colourDeferDepth; }
PluginLookAndFeelManager::DeferScope::~DeferScope() { --colourDeferDepth; }

PluginLookAndFeelManager::~PluginLookAndFeelManager()
{
    // The poll is cut off before anything else is torn down, because its callback walks the
    // look-and-feels deleted below.
    if (colourPoll != nullptr)
    {
        colourPoll->detach();

        // The framework may still be returning from the callback on the message thread.
        if (! isMessageThread() && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            juce::MessageManager::callAsync ([poll = std::move (colourPoll)] {});

        // Off the message thread the pointer has normally been moved into the async call, and this
        // reset does nothing; the poll is then deleted when the message thread drops that call. On
        // the message thread this is where the poll is deleted.
        colourPoll.reset();
    }

    // The framework's default look is message-thread state, set only there. Asked from another thread it
    // would make the framework's desktop unguarded; a look deleted while default leaves the framework's
    // weak reference to it empty, and the framework falls back to its own.
    if (auto* defaultLookAndFeel = isMessageThread() ? &juce::LookAndFeel::getDefaultLookAndFeel() : nullptr)
        for (auto& lookAndFeel : lookAndFeels)
            if (lookAndFeel != nullptr && lookAndFeel.get() == defaultLookAndFeel)
                juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    // Each look-and-feel was constructed from this manager, so they go before the fonts and
    // textures are emptied.
    for (auto& lookAndFeel : lookAndFeels)
        lookAndFeel.reset();

    symbolicFonts.clear();
    fancyFonts.clear();
    fonts.clear();

    const std::lock_guard<std::mutex> lock (textureLock);
    for (auto slot = textures.rbegin(); slot != textures.rend(); ++slot)
    {
        slot->path = {};
        slot->contextImages.clear();
        slot->image = {};
    }
}

void PluginLookAndFeelManager::publishApplicationManager (PluginLookAndFeelManager* manager) noexcept
{
    applicationManager.store (manager);
}

PluginLookAndFeelManager* PluginLookAndFeelManager::getApplicationManager() noexcept
{
    return applicationManager.load();
}

//==============================================================================
PluginLookAndFeel* PluginLookAndFeelManager::getLookAndFeel (int variant)
{
    auto& slot = lookAndFeels[static_cast<std::size_t> (mapVariant (variant))];
    if (slot == nullptr)
    {
        // The palette is filled before the pointer reaches the slot. A look created late therefore
        // starts from the colours published by then, which is why applyPendingColours() can skip
        // empty slots.
        auto lookAndFeel = std::make_unique<PluginLookAndFeel> (*this, mapVariant (variant));
        lookAndFeel->updatePalette();
        slot = std::move (lookAndFeel);
    }
    return slot.get();
}

void PluginLookAndFeelManager::createLookAndFeel (int variant)
{
    auto& slot = lookAndFeels[static_cast<std::size_t> (mapVariant (variant))];
    if (slot == nullptr)
        getLookAndFeel (variant);
    // The slot is a reference into the array that getLookAndFeel() fills for the same mapped
    // index, so it cannot be null here.
    slot->updatePalette();
}

void PluginLookAndFeelManager::applyLookAndFeel (juce::Component* component, juce::LookAndFeel* lookAndFeel, int variant, int counter)
{
    if (component == nullptr)
        return;

    auto& properties = component->getProperties();
    // Component::getLookAndFeel() also searches the parents, so a component that merely inherits
    // this look takes this branch. It is then told of a colour change only if its recorded counter
    // differs; a component without a record counts as 0.
    if (&component->getLookAndFeel() == lookAndFeel)
    {
        if (static_cast<int> (properties.getWithDefault (PluginComponentStyle::lookAndFeelChangeCounter, 0)) != counter)
        {
            properties.set (PluginComponentStyle::lookAndFeelChangeCounter, counter);
            component->colourChanged();
        }
    }
    else
    {
        // The properties are written before setLookAndFeel(), which notifies the component
        // synchronously: code reacting to the change already reads the new variant and counter.
        properties.set (PluginComponentStyle::lookAndFeelKey, variant);
        properties.set (PluginComponentStyle::lookAndFeelChangeCounter, counter);
        component->setLookAndFeel (lookAndFeel);
    }

    if (dynamic_cast<juce::AlertWindow*> (component) != nullptr)
        refreshChildren (component);
}

void PluginLookAndFeelManager::applyLookAndFeel (juce::Component* component, int variant)
{
    auto* lookAndFeel = getLookAndFeel (variant);
    applyLookAndFeel (component, lookAndFeel, mapVariant (variant), lookAndFeel->getChangeCounter());
}

void PluginLookAndFeelManager::refreshComponent (juce::Component* component)
{
    if (component == nullptr)
        return;

    // The key is stored back below as it was found. An out-of-range key such as 7 stays 7 in the
    // properties, while getLookAndFeel() maps it to the normal variant.
    const auto key = getLookAndFeelKey (component, 1);
    auto* lookAndFeel = getLookAndFeel (key);
    auto& properties = component->getProperties();
    const auto counter = lookAndFeel->getChangeCounter();
    // Compared before the counter is overwritten below; afterwards the two would always match and
    // the change would never be resent. A component with no counter yet counts as changed.
    const auto unchanged = properties.contains (PluginComponentStyle::lookAndFeelChangeCounter)
                           && static_cast<int> (properties[PluginComponentStyle::lookAndFeelChangeCounter]) == counter;
    properties.set (PluginComponentStyle::lookAndFeelKey, key);
    properties.set (PluginComponentStyle::lookAndFeelChangeCounter, counter);

    // A resend repaints and notifies the whole subtree: only when the palette moved on since the last one.
    if (&component->getLookAndFeel() != lookAndFeel)
        component->setLookAndFeel (lookAndFeel);
    else if (! unchanged)
        component->sendLookAndFeelChange();

    if (dynamic_cast<juce::AlertWindow*> (component) != nullptr)
        refreshChildren (component);
}

void PluginLookAndFeelManager::refreshChildren (juce::Component* component)
{
    if (component == nullptr)
        return;

    // A text editor stores a colour with each run of text, so a new look alone leaves typed text
    // in the old colour. The false leaves the colour for text typed later as it is.
    if (auto* editor = dynamic_cast<juce::TextEditor*> (component))
        editor->applyColourToAllText (editor->findColour (juce::TextEditor::textColourId), false);

    for (auto* child : component->getChildren())
        refreshChildren (child);
}

void PluginLookAndFeelManager::setMenuLookAndFeel (juce::PopupMenu* menu, juce::LookAndFeel* lookAndFeel)
{
    if (menu != nullptr)
        menu->setLookAndFeel (lookAndFeel);
}

int PluginLookAndFeelManager::getLookAndFeelKey (const juce::Component* component, int defaultValue)
{
    if (component == nullptr)
        return defaultValue;
    return static_cast<int> (component->getProperties().getWithDefault (PluginComponentStyle::lookAndFeelKey, defaultValue));
}

//==============================================================================
juce::Colour PluginLookAndFeelManager::getColour (int variant) const noexcept
{
    return loadColour (colours[static_cast<std::size_t> (mapVariant (variant))]);
}

juce::Colour PluginLookAndFeelManager::getThemeColour (int variant) const noexcept
{
    return loadColour (themeColours[static_cast<std::size_t> (mapVariant (variant))]);
}

juce::Colour PluginLookAndFeelManager::getBackgroundColour() const noexcept
{
    // The test uses HSB brightness, the largest channel, unlike deriveColours(), which tests HSL
    // lightness. Brightening by 1 halves each channel's distance to white: 200 becomes 227.
    const auto normal = getColour (1);
    return normal.getBrightness() < 0.5f ? normal : normal.brighter (1.0f);
}

std::uint8_t PluginLookAndFeelManager::colourChannel (float value) noexcept
{
    // Converting NaN, infinity or an out-of-range float to an integer type is undefined behaviour,
    // so those cases are dealt with before the cast. Finite values wrap modulo 256: 255.9 gives
    // 255, 300 gives 44 and -1 gives 255.
    if (! std::isfinite (value))
        return 0;
    auto wrapped = std::fmod (std::trunc (static_cast<double> (value)), 256.0);
    if (wrapped < 0.0)
        wrapped += 256.0;
    return static_cast<std::uint8_t> (wrapped);
}

std::array<juce::Colour, PluginLookAndFeelManager::numVariants>
    PluginLookAndFeelManager::deriveColours (const std::array<juce::Colour, numVariants>& theme, bool preferDark)
{
    // The theme passes through unchanged when dark mode is off or its normal colour is already
    // dark. Otherwise all four variants take the hue of variant 0 with the table's saturation and
    // lightness, and only the alpha of each theme colour survives.
    if (! preferDark || theme[1].getLightness() < 0.5f)
        return theme;

    std::array<juce::Colour, numVariants> derived;
    const auto hue = theme[0].getHue();
    for (std::size_t v = 0; v < derived.size(); ++v)
        derived[v] = juce::Colour::fromHSL (hue, darkSaturation[v], darkLightness[v], theme[v].getFloatAlpha());
    return derived;
}

// A null argument leaves that input at its last stored value, so setDarkMode() derives again from
// the theme set before it. The flag is raised last, with release order, so a thread that sees it
// set also sees the values written ahead of it.
void PluginLookAndFeelManager::storeInputs (const std::array<juce::Colour, numVariants>* theme, const bool* preferDark)
{
    if (theme != nullptr)
        for (std::size_t v = 0; v < theme->size(); ++v)
            pendingTheme[v].store ((*theme)[v].getARGB(), std::memory_order_relaxed);

    if (preferDark != nullptr)
        pendingDark.store (*preferDark, std::memory_order_relaxed);

    coloursPending.store (true, std::memory_order_release);

    // Other threads only leave the inputs; the message thread recomputes, at once or, inside a
    // deferring call, on the next turn of its loop.
    if (! isMessageThread())
        return;

    // Without a poll there is nothing to finish the work later, so a deferred change is applied at
    // once in that case.
    if (colourDeferDepth == 0 || colourPoll == nullptr)
        applyPendingColours();
    else if (! colourPoll->isTimerRunning() || colourPoll->getTimerInterval() != 1)
        colourPoll->startTimer (1);
}

void PluginLookAndFeelManager::applyPendingColours()
{
    // The flag is cleared before the inputs are read. A writer that stores new values during the
    // read raises it again afterwards, so a mixed set of old and new colours lasts only until the
    // next call. Clearing it after the read could lose that change.
    if (! coloursPending.exchange (false, std::memory_order_acq_rel))
        return;

    std::array<juce::Colour, numVariants> theme;
    for (std::size_t v = 0; v < theme.size(); ++v)
        theme[v] = juce::Colour (pendingTheme[v].load (std::memory_order_relaxed));

    const auto derived = deriveColours (theme, pendingDark.load (std::memory_order_relaxed));
    bool moved = false;
    for (std::size_t v = 0; v < theme.size(); ++v)
    {
        // The comparison has to come before the store two lines down, which overwrites the old
        // value. Switching dark mode on for a theme that is already dark, for example, moves
        // nothing and leaves the palettes alone.
        moved = moved || colours[v].load (std::memory_order_relaxed) != derived[v].getARGB();
        themeColours[v].store (theme[v].getARGB(), std::memory_order_release);
        colours[v].store (derived[v].getARGB(), std::memory_order_release);
    }

    // The palettes follow the derived colours alone; an unchanged palette would have the next layout
    // resend the look-and-feel through the whole editor (every combo box's and slider's text anew).
    if (! moved)
        return;

    for (auto& lookAndFeel : lookAndFeels)
        if (lookAndFeel != nullptr)
            lookAndFeel->updatePalette();
}

bool PluginLookAndFeelManager::isMessageThread() const
{
    // With no message manager this answers false for every thread, so storeInputs() then only
    // leaves its values pending.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager != nullptr && messageManager->isThisTheMessageThread();
}

void PluginLookAndFeelManager::loadColoursFromParameters (const PluginParams& params)
{
    setColoursFromParameters (params, params.getDarkMode());
}

void PluginLookAndFeelManager::setColoursFromParameters (const PluginParams& params, bool preferDark)
{
    // A negative index is taken to mean that the catalogue has no colour parameters; the colours
    // then stay as they are, and the dark-mode flag is not stored either.
    const int firstColourParam = params.getCatalogue().getFirstColourFloat();
    if (firstColourParam < 0)
        return;

    std::array<juce::Colour, numVariants> theme;
    for (int v = 0; v < numVariants; ++v)
    {
        // Three consecutive floats per variant, in the order red, green, blue: variant 2 reads
        // offsets 6, 7 and 8. retainEffectiveColours() writes with the same layout, so the two
        // must change together. The colours built here are opaque.
        const int first = firstColourParam + 3 * v;
        theme[static_cast<std::size_t> (v)] = juce::Colour (colourChannel (params.getFloat (first)),
                                                            colourChannel (params.getFloat (first + 1)),
                                                            colourChannel (params.getFloat (first + 2)));
    }
    storeInputs (&theme, &preferDark);
}

void PluginLookAndFeelManager::setThemeColours (const std::array<juce::Colour, numVariants>& theme, bool preferDark)
{
    storeInputs (&theme, &preferDark);
}

void PluginLookAndFeelManager::setDarkMode (bool preferDark)
{
    storeInputs (nullptr, &preferDark);
}

void PluginLookAndFeelManager::floatParameterChanged (const PluginParams& params, int index)
{
    const auto& catalogue = params.getCatalogue();
    const int firstColourParam = catalogue.getFirstColourFloat();

    // One changed channel reloads the whole set, since the derived colours depend on variants 0
    // and 1 together.
    if (firstColourParam >= 0 && index >= firstColourParam && index < firstColourParam + catalogue.getNumColourFloats())
        loadColoursFromParameters (params);
}

void PluginLookAndFeelManager::boolParameterChanged (const PluginParams& params, int index, bool value)
{
    // The check for a negative index keeps it from matching a catalogue that also answers with a
    // negative one.
    if (index >= 0 && index == params.getCatalogue().getDarkModeBool())
        setDarkMode (value);
}

void PluginLookAndFeelManager::retainEffectiveColours (PluginParams& params)
{
    // Pending changes are applied first, or the colours about to be kept would be those from
    // before the latest change.
    applyPendingColours();

    std::array<juce::Colour, numVariants> effective;
    for (std::size_t v = 0; v < effective.size(); ++v)
    {
        effective[v] = loadColour (colours[v]);
        themeColours[v].store (effective[v].getARGB(), std::memory_order_release);
        // The pending theme is replaced as well, so a later setDarkMode() starts from the kept
        // colours and not from the theme they were derived from.
        pendingTheme[v].store (effective[v].getARGB(), std::memory_order_relaxed);
    }

    for (auto& lookAndFeel : lookAndFeels)
        if (lookAndFeel != nullptr)
            lookAndFeel->updatePalette();

    const int firstColourParam = params.getCatalogue().getFirstColourFloat();

    for (int v = 0; firstColourParam >= 0 && v < numVariants; ++v)
    {
        const auto colour = effective[static_cast<std::size_t> (v)];
        const int first = firstColourParam + 3 * v;
        params.setFloat (first, false, nullptr, colour.getRed());
        params.setFloat (first + 1, false, nullptr, colour.getGreen());
        params.setFloat (first + 2, false, nullptr, colour.getBlue());
    }
}

//==============================================================================
std::unique_ptr<juce::AlertWindow> PluginLookAndFeelManager::createAlertWindow (int variant, juce::MessageBoxIconType icon,
                                                                                const juce::String& title,
                                                                                const juce::String& message,
                                                                                const juce::String& firstButton,
                                                                                const juce::String& secondButton,
                                                                                juce::Component* associated)
{
    auto window = std::make_unique<juce::AlertWindow> (title, message, icon, associated);
    applyLookAndFeel (window.get(), variant);

    const juce::KeyPress returnKey (juce::KeyPress::returnKey);
    const juce::KeyPress escapeKey (juce::KeyPress::escapeKey);

    // With two buttons the first answers 1 and the second 0, so showOkCancelBox() can test for
    // non-zero. A lone button answers 0 and takes both keys, so either one closes the window.
    if (secondButton.isNotEmpty())
    {
        window->addButton (firstButton, 1, returnKey);
        window->addButton (secondButton, 0, escapeKey);
    }
    else
    {
        window->addButton (firstButton, 0, returnKey, escapeKey);
    }
    return window;
}

void PluginLookAndFeelManager::showMessageBox (int variant, juce::MessageBoxIconType icon, const juce::String& title,
                                               const juce::String& message, const juce::String& buttonText,
                                               juce::Component* associated)
{
    auto window = createAlertWindow (variant, icon, title, message, buttonText, {}, associated);
   #if JUCE_MODAL_LOOPS_PERMITTED
    window->runModalLoop();
   #endif
}

void PluginLookAndFeelManager::showMessageBoxAsync (int variant, juce::MessageBoxIconType icon, const juce::String& title,
                                                    const juce::String& message, const juce::String& buttonText,
                                                    juce::Component* associated)
{
    auto window = createAlertWindow (variant, icon, title, message, buttonText, {}, associated);
    // The last argument makes the framework delete the window on dismissal, so the unique_ptr has
    // to give up ownership here or the window would be deleted twice.
    window.release()->enterModalState (true, nullptr, true);
}

bool PluginLookAndFeelManager::showOkCancelBox (int variant, juce::MessageBoxIconType icon, const juce::String& title,
                                                const juce::String& message, const juce::String& firstButton,
                                                const juce::String& secondButton, juce::Component* associated)
{
    auto window = createAlertWindow (variant, icon, title, message, firstButton, secondButton, associated);
   #if JUCE_MODAL_LOOPS_PERMITTED
    return window->runModalLoop() != 0;
   #else
    // Without modal loops there is no answer to wait for, so the call reports the same result as
    // the second button.
    return false;
   #endif
}

void PluginLookAndFeelManager::drawPanelBackground (juce::Graphics& g, juce::Rectangle<int> area) const
{
    const auto accent = getColour (0);
    const auto x = static_cast<float> (area.getX());
    const auto y = static_cast<float> (area.getY());
    const auto width = static_cast<float> (area.getWidth());
    // The band is capped at 66 but shrinks with a lower panel: at a height of 40 it is 40, and the
    // line below it still falls on the panel's last row.
    const auto band = static_cast<float> (juce::jmin (area.getHeight(), 66));

    g.setColour (getBackgroundColour());
    g.fillRect (area);

    g.setGradientFill (juce::ColourGradient (accent.withAlpha (0.085f), x, y, accent.withAlpha (0.012f), x, y + band, false));
    g.fillRect (juce::Rectangle<float> (x, y, width, band));

    g.setColour (accent.withAlpha (0.22f));
    // Starts 3 pixels in, where the left bar ends, so that the two translucent fills do not add up
    // to a darker spot where they meet.
    g.fillRect (juce::Rectangle<float> (x + 3.0f, y + band - 1.0f, width - 3.0f, 1.0f));

    g.setColour (accent.withAlpha (0.72f));
    g.fillRect (juce::Rectangle<float> (x, y, 3.0f, static_cast<float> (area.getHeight())));
}

//==============================================================================
int PluginLookAndFeelManager::getFontCacheKey (float height) noexcept
{
    return static_cast<int> (height * 100.0f);
}

std::size_t PluginLookAndFeelManager::getNumCachedFonts() const noexcept
{
    return fonts.size() + fancyFonts.size() + symbolicFonts.size();
}

juce::Font PluginLookAndFeelManager::makeMainFont (float height)
{
    return makeEmbeddedFont (PluginGuiResources::get().mainFont, height - 2.0f);
}

juce::Font PluginLookAndFeelManager::makeFancyFont (float height)
{
    return makeEmbeddedFont (PluginGuiResources::get().fancyFont, height - 2.0f);
}

juce::Font PluginLookAndFeelManager::makeSymbolicFont (float height)
{
    return makeEmbeddedFont (PluginGuiResources::get().symbolicFont, height + 2.0f);
}

juce::Font PluginLookAndFeelManager::getFont (float height)
{
    return cachedFont (fonts, height, &makeMainFont);
}

juce::Font PluginLookAndFeelManager::getFancyFont (float height)
{
    return cachedFont (fancyFonts, height, &makeFancyFont);
}

juce::Font PluginLookAndFeelManager::getSymbolicFont (float height)
{
    return cachedFont (symbolicFonts, height, &makeSymbolicFont);
}

juce::Font PluginLookAndFeelManager::getTitleFont (float height)
{
    // Built once, on the first call in the process, and shared by every manager. The height of 1
    // is only a placeholder, as each call returns a copy at the height asked for.
    static const juce::Font titleFont = makeEmbeddedFont (PluginGuiResources::get().titleFont, 1.0f);
    return titleFont.withHeight (height);
}

//==============================================================================
void PluginLookAndFeelManager::renderTextureSource (juce::Image& target, const juce::String& path, const void* data, std::size_t size)
{
    juce::Graphics g (target);

    if (path.isNotEmpty())
    {
        // The user's file wins, stretched to the slot without keeping its proportions. A missing
        // or undecodable file falls through to the built-in data; if that fails too, the target
        // keeps the cleared pixels it was created with.
        const juce::File file (path);
        if (file.existsAsFile())
        {
            const auto userImage = juce::ImageFileFormat::loadFrom (file);
            if (userImage.isValid())
            {
                g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
                g.drawImage (userImage, target.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
                return;
            }
        }
    }

    if (data != nullptr && size > 0)
    {
        // The built-in image is meant to fill its slot: one of another size is scaled to it, or the
        // shaders would sample an empty part of the texture over the rest of the frame.
        const auto embedded = juce::ImageFileFormat::loadFrom (data, size);
        if (embedded.isValid() && embedded.getBounds() == target.getBounds())
            g.drawImageAt (embedded, 0, 0);
        else if (embedded.isValid())
        {
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImage (embedded, target.getBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
        }
    }
}

bool PluginLookAndFeelManager::prepareTexture (int slotIndex, const juce::String& path, int width, int height)
{
    const auto image = getDefaultTexture (slotIndex);
    return prepareTexture (slotIndex, path, width, height, image.data, static_cast<std::size_t> (image.size));
}

bool PluginLookAndFeelManager::prepareTexture (int slotIndex, const juce::String& path, int width, int height,
                                               const void* defaultData, std::size_t defaultSize)
{
    if (slotIndex < 0 || slotIndex >= numTextures || width <= 0 || height <= 0)
        return false;

    const std::lock_guard<std::mutex> lock (textureLock);
    auto& slot = textures[static_cast<std::size_t> (slotIndex)];
    bool rendered = false;

    if (path != slot.path || ! slot.image.isValid())
    {
        // A new image replaces the old one and is not drawn over it. juce::Image shares its pixels
        // by reference count, so a drawing that already fetched the previous image keeps it
        // intact. The higher version marks the copies of all contexts as stale.
        slot.image = juce::Image (juce::Image::RGB, width, height, true);
        renderTextureSource (slot.image, path, defaultData, defaultSize);
        slot.path = path;
        ++slot.version;
        rendered = true;
    }

    if (auto* context = juce::OpenGLContext::getCurrentContext())
    {
        auto& entry = slot.contextImages[context];
        // Each context is checked by itself, as another context may have done the software render
        // already. With the slot at version 5, a context still holding 4 redraws here even though
        // the path has not changed.
        if (! entry.image.isValid() || entry.version != slot.version)
        {
            entry.image = juce::Image (juce::Image::ARGB, width, height, true, juce::OpenGLImageType());
            renderTextureSource (entry.image, path, defaultData, defaultSize);
            entry.version = slot.version;
            rendered = true;
        }
    }

    return rendered;
}

void PluginLookAndFeelManager::releaseTextures()
{
    const std::lock_guard<std::mutex> lock (textureLock);

    if (auto* context = juce::OpenGLContext::getCurrentContext())
    {
        // Only the current context's images are dropped; other contexts keep theirs, and the
        // software images and versions stay valid. When this context returns, it redraws its own
        // copies alone.
        for (auto& slot : textures)
            slot.contextImages.erase (context);
        return;
    }

    for (auto& slot : textures)
    {
        // A marker that differs from real paths, so the next prepareTexture() renders again even
        // for the same path. Raising the version makes the context copies stale at once, while the
        // old software image stays available for drawing until then.
        slot.path = "<force>";
        ++slot.version;
    }
}

juce::Image PluginLookAndFeelManager::getTextureImage (int slotIndex, bool forCurrentContext) const
{
    if (slotIndex < 0 || slotIndex >= numTextures)
        return {};

    const std::lock_guard<std::mutex> lock (textureLock);
    const auto& slot = textures[static_cast<std::size_t> (slotIndex)];

    if (! forCurrentContext)
        return slot.image;

    auto* context = juce::OpenGLContext::getCurrentContext();
    if (context == nullptr)
        return {};

    const auto found = slot.contextImages.find (context);
    // A stale copy is reported as no image, so callers never draw the previous texture from a
    // context; drawTexture() then falls back to the software image.
    if (found == slot.contextImages.end() || found->second.version != slot.version)
        return {};
    return found->second.image;
}

bool PluginLookAndFeelManager::areTexturesReady() const
{
    auto* context = juce::OpenGLContext::getCurrentContext();
    if (context == nullptr)
        return false;

    const std::lock_guard<std::mutex> lock (textureLock);
    for (const auto& slot : textures)
    {
        const auto found = slot.contextImages.find (context);
        if (found == slot.contextImages.end() || ! found->second.image.isValid() || found->second.version != slot.version)
            return false;
    }
    return true;
}

std::uint64_t PluginLookAndFeelManager::getTextureVersion (int slotIndex) const
{
    if (slotIndex < 0 || slotIndex >= numTextures)
        return 0;
    const std::lock_guard<std::mutex> lock (textureLock);
    return textures[static_cast<std::size_t> (slotIndex)].version;
}

void PluginLookAndFeelManager::drawTexture (juce::Graphics& g, juce::Rectangle<float> area, bool flipped, int slot, int shape,
                                            float opacity, bool cover) const
{
    if (getColour (1).getBrightness() >= 0.5f)
        return;

    // The current context's copy is preferred. The fallback keeps the texture visible when that
    // context has not been prepared or its copy is out of date.
    const bool contextCurrent = juce::OpenGLContext::getCurrentContext() != nullptr;
    auto image = getTextureImage (slot, contextCurrent);
    if (! image.isValid() && contextCurrent)
        image = getTextureImage (slot, false);
    if (! image.isValid())
        return;

    const auto w = static_cast<float> (image.getWidth());
    const auto h = static_cast<float> (image.getHeight());
    juce::AffineTransform transform;

    if (cover)
    {
        // The larger ratio makes the image cover the area in both directions, and the overflow is
        // split evenly. A 100 x 100 image in a 200 x 100 area scales by 2 to 200 x 200 and moves
        // up by 50.
        const auto s = juce::jmax (area.getWidth() / w, area.getHeight() / h);
        if (flipped)
            transform = juce::AffineTransform::scale (-1.0f, -1.0f, w * 0.5f, h * 0.5f);
        transform = transform.scaled (s).translated (area.getX() + (area.getWidth() - w * s) * 0.5f,
                                                     area.getY() + (area.getHeight() - h * s) * 0.5f);
    }
    else
    {
        // Half a turn about the image's centre gives the same result as the double mirroring
        // above. Without cover the image keeps its own size, starts at the area's top left corner
        // and repeats as a tiled fill if the area is larger.
        if (flipped)
            transform = juce::AffineTransform::rotation (juce::MathConstants<float>::pi, w * 0.5f, h * 0.5f);
        transform = transform.translated (area.getX(), area.getY());
    }

    juce::Graphics::ScopedSaveState state (g);
    g.setFillType (juce::FillType (image, transform));
    // The opacity follows the fill, because setting a fill replaces the current one together with
    // its opacity.
    g.setOpacity (opacity);

    if (shape == rectangleShape)
        g.fillRect (area);
    else if (shape == ellipseShape)
        g.fillEllipse (area);
    else
        g.fillRoundedRectangle (area, 5.0f);
}
