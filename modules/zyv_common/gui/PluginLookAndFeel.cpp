/*
 * Derives one variant's palette from the manager's colours and supplies fonts, shades, shadows and
 * arrows for painting with it. The constructor only stores the owner and the index, so
 * updatePalette has to run before palette colours are read. Within it, background and light/dark
 * choice come first, then text and widget colours, then the framework's scheme and colour ids.
 * Fonts and textures are fetched from the manager on each call, so the manager must still be alive
 * whenever something is drawn.
 */
#include "zyv_common/gui/PluginLookAndFeel.h"

#include "zyv_common/gui/PluginLookAndFeelManager.h"

PluginLookAndFeel::PluginLookAndFeel (PluginLookAndFeelManager& owner, int variantIndex)
    : manager (&owner), variant (variantIndex)
{
}

PluginLookAndFeel::~PluginLookAndFeel() = default;

juce::Colour PluginLookAndFeel::getVariantColour() const
{
    return manager->getColour (variant);
}

juce::Colour PluginLookAndFeel::getThemeColour() const
{
    return manager->getThemeColour (variant);
}

void PluginLookAndFeel::updatePalette()
{
    namespace Colours = juce::Colours;
    // Slot 0 supplies the accent, slot 1 the background and slot 3 the text for whichever variant
    // this is, so variants differ only through variantColour and what is derived from it.
    const auto c0 = manager->getColour (0);
    const auto c1 = manager->getColour (1);
    const auto c3 = manager->getColour (3);

    variantColour = manager->getColour (variant);
    accentColour = c0;
    // Brightness is the largest channel over 255. A slot 1 colour at 0.5 or above has each
    // channel's distance to 255 halved, so 160 becomes 207. Brightening never lowers brightness,
    // so the result stays on the light side of the test below.
    backgroundColour = c1.getBrightness() < 0.5f ? c1 : c1.brighter (1.0f);
    lightTheme = backgroundColour.getBrightness() >= 0.5f;

    const auto light = lightTheme;
    // B, A, T and W are references to the members, not copies. Each member must have its final
    // value before a line below reads it through the short name.
    const auto& B = backgroundColour;
    const auto& A = accentColour;

    // Text is settled before the colours below because tracks, outlines and the dark theme's
    // button fill are mixed from it.
    textColour = light ? c3.interpolatedWith (Colours::black, 0.045f).withMultipliedSaturation (1.04f).withAlpha (0.98f) : c3;
    const auto& T = textColour;
    menuBackgroundColour = light ? B.interpolatedWith (Colours::white, 0.55f).interpolatedWith (A, 0.01f) : B.withAlpha (0.91f);
    headerBackgroundColour = light ? menuBackgroundColour.interpolatedWith (Colours::white, 0.42f) : B.brighter (0.08f);
    widgetBackgroundColour = light ? B.interpolatedWith (Colours::white, 0.82f).interpolatedWith (A, 0.004f) : B;
    trackColour = light ? B.interpolatedWith (T, 0.1f).interpolatedWith (A, 0.008f) : B;
    selectionColour = light ? A.darker (0.08f) : variantColour;
    // In the dark theme a switched-on button is filled with the text colour itself, which is why
    // textColourOnId further down switches to the background colour there; text in T would vanish.
    buttonOnColour = light ? widgetBackgroundColour.interpolatedWith (selectionColour, 0.16f) : T;
    widgetOutlineColour = light ? T.withAlpha (0.22f) : B;
    listOutlineColour = T.withAlpha (light ? 0.18f : 0.2f);
    headerHighlightColour = A.withAlpha (light ? 0.13f : 0.18f);
    frameOutlineColour = light ? T.withAlpha (0.3f) : T;
    headerTextColour = T.withAlpha (0.84f);

    const auto& W = widgetBackgroundColour;
    // Fill and text are chosen as a pair for contrast: white on a darkened selection colour in
    // light themes, the background colour on a text-coloured fill in dark ones.
    const auto highlightFill = light ? selectionColour.darker (0.12f) : buttonOnColour;
    const auto highlightText = light ? juce::Colour (Colours::white) : B;

    auto scheme = getCurrentColourScheme();
    using UI = juce::LookAndFeel_V4::ColourScheme;
    scheme.setUIColour (UI::windowBackground, B);
    // Alpha 0 makes the scheme's widget background fully transparent; the widgets that need a
    // solid fill get W through their own colour ids below.
    scheme.setUIColour (UI::widgetBackground, B.withAlpha (0.0f));
    scheme.setUIColour (UI::menuBackground, light ? W : menuBackgroundColour);
    scheme.setUIColour (UI::outline, T.withAlpha (light ? 0.22f : 0.10f));
    scheme.setUIColour (UI::defaultText, T);
    scheme.setUIColour (UI::defaultFill, light ? W : T);
    scheme.setUIColour (UI::highlightedText, highlightText);
    scheme.setUIColour (UI::highlightedFill, highlightFill);
    scheme.setUIColour (UI::menuText, T);
    // Installing the scheme makes LookAndFeel_V4 reset its colour ids from it. The setColour calls
    // must therefore come afterwards, or their values would be overwritten.
    setColourScheme (scheme);

    setColour (juce::BooleanPropertyComponent::backgroundColourId, B);
    setColour (juce::ResizableWindow::backgroundColourId, B);
    setColour (juce::TabbedButtonBar::tabOutlineColourId, B.interpolatedWith (T, light ? 0.14f : 0.20f));
    setColour (juce::TooltipWindow::backgroundColourId, W);
    setColour (juce::ProgressBar::backgroundColourId, trackColour);
    setColour (juce::AlertWindow::backgroundColourId, B);
    setColour (juce::TextEditor::backgroundColourId, W);
    setColour (juce::ComboBox::backgroundColourId, W);
    setColour (juce::ComboBox::outlineColourId, widgetOutlineColour);
    setColour (juce::ListBox::backgroundColourId, W);
    setColour (juce::ListBox::outlineColourId, listOutlineColour);
    setColour (juce::TableHeaderComponent::backgroundColourId, headerBackgroundColour);
    setColour (juce::TableHeaderComponent::outlineColourId, listOutlineColour);
    setColour (juce::TableHeaderComponent::highlightColourId, headerHighlightColour);
    setColour (juce::Slider::backgroundColourId, W);
    setColour (juce::Slider::textBoxBackgroundColourId, W);
    setColour (juce::Slider::textBoxOutlineColourId, widgetOutlineColour);
    setColour (juce::Slider::textBoxHighlightColourId, highlightFill);
    setColour (juce::TextButton::buttonColourId, W);
    setColour (juce::TextButton::buttonOnColourId, buttonOnColour);
    setColour (juce::TabbedButtonBar::tabTextColourId, T);
    setColour (juce::TabbedButtonBar::frontOutlineColourId, T.withAlpha (0.6f));
    setColour (juce::TabbedButtonBar::frontTextColourId, T);
    setColour (juce::ScrollBar::thumbColourId, light ? T.withAlpha (0.46f) : T);
    setColour (juce::TooltipWindow::textColourId, T);
    setColour (juce::TooltipWindow::outlineColourId, frameOutlineColour);
    setColour (juce::ToggleButton::textColourId, T);
    setColour (juce::ProgressBar::foregroundColourId, light ? A.darker (0.08f) : T);
    setColour (juce::AlertWindow::textColourId, T);
    setColour (juce::AlertWindow::outlineColourId, frameOutlineColour);
    setColour (juce::CaretComponent::caretColourId, T);
    setColour (juce::TextEditor::outlineColourId, T.withAlpha (light ? 0.22f : 0.6f));
    setColour (juce::TextEditor::focusedOutlineColourId, light ? A.darker (0.08f).withAlpha (0.55f) : T.withAlpha (0.6f));
    setColour (juce::TextEditor::highlightColourId, highlightFill);
    setColour (juce::TextEditor::highlightedTextColourId, highlightText);
    setColour (juce::ComboBox::arrowColourId, T);
    setColour (juce::ComboBox::textColourId, T);
    setColour (juce::Label::textColourId, T);
    setColour (juce::ListBox::textColourId, T);
    setColour (juce::TableHeaderComponent::textColourId, headerTextColour);
    setColour (juce::TextEditor::textColourId, T);
    setColour (juce::TextButton::textColourOffId, T);
    setColour (juce::TextButton::textColourOnId, light ? T : B);
    setColour (juce::HyperlinkButton::textColourId, T);
    setColour (juce::Slider::thumbColourId, variantColour);

    // Raised last, so a changed count means that the palette, scheme and colour ids have all been
    // updated.
    ++changeCounter;
}

//==============================================================================
juce::Font PluginLookAndFeel::getUiFont() const
{
    return manager->getFancyFont (13.0f);
}

juce::Font PluginLookAndFeel::getFieldFont (int componentHeight) const
{
    // Without this branch a height of 0 would be clamped up to 3 and give tiny text.
    if (componentHeight <= 0)
        return manager->getFancyFont (13.0f);
    // Height 10 gives a font of 8, height 20 is capped at 13, and height 4 is raised from 2 to 3.
    return manager->getFancyFont (static_cast<float> (juce::jlimit (3, 13, componentHeight - 2)));
}

// An amount of 0 returns the colour unchanged, and amounts should not be negative. In a dark
// theme, 0.5 becomes darker (0.35), which divides the channels by 1.35, so 200 turns into 148.
juce::Colour PluginLookAndFeel::shadeTowardBackground (juce::Colour colour, float amount) const
{
    return lightTheme ? colour.brighter (0.74f * amount) : colour.darker (0.70f * amount);
}

juce::Colour PluginLookAndFeel::shadeAwayFromBackground (juce::Colour colour, float amount) const
{
    // Mirrors shadeTowardBackground with gentler factors. In a light theme, 0.5 becomes darker
    // (0.24), so a channel of 200 turns into 161.
    return lightTheme ? colour.darker (0.48f * amount) : colour.brighter (0.55f * amount);
}

void PluginLookAndFeel::drawTextureIn (juce::Graphics& g, const juce::Path& clip, juce::Rectangle<float> area, int slot,
                                       float opacity) const
{
    // Restores the caller's clip region on return; otherwise the reduced clip would affect
    // whatever is drawn next.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (clip);
    manager->drawTexture (g, area, false, slot, PluginLookAndFeelManager::roundedShape, opacity, false);
}

//==============================================================================
void PluginLookAndFeel::drawSoftShadow (juce::Graphics& g, juce::Colour colour, juce::Rectangle<float> r,
                                        juce::Point<float> offset, float spread)
{
    if (r.isEmpty() || spread <= 0.0f)
        return;

    // The layers overlap and their alphas build up, so the middle ends up denser than this
    // single-layer value.
    const auto a = colour.getFloatAlpha() * 0.8f;
    // Alpha falls with the square of the distance. For spread 10 and a = 0.12, n = 3 grows the
    // rectangle by 5 at alpha 0.03, n = 0 draws it ungrown at 0.12, and n = 6 has alpha 0 and adds
    // nothing.
    for (int n = 6; n >= 0; --n)
    {
        const auto f = static_cast<float> (n) / 6.0f;
        const auto grow = spread * f;
        g.setColour (colour.withAlpha (a * (1.0f - f) * (1.0f - f)));
        g.fillRoundedRectangle (r.getX() - grow + offset.x, r.getY() - grow + offset.y, r.getWidth() + 2.0f * grow,
                                r.getHeight() + 2.0f * grow, grow + 5.0f);
    }
}

void PluginLookAndFeel::drawWidgetShadow (juce::Graphics& g, const juce::Component& component, juce::Rectangle<float> r) const
{
    if (r.isEmpty())
        return;

    if (lightTheme)
    {
        // Light themes use two passes: a wide, centred halo at half strength, then a tighter
        // shadow moved 1.5 down. Disabled components get a fainter version of both.
        const auto c = juce::Colours::black.withAlpha (component.isEnabled() ? 0.15f : 0.09f);
        drawSoftShadow (g, c.withAlpha (c.getFloatAlpha() * 0.5f), r.expanded (0.5f), {}, 10.0f);
        drawSoftShadow (g, c, r.expanded (0.5f), { 0.0f, 1.5f }, 8.0f);
    }
    else
    {
        // The shadow is mixed from the background rather than pure black, so it keeps the theme's
        // tint; its higher alpha makes it visible on dark surfaces.
        const auto c = backgroundColour.interpolatedWith (juce::Colours::black, 0.42f)
                           .withAlpha (component.isEnabled() ? 0.42f : 0.25f);
        drawSoftShadow (g, c, r.expanded (1.0f), { 1.5f, 1.75f }, 6.0f);
    }
}

void PluginLookAndFeel::drawInnerShadow (juce::Graphics& g, const juce::Path& path, juce::Colour colour)
{
    juce::Graphics::ScopedSaveState state (g);
    // Clipping to the path hides the outer part of each stroke, which leaves only the shading
    // inside the edge.
    g.reduceClipRegion (path);
    for (int i = 0; i < 3; ++i)
    {
        auto shifted = path;
        // The shift up and left makes the shading uneven. On a rectangle, the 10-wide stroke
        // reaches 4 pixels in from the top and left edges but 6 from the bottom and right.
        shifted.applyTransform (juce::AffineTransform::translation (-1.0f, -1.0f));
        g.setColour (colour.withAlpha ((0.06f + 0.11f * static_cast<float> (i)) * colour.getFloatAlpha()));
        // Widths run 10, 5.5, 1 while the alpha factors run 0.06, 0.17, 0.28, so the shading gets
        // denser toward the edge.
        g.strokePath (shifted, juce::PathStrokeType (10.0f - 4.5f * static_cast<float> (i), juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
    }
}

void PluginLookAndFeel::drawShadowLayers (juce::Graphics& g, juce::Colour colour, int layers, juce::Rectangle<float> r,
                                          float corner, juce::Point<float> offset, float spread)
{
    if (r.isEmpty() || layers < 1 || spread <= 0.0f)
        return;

    const auto a = colour.getFloatAlpha() * 0.8f;
    // Handled apart because the loop below divides by layers - 1, which would be zero.
    if (layers == 1)
    {
        g.setColour (colour.withAlpha (a));
        g.fillRoundedRectangle (r + offset, corner);
        return;
    }

    // With 3 layers and spread 4, the growth is 4, 2, 0 and the alpha 0, a/4, a. The outermost
    // layer is fully transparent, so 2 layers look like 1.
    for (int n = layers - 1; n >= 0; --n)
    {
        const auto f = static_cast<float> (n) / static_cast<float> (layers - 1);
        g.setColour (colour.withAlpha (a * (1.0f - f) * (1.0f - f)));
        g.fillRoundedRectangle (r.expanded (spread * f) + offset, corner + spread * f);
    }
}

// Position and size are rounded separately, so the right edge can differ from its own rounding: x
// 0.4 with width 10.4 ends at 10, though 10.8 would round to 11.
juce::Rectangle<float> PluginLookAndFeel::roundRectangle (juce::Rectangle<float> r)
{
    return { std::round (r.getX()), std::round (r.getY()), std::round (r.getWidth()), std::round (r.getHeight()) };
}

void PluginLookAndFeel::drawUpDownArrows (juce::Graphics& g, juce::Colour c1, juce::Colour c2, juce::Point<float> position,
                                          juce::Point<float> size, float factor) const
{
    const auto x = position.x;
    const auto y = position.y;
    const auto w = size.x;
    const auto h = size.y;
    const auto u = x + w * 0.5f;
    const auto half = h * 0.5f;
    // Arrow width follows the height; size.x only centres the pair. For h = 12, half is 6 and arm
    // 2.5, so each triangle is 5 wide and 5 high with a gap of 2 between them.
    const auto arm = (half - 1.0f) * 0.5f;

    juce::Path arrows;
    arrows.addTriangle (u - arm, y + half - 1.0f, u, y, u + arm, y + half - 1.0f);
    arrows.addTriangle (u - arm, y + half + 1.0f, u, y + h, u + arm, y + half + 1.0f);

    auto working = c1.interpolatedWith (c2, 0.4f);
    for (int i = 0; i < 3; ++i)
    {
        if (factor > 0.0f)
            working = working.interpolatedWith (c2, factor);
        // The passes fill the same path: first plain c2, then c1, then working moved a third of
        // the way to c2. With opaque colours the last one decides the interior: about 60 percent
        // c2 for factor 0, almost pure c2 for factor 0.8.
        const auto pass = i == 1 ? c1 : working.interpolatedWith (c2, 1.0f - static_cast<float> (i) / 3.0f);
        g.setColour (pass);
        g.fillPath (arrows);
    }
}

void PluginLookAndFeel::drawDoubleArrows (juce::Graphics& g, float x, float y, float width, float height) const
{
    // This first pair comes out nearly in the background colour and one pixel larger on each side
    // than the second, so it forms a rim around the visible arrows.
    drawUpDownArrows (g, textColour, backgroundColour, { x + 1.5f, y + 1.5f }, { width - 3.0f, height - 3.0f }, 0.8f);
    drawUpDownArrows (g, textColour, backgroundColour, { x + 2.5f, y + 2.5f }, { width - 5.0f, height - 5.0f }, 0.0f);
}
