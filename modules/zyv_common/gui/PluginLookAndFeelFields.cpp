// Value fields: combo boxes, labels, text editors and popup menus.
#include "zyv_common/gui/PluginComponentStyle.h"
#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_common/gui/PluginLookAndFeelManager.h"

namespace
{
using juce::Colour;
namespace Colours = juce::Colours;
using juce::Rectangle;
namespace Style = PluginComponentStyle;

bool flag (const juce::Component& c, const juce::Identifier& name)
{
    return Style::getFlag (c, name);
}

// Insets the rectangle by half a pixel on each side so that a one-pixel stroke centred on its edge
// covers whole pixels and stays inside the component. A 100 by 24 field becomes x 0.5, y 0.5,
// width 99, height 23.
Rectangle<float> fieldBounds (Rectangle<int> r)
{
    const auto f = r.toFloat();
    return { f.getX() + 0.5f, f.getY() + 0.5f, f.getWidth() - 1.0f, f.getHeight() - 1.0f };
}

juce::Path roundedPath (Rectangle<float> r, float corner)
{
    juce::Path p;
    p.addRoundedRectangle (r, corner);
    return p;
}

/** True for the text box of a rotary slider or of one whose box sits above or below, when it shows a track. */
bool isSliderBox (const juce::Label& label)
{
    // A label without a parent, or with a parent that is not a slider, gives a null pointer here
    // and counts as an ordinary label.
    auto* slider = dynamic_cast<juce::Slider*> (label.getParentComponent());
    if (slider == nullptr)
        return false;
    // A linear slider with its box at the left or right stops here, so drawLabel gives that box
    // the normal field look. A rotary slider passes whatever the box position.
    const auto position = slider->getTextBoxPosition();
    if (! slider->isRotary() && position != juce::Slider::TextBoxAbove && position != juce::Slider::TextBoxBelow)
        return false;
    // The slider's own look and feel is asked, since that is what lays it out and it may differ
    // from the one drawing the label. Empty bounds mean that no room is left for a track, and the
    // box is then drawn as a plain field.
    return ! slider->getLookAndFeel().getSliderLayout (*slider).sliderBounds.isEmpty();
}

void drawGloss (juce::Graphics& g, Rectangle<float> area, float alpha)
{
    // Callers work out the area by subtracting insets from the widget size, so a very small widget
    // gives a zero or negative height. With a combo field 4 high, 0.42 * (4 - 4) is 0 and nothing
    // is drawn.
    if (area.isEmpty())
        return;
    g.setGradientFill (juce::ColourGradient (Colours::white.withAlpha (alpha), area.getX(), area.getY(), Colours::white.withAlpha (0.0f),
                                             area.getX(), area.getBottom(), false));
    g.fillRoundedRectangle (area, 4.0f);
}

// Strokes three outlines from the outside in: a dark edge, a fainter dark one a pixel further in,
// and a pale one shifted a pixel down. The inner radius is 5 against 6 outside, so the corners
// stay concentric with the one-pixel inset. The pale line goes last so that it lies over the dark
// inner one.
void drawEmbossedOutlines (juce::Graphics& g, Rectangle<float> r, float outer)
{
    g.setColour (Colours::black.withAlpha (outer));
    g.drawRoundedRectangle (r, 6.0f, 1.0f);
    g.setColour (Colours::black.withAlpha (0.2f));
    g.drawRoundedRectangle (r.reduced (1.0f), 5.0f, 1.0f);
    g.setColour (Colours::white.withAlpha (0.06f));
    g.drawRoundedRectangle (r.reduced (1.0f).translated (0.0f, 1.0f), 5.0f, 1.0f);
}
} // namespace

//==============================================================================
void PluginLookAndFeel::drawComboField (juce::Graphics& g, Colour colour, bool enabled, bool hot, bool down, Rectangle<int> bounds,
                                        bool highlight, bool drawArrow)
{
    const auto r = fieldBounds (bounds);
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const auto shape = roundedPath (r, 6.0f);

    // The light theme draws a flat fill, one outline and the arrows, then returns. Everything
    // below this block belongs to the dark theme.
    if (lightTheme)
    {
        // Disabled fields keep their colours and lose opacity: k scales the alpha of the fill, the
        // outline and the divider. A disabled, highlighted outline ends at 0.26 * 0.42, about
        // 0.11.
        const auto k = enabled ? 1.0f : 0.42f;
        const auto lift = highlight ? accentColour.darker (0.08f) : (variant == 1 ? selectionColour : variantColour);
        // The box's own colour contributes just 18 percent; the rest is the theme's widget
        // background. Pressed is tested before hot because a pressed box also counts as hot in
        // drawComboBox, and the stronger tint has to win.
        auto fill = colour.interpolatedWith (widgetBackgroundColour, 0.82f);
        if (down)
            fill = fill.interpolatedWith (lift, 0.08f);
        else if (hot)
            fill = fill.interpolatedWith (lift, 0.035f);
        g.setColour (fill.withMultipliedAlpha (k));
        g.fillPath (shape);

        g.setColour (textColour.withAlpha ((hot ? 0.36f : (highlight ? 0.26f : 0.17f)) * k));
        g.strokePath (shape, juce::PathStrokeType (hot ? 1.5f : 1.0f));

        if (drawArrow)
        {
            // Rounding puts the one-pixel divider on a pixel boundary so that it stays sharp. For
            // a box 100 wide, x + w - 20 is 79.5 and becomes 80, and the arrows get the 14 pixels
            // from there.
            const auto dividerX = std::round (x + w - 20.0f);
            g.setColour (textColour.withAlpha (0.08f * k));
            g.fillRect (dividerX, y, 1.0f, h);
            drawDoubleArrows (g, dividerX, y + (h - 14.0f) * 0.5f, 14.0f, 14.0f);
        }
        return;
    }

    // The steps build on each other: darken, fade if disabled, then shade for pressed or hot. The
    // gradient stops below derive from this base, so the state carries through the fill. Texture,
    // outlines and gloss use their own fixed alphas and do not fade when disabled.
    auto base = colour.interpolatedWith (Colours::black, 0.22f);
    if (! enabled)
        base = base.withMultipliedAlpha (0.55f);
    if (down)
        base = base.darker (0.1f);
    else if (hot)
        base = base.brighter (0.02f);

    // The gradient runs slightly diagonally, from 34 percent of the width at the top to 66 percent
    // at the bottom. The stop at 0.55 brings in a little of the variant colour, twice as much when
    // highlighted.
    juce::ColourGradient gradient (base.brighter (0.0385f), x + 0.34f * w, y, base.darker (0.224f), x + 0.66f * w, y + h, false);
    gradient.addColour (0.55, base.interpolatedWith (variantColour, highlight ? 0.06f : 0.03f).darker (0.08f));
    g.setGradientFill (gradient);
    g.fillPath (shape);
    drawTextureIn (g, shape, r, PluginLookAndFeelManager::backgroundTexture, hot ? 0.0552f : 0.048f);

    drawEmbossedOutlines (g, r, 0.32f);
    drawGloss (g, { x + 2.0f, y + 2.0f, w - 4.0f, 0.42f * (h - 4.0f) }, 0.05f);

    // The glow is two strokes on the same path, a wide faint one under a narrower stronger one,
    // which gives a soft edge. The highlight flag picks the colour and hot picks the strength: a
    // highlighted box at rest uses 0.1 and 0.24, and a hot one 0.14 and 0.3.
    if (enabled && (hot || highlight))
    {
        const auto glow = highlight ? accentColour.interpolatedWith (textColour, 0.5f) : variantColour;
        const auto a1 = highlight && ! hot ? 0.1f : 0.14f, a2 = highlight && ! hot ? 0.24f : 0.3f;
        g.setColour (glow.withAlpha (a1));
        g.strokePath (shape, juce::PathStrokeType (2.5f));
        g.setColour (glow.withAlpha (a2));
        g.strokePath (shape, juce::PathStrokeType (highlight ? 1.5f : 1.0f));
    }

    if (drawArrow)
        drawDoubleArrows (g, std::round (x + w - 20.0f), y + (h - 14.0f) * 0.5f, 14.0f, 14.0f);
}

void PluginLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int, int, int, int, juce::ComboBox& box)
{
    // Passing true includes child components, so the box stays hot while the mouse is over its
    // text label or an editor inside it has focus. A disabled box is not hot, whatever the mouse
    // does.
    const bool hot = box.isEnabled() && (box.isMouseOverOrDragging (true) || box.hasKeyboardFocus (true) || isButtonDown);
    drawComboField (g, box.findColour (juce::ComboBox::backgroundColourId), box.isEnabled(), hot, isButtonDown, { 0, 0, width, height },
                    flag (box, Style::highlight), true);
}

juce::Font PluginLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return getFieldFont (box.getHeight());
}

// Lets the base class create the label, then themes it and returns it to the combo box, which
// takes ownership. The font and justification set here are starting values; positionComboBoxText
// replaces both when the box is laid out.
juce::Label* PluginLookAndFeel::createComboBoxTextBox (juce::ComboBox& box)
{
    auto* label = LookAndFeel_V4::createComboBoxTextBox (box);
    label->setJustificationType (juce::Justification::centredLeft);
    label->setFont (getUiFont());
    getManager().applyLookAndFeel (label, PluginLookAndFeelManager::getLookAndFeelKey (&box, variant));
    label->getProperties().set (Style::themed, true);
    // Themed sends the label down the field path in drawLabel, while noshadow keeps that path from
    // painting a panel of its own. Without noshadow a second field would cover the one
    // drawComboBox has already painted.
    label->getProperties().set (Style::noshadow, true);
    // The flag is copied at the moment the label is created, whereas drawComboBox reads it from
    // the box at each paint. Code that changes the box's highlight later must see to the label as
    // well.
    if (flag (box, Style::highlight))
        label->getProperties().set (Style::highlight, true);
    return label;
}

void PluginLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Leaves the right-hand end of the box clear of the label: a box 100 wide gives a label from 2
    // to 82. The lower limit of 1 keeps the size positive in tiny boxes, such as one 15 wide,
    // where the subtraction gives -5.
    label.setBounds (2, 1, juce::jmax (1, box.getWidth() - 20), juce::jmax (1, box.getHeight() - 2));
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (box.getJustificationType());
}

juce::PopupMenu::Options PluginLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    auto options = LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label);
    label.setFont (getUiFont());
    label.getProperties().set (Style::themed, true);
    // Inside a parent taller than 103 pixels the menu opens as a child of that parent instead of
    // as a separate desktop window. With a shorter parent, or none, the base class's choice
    // stands. The with... calls return changed copies, so the result has to be assigned back.
    if (auto* parent = box.getParentComponent(); parent != nullptr && parent->getHeight() > 103)
        options = options.withParentComponent (parent);
    // JUCE item IDs start above zero, so 0 here means that no item has to be scrolled into view,
    // replacing whatever the base options asked for.
    return options.withStandardItemHeight (26).withItemThatMustBeVisible (0);
}

void PluginLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    // The colour comes from this look and feel and not from the box, so a text colour set on a
    // single box does not affect its placeholder.
    g.setColour (findColour (juce::ComboBox::textColourId));
    const auto font = label.getLookAndFeel().getLabelFont (label);
    g.setFont (font);
    // The graphics context belongs to the box, so the label's bounds within its parent are used
    // here, unlike the local bounds in drawLabelText. The shift of one pixel up matches the one
    // themed labels get there, which keeps the placeholder level with a selected item's text.
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getBounds()).translated (0, -1);
    g.drawFittedText (box.getTextWhenNothingSelected(), area, label.getJustificationType(),
                      juce::jmax (1, static_cast<int> (static_cast<float> (area.getHeight()) / font.getHeight())),
                      label.getMinimumHorizontalScale());
}

//==============================================================================
juce::Font PluginLookAndFeel::getLabelFont (juce::Label& label)
{
    auto font = label.getFont();
    // A font equal to a default-constructed one is read as a request to size the text from the
    // label's height. Another font is kept and at most shrunk below.
    if (font == juce::Font())
        return getFieldFont (label.getHeight());

    const auto border = label.getBorderSize();
    const auto space = static_cast<float> (label.getHeight() - border.getTopAndBottom());
    // Shrinks a font that is too tall for the space inside the border and leaves smaller ones
    // alone. With a height of 20 and borders of 1 above and below, the space is 18: a 22 font
    // becomes 18, a 14 font stays. When the border uses up the whole height the font is left as it
    // is, since zero or less is no usable size.
    if (font.getHeight() > space && space > 0.0f)
        font = font.withHeight (space);
    return font;
}

// Draws the text in one of three ways, with word wrap taking precedence over multiline. The caller
// has already worked the enabled and muted states into the colour, so no further fading belongs
// here.
void PluginLookAndFeel::drawLabelText (juce::Graphics& g, juce::Label& label, Colour colour, bool themedLabel)
{
    const auto font = getLabelFont (label);
    g.setFont (font);
    g.setColour (colour);
    auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    if (themedLabel)
        area.translate (0, -1);

    const auto text = label.getText();
    const auto justification = label.getJustificationType();

    if (flag (label, Style::wordWrap))
    {
        // Allows as many lines as fit in whole, and at least one: an area 40 high with a 15 font
        // gives 2.
        const auto lines = juce::jmax (1, static_cast<int> (static_cast<float> (area.getHeight()) / font.getHeight()));
        g.drawFittedText (text, area, justification, lines, label.getMinimumHorizontalScale());
        return;
    }

    // Text containing a line break is split into rows even without the multiline flag. Conversely,
    // the flag on text without a break gives one row of full height, which looks the same as the
    // single-line case.
    const bool hasBreak = text.containsAnyOf ("\r\n");
    if (! flag (label, Style::multiline) && ! hasBreak)
    {
        g.drawText (text, area, justification, true);
        return;
    }

    juce::StringArray lines;
    lines.addLines (text);
    // Empty text yields no lines at all, which would make the division below divide by zero. One
    // blank row avoids that.
    if (lines.isEmpty())
        lines.add ({});
    // Integer division can leave some pixels unused at the bottom: 3 lines in a height of 32 get
    // 10 each, with 2 left over. The minimum of 1 keeps rows distinct when there are more lines
    // than pixels.
    const auto rowHeight = juce::jmax (1, area.getHeight() / lines.size());
    for (int i = 0; i < lines.size(); ++i)
        g.drawText (lines[i], area.getX(), area.getY() + i * rowHeight, area.getWidth(), rowHeight, justification, true);
}

// Works out the text colour first, then either paints a plain rectangular label and returns, or
// paints a themed field with its text on top. While the label is being edited its text is left
// out, because the child editor shows it and it would otherwise appear twice.
void PluginLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    const bool enabled = label.isEnabled();
    const bool editing = label.isBeingEdited();
    const bool highlightFlag = flag (label, Style::highlight);

    auto text = label.findColour (juce::Label::textColourId);
    if (highlightFlag)
        text = accentColour.interpolatedWith (textColour, 0.5f);
    // Tested after highlight, so accent wins when both flags are set. Muted is kept apart as a
    // factor and combines with the disabled one: a muted, disabled plain label draws its text at
    // 0.84 * 0.5 = 0.42 of its alpha.
    if (flag (label, Style::accent))
        text = lightTheme ? accentColour.darker (0.08f) : accentColour;
    const auto m = flag (label, Style::muted) ? 0.84f : 1.0f;

    if (! flag (label, Style::themed))
    {
        g.fillAll (label.findColour (juce::Label::backgroundColourId));
        if (! editing)
            drawLabelText (g, label, text.withMultipliedAlpha (m * (enabled ? 1.0f : 0.5f)), false);
        const auto outline = label.findColour (juce::Label::outlineColourId);
        g.setColour (editing ? outline : outline.withMultipliedAlpha (enabled ? 1.0f : 0.5f));
        g.drawRect (label.getLocalBounds());
        return;
    }

    const auto field = fieldBounds (label.getLocalBounds());
    // Focus in a child counts too, so an enabled label remains hot while its editor has the
    // keyboard. The editing ring in the light theme depends on this.
    const bool hot = enabled && (label.isMouseOverOrDragging (true) || label.hasKeyboardFocus (true));
    const bool sliderBox = isSliderBox (label);
    const bool noShadow = flag (label, Style::noshadow);
    const auto k = enabled ? 1.0f : (lightTheme ? 0.45f : 0.5f);

    if (lightTheme)
    {
        // The order of these tests matters. Editing comes first and shows a ring without a fill; a
        // slider box gets a faint wash even if it also has noshadow; other noshadow labels get
        // nothing, so whatever lies behind them stays visible.
        if (hot)
        {
            if (editing)
            {
                g.setColour (selectionColour.withAlpha (0.44f));
                g.drawRoundedRectangle (field, 6.0f, 1.5f);
            }
            else if (sliderBox)
            {
                g.setColour (textColour.withAlpha (0.07f));
                g.fillRoundedRectangle (field, 6.0f);
            }
            else if (! noShadow)
            {
                g.setColour ((highlightFlag ? buttonOnColour : widgetBackgroundColour).interpolatedWith (selectionColour, 0.035f).withMultipliedAlpha (k));
                g.fillRoundedRectangle (field, 6.0f);
                g.setColour (selectionColour.withAlpha (0.34f * k));
                g.drawRoundedRectangle (field, 6.0f, 1.5f);
            }
        }
        else if (! editing && ! sliderBox && ! noShadow)
        {
            g.setColour ((highlightFlag ? buttonOnColour : widgetBackgroundColour).withMultipliedAlpha (k));
            g.fillRoundedRectangle (field, 6.0f);
            g.setColour ((highlightFlag ? selectionColour.withAlpha (0.25f) : textColour.withAlpha (0.16f)).withMultipliedAlpha (k));
            g.drawRoundedRectangle (field, 6.0f, 1.0f);
        }
    }
    else if (! editing)
    {
        if (hot && sliderBox)
        {
            g.setColour (textColour.withAlpha (0.07f));
            g.fillRoundedRectangle (field, 6.0f);
        }
        else if (! noShadow && ! sliderBox)
        {
            // The dark panel starts from the theme's background colour, not from the label's own
            // background colour, which is used for unthemed labels alone.
            auto f = backgroundColour;
            if (! enabled)
                f = f.withMultipliedAlpha (0.55f);
            juce::ColourGradient gradient (shadeTowardBackground (f, 0.65f), 0.0f, field.getY(), shadeAwayFromBackground (f, 0.06f), 0.0f,
                                           field.getBottom(), false);
            gradient.addColour (0.45, shadeTowardBackground (f, 0.4f));
            g.setGradientFill (gradient);
            g.fillRoundedRectangle (field, 6.0f);
            // The texture grows weaker on hover here, while combo fields and text editors make it
            // stronger.
            drawTextureIn (g, roundedPath (field, 6.0f), field, PluginLookAndFeelManager::backgroundTexture, hot ? 0.0768f : 0.096f);

            g.setColour (Colours::black.withAlpha (0.3f));
            g.drawRoundedRectangle (field, 6.0f, 1.0f);
            g.setColour (Colours::black.withAlpha (0.26f));
            g.drawRoundedRectangle (field.reduced (1.0f), 5.0f, 1.0f);
            g.setColour (Colours::white.withAlpha (0.06f));
            g.drawRoundedRectangle (field.reduced (1.0f).translated (0.0f, 1.0f), 5.0f, 1.0f);

            if (enabled && (hot || highlightFlag))
            {
                if (highlightFlag)
                    g.setColour (accentColour.interpolatedWith (textColour, 0.5f).withAlpha (hot ? 0.18f : 0.14f));
                else
                    g.setColour (textColour.withAlpha (0.18f));
                g.drawRoundedRectangle (field, 6.0f, highlightFlag ? 1.5f : 1.0f);
            }
        }
    }
    else if (enabled)
    {
        // Reached in the dark theme while an enabled label is being edited: no panel is painted,
        // just a square outline in the label's own outline colour.
        g.setColour (label.findColour (juce::Label::outlineColourId));
        g.drawRect (label.getLocalBounds());
    }

    if (! editing)
    {
        // Comes after the panel so that the fill does not cover the text. A label's own outline
        // colour is then stroked over the theme's edge, unless it is transparent or the label is a
        // slider box.
        drawLabelText (g, label, text.withMultipliedAlpha (m * k), true);
        const auto outline = label.findColour (juce::Label::outlineColourId);
        if (! sliderBox && ! outline.isTransparent())
        {
            g.setColour (outline.withMultipliedAlpha (k));
            g.drawRoundedRectangle (field, 6.0f, 1.0f);
        }
    }
}

//==============================================================================
void PluginLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const auto background = editor.findColour (juce::TextEditor::backgroundColourId);
    // Flat editors skip theming both here and in drawTextEditorOutline, so the two methods have to
    // agree on this flag.
    if (flag (editor, Style::flat))
    {
        g.fillAll (background);
        return;
    }

    const bool enabled = editor.isEnabled();
    auto base = background.interpolatedWith (Colours::black, lightTheme ? 0.012f : 0.28f);
    if (! enabled)
        base = base.withMultipliedAlpha (0.55f);
    const auto w = static_cast<float> (width), h = static_cast<float> (height);
    const Rectangle<float> field (0.0f, 0.0f, w - 1.0f, h - 1.0f);
    // drawTextEditorOutline repeats this same test. JUCE calls the two methods separately,
    // background before the text and outline after it, so a change to one must be made in the
    // other or fill and outline will react differently.
    const bool hot = enabled && (editor.hasKeyboardFocus (true) || editor.isMouseOverOrDragging (false));

    if (lightTheme)
    {
        auto fill = base.interpolatedWith (widgetBackgroundColour, 0.78f);
        if (hot)
            fill = fill.interpolatedWith (selectionColour, 0.025f);
        g.setColour (fill);
        g.fillRoundedRectangle (field, 6.0f);
        return;
    }

    // The shadow has to come before the gradient, which then covers the part lying under the
    // field.
    drawWidgetShadow (g, editor, field);
    juce::ColourGradient gradient (base.brighter (0.055f), 0.18f * w, 0.0f, base.darker (0.294f), 0.82f * w, h, false);
    gradient.addColour (0.55, base.interpolatedWith (variantColour, 0.04f).darker (0.1f));
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (field, 6.0f);
    drawTextureIn (g, roundedPath (field, 6.0f), field, PluginLookAndFeelManager::backgroundTexture, hot ? 0.0552f : 0.048f);
    // The field ends at w - 1, so a gloss starting at 2 and w - 5 wide leaves 2 pixels free on
    // both sides: for a width of 100 it runs from 2 to 97 within a field from 0 to 99.
    drawGloss (g, { 2.0f, 2.0f, w - 5.0f, 0.55f * (h - 5.0f) }, 0.07f);
}

void PluginLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const bool enabled = editor.isEnabled();
    if (flag (editor, Style::flat))
    {
        // A disabled flat editor gets no outline at all, whereas a themed one in the light theme
        // keeps a faint one at 0.18 * 0.42, about 0.08.
        if (enabled)
        {
            g.setColour (editor.findColour (juce::TextEditor::outlineColourId));
            g.drawRect (0, 0, width, height);
        }
        return;
    }

    const auto w = static_cast<float> (width), h = static_cast<float> (height);
    const Rectangle<float> field (0.5f, 0.5f, w - 2.0f, h - 2.0f);
    const bool hot = enabled && (editor.hasKeyboardFocus (true) || editor.isMouseOverOrDragging (false));

    if (lightTheme)
    {
        const auto colour = hot ? selectionColour.withAlpha (0.4f) : textColour.withAlpha (0.18f);
        g.setColour (colour.withMultipliedAlpha (enabled ? 1.0f : 0.42f));
        g.drawRoundedRectangle (field, 6.0f, hot ? 1.5f : 1.0f);
        return;
    }

    g.setColour (Colours::black.withAlpha (0.34f));
    g.drawRoundedRectangle (0.0f, 0.0f, w - 1.0f, h - 1.0f, 6.0f, 1.0f);
    g.setColour (Colours::black.withAlpha (0.2f));
    g.drawRoundedRectangle (1.0f, 1.0f, w - 3.0f, h - 3.0f, 5.0f, 1.0f);
    g.setColour (Colours::white.withAlpha (0.06f));
    g.drawRoundedRectangle (1.0f, 2.0f, w - 3.0f, h - 3.0f, 5.0f, 1.0f);
    if (hot)
    {
        const auto glow = variantColour.interpolatedWith (textColour, 0.35f);
        g.setColour (glow.withAlpha (0.14f));
        g.drawRoundedRectangle (field, 6.0f, 2.5f);
        g.setColour (glow.withAlpha (0.3f));
        g.drawRoundedRectangle (field, 6.0f, 1.5f);
    }
}

//==============================================================================
void PluginLookAndFeel::drawPopupMenuPanel (juce::Graphics& g, int width, int height, bool hasTargetComponent)
{
    const auto w = static_cast<float> (width), h = static_cast<float> (height);
    // A menu with a target component fills its whole window, while a free one is inset by 2 pixels
    // on each side. The corner radius follows the height up to a limit of 7: a panel 30 high gets
    // 5.4, one 40 high gets 7.
    const auto panel = hasTargetComponent ? Rectangle<float> (0.0f, 0.0f, w, h) : Rectangle<float> (2.0f, 2.0f, w - 4.0f, h - 4.0f);
    const auto corner = juce::jmin (0.18f * panel.getHeight(), 7.0f);
    const bool light = lightTheme;

    // The rounded panel does not reach the window's corners. Where the window cannot be
    // see-through, or the menu has a target component, the whole area is first filled with a
    // similar colour so that the corners hold no unpainted pixels.
    if (hasTargetComponent || ! juce::Desktop::canUseSemiTransparentWindows())
        g.fillAll (backgroundColour.brighter (light ? 0.2f : 0.04f));

    const auto base = backgroundColour.brighter (light ? 0.24f : 0.05f).interpolatedWith (variantColour, 0.02f);
    // The final true makes this gradient radial: brightest near the top left and darkest at the
    // distance of the bottom right corner.
    juce::ColourGradient gradient (base.brighter (light ? 0.03f : 0.055f), panel.getX() + 0.2f * panel.getWidth(),
                                   panel.getY() + 0.1f * panel.getHeight(), base.darker (light ? 0.14f : 0.245f), panel.getRight(),
                                   panel.getBottom(), true);
    gradient.addColour (0.55, base.darker (light ? 0.06f : 0.126f));
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (panel, corner);
    drawTextureIn (g, roundedPath (panel, corner), panel, PluginLookAndFeelManager::backgroundTexture, light ? 0.0384f : 0.0576f);

    g.setColour (Colours::black.withAlpha (light ? 0.12f : 0.42f));
    g.drawRoundedRectangle (panel, corner, 1.0f);
    const auto inner = panel.reduced (1.0f);
    const auto innerCorner = juce::jmax (1.0f, corner - 1.0f);
    g.setColour (Colours::black.withAlpha (light ? 0.1f : 0.28f));
    g.drawRoundedRectangle (inner, innerCorner, 1.0f);
    g.setColour (Colours::white.withAlpha (light ? 0.12f : 0.06f));
    g.drawRoundedRectangle (inner.translated (0.0f, 1.0f), innerCorner, 1.0f);
}

void PluginLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    drawPopupMenuPanel (g, width, height, false);
}

void PluginLookAndFeel::drawPopupMenuBackgroundWithOptions (juce::Graphics& g, int width, int height, const juce::PopupMenu::Options& options)
{
    drawPopupMenuPanel (g, width, height, options.getTargetComponent() != nullptr);
}

// Paints from back to front: the highlight, then the icon or tick, the text, the shortcut and the
// submenu arrow. The columns are cut from the row before those contents are drawn, so that they
// cannot overlap. A separator returns early and ignores the other arguments.
void PluginLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const Rectangle<int>& area, bool isSeparator, bool isActive,
                                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                           const juce::String& shortcutKeyText, const juce::Drawable* icon, const Colour* textColourToUse)
{
    const auto fa = area.toFloat();
    if (isSeparator)
    {
        const auto y = std::floor (fa.getCentreY());
        g.setColour (Colours::black.withAlpha (lightTheme ? 0.1f : 0.35f));
        g.fillRect (fa.getX() + 8.0f, y, fa.getWidth() - 16.0f, 1.0f);
        if (! lightTheme)
        {
            g.setColour (Colours::white.withAlpha (0.05f));
            g.fillRect (fa.getX() + 8.0f, y + 1.0f, fa.getWidth() - 16.0f, 1.0f);
        }
        return;
    }

    if (isHighlighted)
    {
        // The limits at zero keep tiny rows from giving a negative size. A row 26 high gives a
        // highlight 24 high with the full radius of 6; a row 12 high gives 10 and a radius of 4.5.
        const Rectangle<float> r (fa.getX() + 3.0f, fa.getY() + 1.0f, juce::jmax (0.0f, fa.getWidth() - 6.0f), juce::jmax (0.0f, fa.getHeight() - 2.0f));
        const auto corner = juce::jmin (0.45f * r.getHeight(), 6.0f);
        if (lightTheme)
        {
            const auto sel = accentColour.darker (0.08f);
            const auto fill0 = backgroundColour.interpolatedWith (Colours::white, 0.58f);
            if (isActive)
            {
                g.setColour (fill0.interpolatedWith (sel, 0.13f));
                g.fillRoundedRectangle (r, corner);
                g.setColour (sel.withAlpha (0.32f));
                g.drawRoundedRectangle (r, corner, 1.0f);
                g.setColour (sel.withAlpha (0.82f));
                g.fillRoundedRectangle (r.getX(), r.getY() + 4.0f, 2.0f, r.getHeight() - 8.0f, 1.0f);
            }
            else
            {
                g.setColour (backgroundColour.interpolatedWith (fill0.interpolatedWith (sel, 0.05f), 0.48f));
                g.fillRoundedRectangle (r, corner);
                g.setColour (sel.withAlpha (0.14f));
                g.drawRoundedRectangle (r, corner, 1.0f);
            }
        }
        else
        {
            auto base = backgroundColour.brighter (0.06f).interpolatedWith (variantColour, 0.1f);
            if (! isActive)
                base = base.withMultipliedAlpha (0.6f);
            juce::ColourGradient gradient (base.brighter (0.055f), r.getX() + 0.2f * r.getWidth(), r.getY() + 0.1f * r.getHeight(),
                                           base.darker (0.238f), r.getRight(), r.getBottom(), true);
            gradient.addColour (0.55, base.darker (0.126f));
            g.setGradientFill (gradient);
            g.fillRoundedRectangle (r, corner);
            drawTextureIn (g, roundedPath (r, corner), r, PluginLookAndFeelManager::backgroundTexture, 0.0528f);
            g.setColour (Colours::black.withAlpha (0.28f));
            g.drawRoundedRectangle (r, corner, 1.0f);
            if (isActive)
            {
                g.setColour (variantColour.withAlpha (0.35f));
                // A wider, fainter bar lies under the narrow one and extends a pixel beyond it on
                // each side, so the marker seems to glow. Inactive rows get no marker.
                g.fillRoundedRectangle (r.getX() - 1.0f, r.getY() + 4.0f, 5.0f, r.getHeight() - 8.0f, 1.0f);
                g.setColour (variantColour.withAlpha (0.8f));
                g.fillRoundedRectangle (r.getX(), r.getY() + 4.0f, 3.0f, r.getHeight() - 8.0f, 1.0f);
            }
        }
    }

    auto font = getPopupMenuFont();
    // Limits the font so that 1.3 times its height fits the row less 2 pixels. A row of 26 allows
    // about 18.5, so the 14 point menu font stays; a row of 18 cuts it to about 12.3.
    const auto maxHeight = juce::jmax (1.0f, (fa.getHeight() - 2.0f) / 1.3f);
    if (font.getHeight() > maxHeight)
        font = font.withHeight (maxHeight);

    const int width = area.getWidth();
    // Side padding shrinks with the row: 5 from a width of 100, 3 at 60, none below 20. At 200
    // wide, usable is 188; a font height of 14 gives a 14 pixel icon column and leaves 174 for
    // text.
    const int p = width >= 100 ? 5 : (width >= 20 ? width / 20 : 0);
    const int usable = juce::jmax (0, width - 2 - 2 * p);
    const int top = area.getY() + 1, columnHeight = area.getHeight() - 2;
    const int iconWidth = juce::jmin (usable, juce::jmax (1, juce::roundToInt (font.getHeight())));
    // The icon column is set aside even when there is no icon or tick, which keeps the text of all
    // rows of the same size aligned.
    Rectangle<int> iconColumn (area.getX() + p + 1, top, iconWidth, columnHeight);
    Rectangle<int> textColumn (iconColumn.getRight(), top, usable - iconWidth, columnHeight);
    Rectangle<int> arrowColumn, shortcutColumn;

    if (hasSubMenu)
    {
        // The arrow is cut from the right before the shortcut, so it ends up outermost. Each width
        // is limited to what remains, so narrow rows lose text space first and no column gets a
        // negative width.
        const int arrowWidth = juce::jmin (textColumn.getWidth(), juce::jmax (1, static_cast<int> (0.6f * font.getAscent())));
        arrowColumn = textColumn.removeFromRight (arrowWidth);
        if (textColumn.getWidth() >= 3)
            textColumn.removeFromRight (3);
    }
    if (shortcutKeyText.isNotEmpty())
    {
        // Rounded up so that a fraction of a pixel does not cause the shortcut to be cut short.
        // The gap before it is as wide as three spaces in the current font.
        const int shortcutWidth = juce::jmin (textColumn.getWidth(), juce::roundToInt (std::ceil (font.getStringWidthFloat (shortcutKeyText))));
        shortcutColumn = textColumn.removeFromRight (shortcutWidth);
        textColumn.removeFromRight (juce::jmin (textColumn.getWidth(), juce::roundToInt (font.getStringWidthFloat ("   "))));
    }

    auto colour = textColourToUse != nullptr ? *textColourToUse : textColour;
    // For active items withAlpha replaces the alpha, so transparency in a custom text colour is
    // lost; inactive items scale it instead. The shortcut and arrow below also replace it, through
    // sideAlpha.
    colour = isActive ? colour.withAlpha (isHighlighted ? 1.0f : 0.86f) : colour.withMultipliedAlpha (0.45f);

    // An icon takes the place of the tick, as both share this column: a ticked item with an icon
    // shows just the icon.
    if (icon != nullptr)
    {
        icon->drawWithin (g, iconColumn.reduced (2).toFloat(), juce::RectanglePlacement::centred, isActive ? 1.0f : 0.45f);
    }
    else if (isTicked)
    {
        const auto box = iconColumn.toFloat();
        const auto inner = box.reduced (juce::jmax (1.0f, 0.18f * box.getWidth()), juce::jmax (1.0f, 0.25f * box.getHeight()));
        juce::Path tick;
        tick.startNewSubPath (inner.getX() + 0.18f * inner.getWidth(), inner.getCentreY());
        tick.lineTo (inner.getX() + 0.42f * inner.getWidth(), inner.getY() + 0.78f * inner.getHeight());
        tick.lineTo (inner.getX() + 0.86f * inner.getWidth(), inner.getY() + 0.22f * inner.getHeight());
        const auto tickColour = isActive ? textColour.interpolatedWith (variantColour, 0.25f) : textColour.withMultipliedAlpha (0.45f);
        g.setColour (tickColour.withAlpha (0.95f));
        g.strokePath (tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setFont (font);
    g.setColour (colour);
    g.drawText (text, textColumn, juce::Justification::centredLeft, true);

    const auto sideAlpha = [&] (float highlighted, float active, float inactive)
    { return ! isActive ? inactive : (isHighlighted ? highlighted : active); };

    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour (colour.withAlpha (sideAlpha (0.85f, 0.65f, 0.35f)));
        g.drawText (shortcutKeyText, shortcutColumn, juce::Justification::centredRight, true);
    }

    if (hasSubMenu && ! arrowColumn.isEmpty())
    {
        const auto centre = arrowColumn.toFloat().getCentre();
        juce::Path arrow;
        arrow.addTriangle (centre.x - 2.5f, centre.y - 3.0f, centre.x + 2.5f, centre.y, centre.x - 2.5f, centre.y + 3.0f);
        g.setColour (colour.withAlpha (sideAlpha (0.9f, 0.7f, 0.35f)));
        g.fillPath (arrow);
    }
}

juce::Font PluginLookAndFeel::getPopupMenuFont()
{
    return getManager().getFancyFont (14.0f);
}

int PluginLookAndFeel::getMenuWindowFlags()
{
    return 0;
}

void PluginLookAndFeel::preparePopupMenuWindow (juce::Component& window)
{
    // A see-through window lets the area outside the rounded corners show what is behind the menu.
    // The same platform check in drawPopupMenuPanel decides whether that area is filled, so the
    // two must stay in step. A menu hosted inside another component is left unchanged.
    if (window.isOnDesktop() && juce::Desktop::canUseSemiTransparentWindows())
        window.setOpaque (false);
}
