// Tabs, groups, window frames, tooltips and table headers.
#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"

namespace
{
using juce::Colour;
namespace Colours = juce::Colours;
using juce::Rectangle;

// Rounds up, since cutting off the fraction could leave the text a pixel short and cause it to be
// truncated.
int textWidth (const juce::Font& font, const juce::String& text)
{
    return static_cast<int> (std::ceil (font.getStringWidthFloat (text)));
}
} // namespace

//==============================================================================
int PluginLookAndFeel::getTabButtonBestWidth (juce::TabBarButton& button, int tabDepth)
{
    // The overlap is counted twice because neighbouring tabs cover both ends of the button, and 20
    // pixels of padding are added. The label is trimmed here just as in drawTabButton, so the
    // measured and painted text agree.
    auto width = textWidth (getUiFont(), button.getButtonText().trim()) + 2 * getTabButtonOverlap (tabDepth) + 20;
    if (auto* extra = button.getExtraComponent())
        width += button.getTabbedButtonBar().isVertical() ? extra->getHeight() : extra->getWidth();
    return width;
}

// Splits the text area in two: the left part, up to 24 pixels, is returned for the extra
// component, and textArea is rewritten for what remains. An area of (10, 0, 100, 30) returns (10,
// 2, 24, 30) and becomes (33, 1, 76, 30). The result has to be computed before textArea is
// overwritten.
Rectangle<int> PluginLookAndFeel::getTabButtonExtraComponentBounds (const juce::TabBarButton&, Rectangle<int>& textArea, juce::Component&)
{
    const auto d = juce::jmin (textArea.getWidth(), 24);
    const Rectangle<int> extra (textArea.getX(), textArea.getY() + 2, d, textArea.getHeight());
    textArea = { textArea.getX() + d - 1, textArea.getY() + 1, textArea.getWidth() - d, textArea.getHeight() };
    return extra;
}

void PluginLookAndFeel::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    auto& bar = button.getTabbedButtonBar();
    const auto orientation = bar.getOrientation();
    const bool front = button.getIndex() == bar.getCurrentTabIndex();
    const bool enabled = button.isEnabled();
    const bool focused = button.hasKeyboardFocus (false);
    const bool active = enabled && (isMouseOver || isMouseDown || focused);
    const bool sideways = orientation == juce::TabbedButtonBar::TabsAtLeft || orientation == juce::TabbedButtonBar::TabsAtRight;
    const auto accent = lightTheme ? selectionColour : accentColour;

    const auto area = button.getActiveArea().toFloat();
    const auto inset = sideways ? 2.0f : 2.5f;
    const Rectangle<float> box (area.getX() + 2.0f, area.getY() + inset, juce::jmax (0.0f, area.getWidth() - 4.0f),
                                juce::jmax (0.0f, area.getHeight() - 2.0f * inset));
    // The corner is capped at 6 pixels and shrinks once the box's shorter side falls below about
    // 14. An empty box gets none.
    const auto corner = box.isEmpty() ? 0.0f : juce::jmin (0.42f * juce::jmin (box.getWidth(), box.getHeight()), 6.0f);

    // The front tab has no hover fill, because the indicator line already sets it apart.
    if (active && ! front)
    {
        g.setColour (textColour.withAlpha (isMouseDown ? 0.08f : 0.05f));
        g.fillRoundedRectangle (box, corner);
    }
    if (focused)
    {
        g.setColour (accent.withAlpha (0.42f));
        g.drawRoundedRectangle (box.translated (0.5f, 0.5f).withSizeKeepingCentre (box.getWidth() - 1.0f, box.getHeight() - 1.0f), corner, 1.0f);
    }

    Colour text;
    if (front && enabled)
    {
        const auto length = sideways ? box.getHeight() : box.getWidth();
        // The indicator stops short of both ends by 18 percent of the tab's length, at most 8
        // pixels. A length of 30 gives 5.4, while 60 reaches the cap.
        const auto m = juce::jmin (0.18f * length, 8.0f);
        Rectangle<float> indicator;
        // The line goes on the edge facing the tab's content: the bottom for tabs at the top, the
        // right for tabs at the left, and so on. drawTabbedButtonBarBackground puts its hairline
        // on the same side, so the two must be changed together.
        switch (orientation)
        {
            case juce::TabbedButtonBar::TabsAtTop:    indicator = { box.getX() + m, box.getBottom() - 2.0f, box.getWidth() - 2.0f * m, 2.0f }; break;
            case juce::TabbedButtonBar::TabsAtBottom: indicator = { box.getX() + m, box.getY(), box.getWidth() - 2.0f * m, 2.0f }; break;
            case juce::TabbedButtonBar::TabsAtLeft:   indicator = { box.getRight() - 2.0f, box.getY() + m, 2.0f, box.getHeight() - 2.0f * m }; break;
            case juce::TabbedButtonBar::TabsAtRight:
            default:                                  indicator = { box.getX(), box.getY() + m, 2.0f, box.getHeight() - 2.0f * m }; break;
        }
        g.setColour (accent.withAlpha (0.92f));
        g.fillRoundedRectangle (indicator, 1.0f);
        text = textColour.interpolatedWith (accent, 0.18f).withAlpha (1.0f);
    }
    else
    {
        // Being disabled outranks every other state, so a disabled front tab is as dim as any
        // other and also has no indicator.
        const auto alpha = ! enabled ? 0.35f : (front ? 1.0f : (active ? 0.88f : 0.62f));
        text = textColour.withAlpha (alpha);
    }

    auto textArea = button.getTextArea().toFloat();
    // The text is laid out as if horizontal, starting at the origin, and moved into place
    // afterwards. For a sideways tab the sides therefore swap: a text area 24 wide and 100 high is
    // laid out as 100 by 24.
    const auto length = sideways ? textArea.getHeight() : textArea.getWidth();
    const auto depth = sideways ? textArea.getWidth() : textArea.getHeight();

    auto font = getUiFont();
    font.setUnderline (button.hasKeyboardFocus (false));
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, button.getButtonText().trim(), 0.0f, 0.0f, length, depth, juce::Justification::centred, 1);

    juce::AffineTransform transform;
    switch (orientation)
    {
        case juce::TabbedButtonBar::TabsAtLeft:
            // A quarter turn anticlockwise sends the text upwards from the origin, so it is
            // anchored at the bottom-left corner and reads from bottom to top.
            transform = juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi).translated (textArea.getX(), textArea.getBottom());
            break;
        case juce::TabbedButtonBar::TabsAtRight:
            // A quarter turn clockwise sends the line's depth to the left of the origin, so the
            // anchor is the top-right corner and the text reads from top to bottom.
            transform = juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi).translated (textArea.getRight(), textArea.getY());
            break;
        case juce::TabbedButtonBar::TabsAtTop:
        case juce::TabbedButtonBar::TabsAtBottom:
        default:
            transform = juce::AffineTransform::translation (textArea.getX(), textArea.getY());
            break;
    }

    g.setColour (text);
    glyphs.draw (g, transform);
}

void PluginLookAndFeel::drawTabbedButtonBarBackground (juce::TabbedButtonBar& bar, juce::Graphics& g)
{
    const auto r = bar.getLocalBounds().toFloat();
    g.setColour (textColour.withAlpha (lightTheme ? 0.1f : 0.08f));
    switch (bar.getOrientation())
    {
        case juce::TabbedButtonBar::TabsAtTop:    g.fillRect (r.getX(), r.getBottom() - 1.0f, r.getWidth(), 1.0f); break;
        case juce::TabbedButtonBar::TabsAtBottom: g.fillRect (r.getX(), r.getY(), r.getWidth(), 1.0f); break;
        case juce::TabbedButtonBar::TabsAtLeft:   g.fillRect (r.getRight() - 1.0f, r.getY(), 1.0f, r.getHeight()); break;
        case juce::TabbedButtonBar::TabsAtRight:
        default:                                  g.fillRect (r.getX(), r.getY(), 1.0f, r.getHeight()); break;
    }
}

//==============================================================================
void PluginLookAndFeel::drawGroupComponentOutline (juce::Graphics& g, int width, int height, const juce::String& text,
                                                   const juce::Justification& justification, juce::GroupComponent& group)
{
    const bool enabled = group.isEnabled();
    const auto line = textColour.withAlpha (enabled ? (lightTheme ? 0.1f : 0.08f) : (lightTheme ? 0.05f : 0.04f));
    const auto textAlpha = enabled ? 1.0f : 0.5f;

    // A group with a title shows only that title, plus a vertical line at its left edge if the
    // groupDivider flag is set. It returns before the separator lines below, which are for groups
    // without text.
    if (text.isNotEmpty())
    {
        if (PluginComponentStyle::getFlag (group, PluginComponentStyle::groupDivider))
        {
            g.setColour (line);
            g.fillRect (0, 2, 1, height - 2);
        }

        const auto font = getManager().getFancyFont (12.0f).withExtraKerningFactor (0.12f);
        const auto title = text.toUpperCase();
        const auto measured = font.getStringWidthFloat (title);
        // The title is measured after being put in upper case and with the widened kerning, as it
        // will be drawn. It keeps 7 pixels free on both sides: in a group 100 wide, a title
        // measuring 120 is cut to 86 and ends in an ellipsis.
        const auto tw = juce::jmin (measured + 2.0f, static_cast<float> (juce::jmax (0, width - 14)));
        float x = 7.0f;
        if (justification.testFlags (juce::Justification::horizontallyCentred))
            x = (static_cast<float> (width) - tw) * 0.5f;
        else if (justification.testFlags (juce::Justification::right))
            x = static_cast<float> (width) - 7.0f - tw;

        g.setFont (font);
        g.setColour (group.findColour (juce::GroupComponent::textColourId).withMultipliedAlpha (textAlpha * 0.62f));
        g.drawText (title, Rectangle<float> (x, -1.0f, tw, 15.0f), juce::Justification::centredLeft, true);
        return;
    }

    g.setColour (line);
    // An untitled group serves as a separator when it is thin. Height is tested first, so a group
    // of 30 by 30 gets the horizontal line, and one of at least 40 in both directions draws
    // nothing.
    if (height < 40)
        g.fillRect (2, height / 2, width - 4, 1);
    else if (width < 40)
        g.fillRect (width / 2, 2, 1, height - 4);
}

//==============================================================================
void PluginLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h, int titleSpaceX,
                                                    int titleSpaceW, const juce::Image* icon, bool drawTitleTextOnLeft)
{
    if (w * h == 0)
        return;

    const auto fw = static_cast<float> (w), fh = static_cast<float> (h);
    if (lightTheme)
    {
        g.setColour (backgroundColour.interpolatedWith (Colours::white, 0.24f).interpolatedWith (accentColour, 0.018f));
        g.fillAll();
        g.setColour (textColour.withAlpha (0.16f));
        g.fillRect (0.0f, fh - 1.0f, fw, 1.0f);
    }
    else
    {
        getManager().drawTexture (g, { 0.0f, 0.0f, fw, fh }, true, PluginLookAndFeelManager::panelTexture,
                                  PluginLookAndFeelManager::roundedShape, 0.12f, false);
    }

    // Tested only after the background is painted, so a window that hides its title still has a
    // complete bar, without text or icon.
    if (PluginComponentStyle::getFlag (window, PluginComponentStyle::hideDocumentWindowTitle))
        return;

    // The final height comes from the bar, not from the 13 requested: a bar 26 high gives text of
    // 16.9.
    const auto font = PluginLookAndFeelManager::getTitleFont (13.0f).withHeight (0.65f * fh);
    auto tw = textWidth (font, window.getName());
    int iconSpace = 0;
    if (icon != nullptr && icon->getHeight() > 0)
    {
        // The icon is scaled to the text height at its own proportions, plus 4 pixels of space. A
        // square icon beside text of 16.9 takes 16 + 4 = 20. The height test above prevents a
        // division by zero.
        iconSpace = static_cast<int> (font.getHeight() * static_cast<float> (icon->getWidth()) / static_cast<float> (icon->getHeight())) + 4;
        tw += iconSpace;
    }

    // Icon and text together are limited to the free title space, then centred on the whole window
    // and pushed back if they overrun. With w at 400, a space starting at 60 and 200 wide, and tw
    // at 180, x starts as 110 and moves to 80. Since tw never exceeds the space, that move cannot
    // go past its left edge.
    tw = juce::jmin (tw, titleSpaceW);
    int x = drawTitleTextOnLeft ? titleSpaceX : juce::jmax (titleSpaceX, (w - tw) / 2);
    if (x + tw > titleSpaceX + titleSpaceW)
        x = titleSpaceX + titleSpaceW - tw;

    if (icon != nullptr && iconSpace > 0)
    {
        g.setOpacity (window.isActiveWindow() ? 1.0f : 0.6f);
        g.drawImageWithin (*icon, x, static_cast<int> ((fh - font.getHeight()) * 0.5f), iconSpace, static_cast<int> (font.getHeight()),
                           juce::RectanglePlacement::centred, false);
        // Hands the icon's share over, so the text starts after it and still ends within the title
        // space.
        x += iconSpace;
        tw -= iconSpace;
    }

    // The title colour is looked up only when the window or this look and feel sets it explicitly.
    // Otherwise the scheme's default text colour is used, which keeps the title in step with the
    // palette.
    const auto titleColour = window.isColourSpecified (juce::DocumentWindow::textColourId) || isColourSpecified (juce::DocumentWindow::textColourId)
                                 ? window.findColour (juce::DocumentWindow::textColourId)
                                 : getCurrentColourScheme().getUIColour (ColourScheme::defaultText);
    g.setColour (titleColour);
    g.setFont (font);
    g.drawText (window.getName(), x, 0, tw, h, juce::Justification::centredLeft, true);
}

// Fills the entire window area, not just the frame, and so has no use for the border thickness it
// is given.
void PluginLookAndFeel::drawResizableWindowBorder (juce::Graphics& g, int w, int h, const juce::BorderSize<int>&, juce::ResizableWindow&)
{
    if (lightTheme)
    {
        g.fillAll (backgroundColour.interpolatedWith (accentColour, 0.018f));
        return;
    }
    g.fillAll (backgroundColour);
    getManager().drawTexture (g, { 0.0f, 0.0f, static_cast<float> (w), static_cast<float> (h) }, false,
                              PluginLookAndFeelManager::panelTexture, PluginLookAndFeelManager::rectangleShape, 0.12f, false);
}

//==============================================================================
Rectangle<int> PluginLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos, Rectangle<int> parentArea)
{
    Rectangle<int> area;
    int maxWidth;
    // Without a parent area, a square of 400 pixels centred on the pointer stands in for it, and
    // the wrap width is that size less the 12 pixels of side padding.
    if (parentArea.isEmpty())
    {
        area = { screenPos.x - 200, screenPos.y - 200, 400, 400 };
        maxWidth = 388;
    }
    else
    {
        area = parentArea;
        maxWidth = juce::jlimit (120, 420, parentArea.getWidth() - 12);
    }

    juce::AttributedString string;
    string.setJustification (juce::Justification::topLeft);
    string.append (tipText, getManager().getFont (13.0f), textColour);
    juce::TextLayout layout;
    layout.createLayout (string, static_cast<float> (maxWidth));

    // drawTooltip wraps at the box width less 12, so adding 14 leaves 2 spare pixels and the text
    // breaks as it was measured. A layout 100.3 wide gives a box of 115 and a wrap of 103. The
    // font and padding in both methods have to stay in step.
    const auto boxWidth = static_cast<int> (std::ceil (layout.getWidth())) + 14;
    const auto boxHeight = static_cast<int> (std::ceil (layout.getHeight())) + 6;

    // The tip opens towards the roomier side of the area. With an area from 0 to 800, the pointer
    // at 700 and a box of 115, it starts at 573; a pointer in the left half puts it 24 pixels to
    // the right.
    auto x = screenPos.x > area.getCentreX() ? screenPos.x - boxWidth - 12 : screenPos.x + 24;
    auto y = screenPos.y > area.getCentreY() ? screenPos.y - boxHeight - 6 : screenPos.y + 6;
    // The far edge is limited first and the near edge last, so a box larger than its area lines up
    // with the left and top, where the text begins.
    x = juce::jmax (area.getX(), juce::jmin (x, area.getRight() - boxWidth));
    y = juce::jmax (area.getY(), juce::jmin (y, area.getBottom() - boxHeight));

    return { x, y, juce::jmin (area.getWidth(), boxWidth), juce::jmin (area.getHeight(), boxHeight) };
}

void PluginLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRect (0, 0, width, height);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (0, 0, width, height, 1);

    const auto wrap = static_cast<float> (juce::jmax (0, width - 12));
    juce::AttributedString string;
    string.setJustification (juce::Justification::topLeft);
    string.append (text, getManager().getFont (13.0f), findColour (juce::TooltipWindow::textColourId));
    juce::TextLayout layout;
    layout.createLayout (string, wrap);
    layout.draw (g, { 6.0f, 2.0f, wrap, static_cast<float> (juce::jmax (0, height - 8)) });
}

//==============================================================================
void PluginLookAndFeel::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent& header, const juce::String& columnName, int,
                                               int width, int height, bool isMouseOver, bool isMouseDown, int columnFlags)
{
    const auto highlight = header.findColour (juce::TableHeaderComponent::highlightColourId);
    if (isMouseDown)
        g.fillAll (highlight);
    else if (isMouseOver)
        g.fillAll (highlight.withMultipliedAlpha (0.625f));

    // The width left for the name: it starts at 4 and keeps 4 pixels free on the right. The sort
    // arrow takes its share from this before the text is drawn.
    auto r = static_cast<float> (juce::jmax (0, width - 8));
    const auto fh = static_cast<float> (height);
    const auto textColourForHeader = header.findColour (juce::TableHeaderComponent::textColourId);

    if ((columnFlags & (juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards)) != 0)
    {
        // For a column 100 wide and 24 high, r is 92 and s is 12. The arrow's box runs from 86 to
        // 94, and the name shrinks to 80, ending at 84, just clear of it.
        const auto s = juce::jmin (r, fh * 0.5f);
        juce::Path triangle;
        // A unit triangle whose tip points up for forward sorting and down for backward. It is
        // scaled with its proportions kept, so only its shape matters here, not its size.
        triangle.addTriangle (0.0f, 0.0f, 0.5f, (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0 ? -0.8f : 0.8f, 1.0f, 0.0f);
        const Rectangle<float> target (r + 6.0f - s, 2.0f, juce::jmax (0.0f, s - 4.0f), juce::jmax (0.0f, fh - 4.0f));
        if (! target.isEmpty())
        {
            g.setColour (textColourForHeader);
            g.fillPath (triangle, triangle.getTransformToScaleToFit (target, true));
        }
        r -= s;
    }

    // The text is 2 pixels smaller than the header, between 3 and 13: a height of 12 gives 10. A
    // header with no height falls back to 13.
    const auto fontHeight = height < 1 ? 13.0f : static_cast<float> (juce::jlimit (3, 13, height - 2));
    g.setColour (textColourForHeader);
    g.setFont (getManager().getFancyFont (fontHeight).boldened());
    g.drawText (columnName, Rectangle<float> (4.0f, 0.0f, r, fh), juce::Justification::centredLeft, true);
}

//==============================================================================
void PluginLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                      juce::TextLayout& textLayout)
{
    juce::ignoreUnused (textArea);
    constexpr float cornerSize = 4.0f;
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    // The outline goes first, and the background, inset by one pixel, then covers its inner part.
    // What remains is a thin line along the window's edge; painting in the other order would leave
    // a thicker frame.
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    // This clip stays in force for the rest of the method, so neither the icon nor the text can
    // paint over the outline.
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    // The framework's icon starts above and left of the corner, so the window's edge cut it off: this
    // one stands whole in the 80 pixels the framework keeps left of the text.
    constexpr int iconSpace = 80;
    if (alert.getAlertType() != juce::MessageBoxIconType::NoIcon)
    {
        const juce::Rectangle<float> area (12.0f, 14.0f, 56.0f, 56.0f);
        juce::Path icon;
        // The question mark is the default and remains for any type that is neither a warning nor
        // an information box.
        juce::juce_wchar character = '?';
        auto colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);

        if (alert.getAlertType() == juce::MessageBoxIconType::WarningIcon)
        {
            character = '!';
            icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
            icon = icon.createPathWithRoundedCorners (5.0f);
            colour = juce::Colour (0x66ff2a00);
        }
        else
        {
            if (alert.getAlertType() == juce::MessageBoxIconType::InfoIcon)
                character = 'i';
            icon.addEllipse (area);
        }

        // The mark in the lower part of a triangle, in the middle of a circle.
        const auto markArea = character == '!' ? area.withTrimmedTop (area.getHeight() * 0.3f) : area;
        juce::GlyphArrangement glyphs;
        // The mark fills 80 percent of its area's height. A circle gives 56 times 0.8, or 44.8; a
        // triangle first loses its top 30 percent, leaving 39.2 and a mark of about 31.4.
        glyphs.addFittedText (juce::Font (markArea.getHeight() * 0.8f, juce::Font::bold), juce::String::charToString (character),
                              markArea.getX(), markArea.getY(), markArea.getWidth(), markArea.getHeight(), juce::Justification::centred, false);
        glyphs.createPath (icon);
        // The mark was added to the same path as the shape, so even-odd filling cuts it out and
        // the background shows through. This is why it needs no colour of its own.
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    // The text moves right only when an icon is present. The button row's height is taken off the
    // bottom so that the text area does not run down into it.
    const juce::Rectangle<int> textBounds (bounds.getX() + (alert.getAlertType() != juce::MessageBoxIconType::NoIcon ? iconSpace : 0), 30,
                                           bounds.getWidth(), bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, textBounds.toFloat());
}
