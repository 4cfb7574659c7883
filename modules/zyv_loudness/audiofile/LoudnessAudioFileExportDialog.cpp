/*
 * Shows a modal window in which the user sets the folder and name pattern of a batch export. The
 * fields are filled from the engine, OK writes them back, and the caller reads the engine again
 * once showModal returns true. The buttons all report to buttonClicked, which closes the window
 * through endDialog with 1 for OK and 0 for Cancel. The pattern is not checked here; the batch
 * export does that before it uses it.
 */
#include "zyv_loudness/audiofile/LoudnessAudioFileExportDialog.h"

#include "zyv_common/gui/PluginLookAndFeel.h"
#include "zyv_loudness/engine/Loudness.h"
#include "zyv_loudness/processor/LoudnessAudioProcessor.h"

LoudnessAudioFileExportDialog::LoudnessAudioFileExportDialog (Loudness& owner) : engine (owner)
{
    // The folder can be changed only through Browse, so the user cannot type a path by hand.
    folderField.setReadOnly (true);

    for (auto* component : std::initializer_list<juce::Component*> { &folderLabel, &patternLabel, &folderField, &patternField,
                                                                     &noteLabel, &browseButton, &resetButton, &okButton, &cancelButton })
        addAndMakeVisible (component);

    for (auto* button : { &browseButton, &resetButton, &okButton, &cancelButton })
        button->addListener (this);

    // False keeps the first fill from sending change messages.
    folderField.setText (engine.getExportDirectory(), false);
    patternField.setText (engine.getExportPattern(), false);
    // Sizing comes last because it triggers resized(), which lays out the children added above.
    setSize (600, 140);
}

LoudnessAudioFileExportDialog::~LoudnessAudioFileExportDialog()
{
    for (auto* button : { &browseButton, &resetButton, &okButton, &cancelButton })
        button->removeListener (this);
}

// Compares the visible text exactly, so renaming a button also changes what callers must pass.
juce::TextButton* LoudnessAudioFileExportDialog::getButton (const juce::String& text) noexcept
{
    for (auto* button : { &browseButton, &resetButton, &okButton, &cancelButton })
        if (button->getButtonText() == text)
            return button;

    return nullptr;
}

// The result becomes the return value of runModal. Without a surrounding DialogWindow this does
// nothing, so the buttons also work on a dialog that is not shown in one.
void LoudnessAudioFileExportDialog::endDialog (int result)
{
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (result);
}

void LoudnessAudioFileExportDialog::buttonClicked (juce::Button* button)
{
    if (button == &browseButton)
    {
       #if JUCE_MODAL_LOOPS_PERMITTED
        // The chooser starts in the user's home folder, not in the folder now set. Without modal
        // loops Browse does nothing.
        juce::FileChooser chooser ("Select export directory...", juce::File::getSpecialLocation (juce::File::userHomeDirectory), "*", true);

        if (chooser.browseForDirectory())
            folderField.setText (chooser.getResult().getFullPathName(), true);
       #endif
    }
    else if (button == &resetButton)
    {
        // Reset stores the pattern at once, without waiting for OK, and the field then shows what
        // the engine holds. With this pattern song.flac is exported as song-optimized.wav.
        engine.setExportPattern ("%filename%-optimized");
        patternField.setText (engine.getExportPattern(), true);
    }
    else if (button == &okButton)
    {
        // Both values are stored before the window closes, because the batch reads them from the
        // engine as soon as showModal returns.
        engine.setExportDirectory (folderField.getText());
        engine.setExportPattern (patternField.getText());
        endDialog (1);
    }
    else if (button == &cancelButton)
    {
        endDialog (0);
    }
}

void LoudnessAudioFileExportDialog::resized()
{
    using Item = juce::FlexItem;
    // At a height of 140 the margins leave 120 pixels. Four rows and two gaps take 104, and the
    // flexible item above the buttons gets the other 16.
    constexpr float rowHeight = 22.0f, gap = 8.0f, side = 120.0f;

    const auto row = [] (std::initializer_list<Item> items)
    {
        juce::FlexBox box;
        box.flexDirection = juce::FlexBox::Direction::row;
        box.items.addArray (items);
        return box;
    };

    // The rows must stay named locals: the column's items only point to these boxes, which have to
    // live until performLayout is done.
    auto row1 = row ({ Item (folderLabel).withWidth (side), Item (folderField).withFlex (1.0f), Item().withWidth (gap),
                       Item (browseButton).withWidth (side) });
    auto row2 = row ({ Item (patternLabel).withWidth (side), Item (patternField).withFlex (1.0f), Item (resetButton).withWidth (side) });
    auto row3 = row ({ Item().withWidth (side), Item (noteLabel).withFlex (1.0f), Item().withWidth (side) });
    auto row4 = row ({ Item().withFlex (1.0f), Item (okButton).withWidth (side), Item (cancelButton).withWidth (side) });

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (Item (row1).withHeight (rowHeight));
    column.items.add (Item().withHeight (gap));
    column.items.add (Item (row2).withHeight (rowHeight));
    column.items.add (Item().withHeight (gap));
    column.items.add (Item (row3).withHeight (rowHeight));
    column.items.add (Item().withFlex (1.0f));
    column.items.add (Item (row4).withHeight (rowHeight));
    column.performLayout (getLocalBounds().reduced (10));
}

bool LoudnessAudioFileExportDialog::showModal (Loudness& engine, LoudnessAudioProcessor* processor)
{
   #if JUCE_MODAL_LOOPS_PERMITTED
    juce::DialogWindow::LaunchOptions options;
    auto* dialog = new LoudnessAudioFileExportDialog (engine);
    // The window owns the dialog from here on and deletes it, so it must not be deleted here. The
    // engine is held by reference and has to outlive the window.
    options.content.setOwned (dialog);

    if (auto* manager = engine.getLookAndFeelManager())
    {
        manager->applyLookAndFeel (dialog, 1);
        options.dialogBackgroundColour = manager->getLookAndFeel (1)->findColour (juce::ResizableWindow::backgroundColourId);
    }

    options.dialogTitle = "Batch Export";
    // A window needs a visible fill, so a transparent colour is replaced by dark grey.
    if (options.dialogBackgroundColour.isTransparent())
        options.dialogBackgroundColour = juce::Colours::darkgrey;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;

    // Without an open editor the component to centre around stays unset.
    if (processor != nullptr)
        if (auto* editor = processor->getActiveEditor())
            options.componentToCentreAround = editor->findParentComponentOfClass<juce::DocumentWindow>();

    // Only OK ends with 1, so Escape and the close button count as Cancel.
    return options.runModal() == 1;
   #else
    // Where modal loops are not permitted, false makes an interactive batch export end as if
    // cancelled.
    juce::ignoreUnused (engine, processor);
    return false;
   #endif
}
