/*
 * Fills, copies, loads and saves the engine's level snapshots, which sit behind one mutex with a
 * slot for each type. A capture asked for off the message thread becomes a bit and an async
 * update, and the handler then repeats the call on the message thread, where the histograms are
 * copied. Import and export each have a synchronous file version, which returns a juce::Result,
 * and a dialog version that calls it once a file is chosen.
 */
#include "zyv_loudness/engine/Loudness.h"

#include <juce_gui_basics/juce_gui_basics.h>

void Loudness::setSnapshotChannelCount (int channels)
{
    const PluginLocked<LoudnessSnapshots>::Access access (snapshots);
    access->setChannelCount (channels);
}

void Loudness::SnapshotCapture::handleAsyncUpdate()
{
    // Taking and clearing the bits in one step keeps a request that arrives during the loop: it
    // sets its bit afresh and triggers another update. Bits 0 and 2 set give 5, so types 0 and 2
    // are both captured by one call.
    const auto pending = types.exchange (0);

    for (int type = 0; type < LoudnessSnapshots::numSlots; ++type)
        if ((pending & (1 << type)) != 0)
            engine.captureSnapshot (type);
}

void Loudness::captureSnapshot (int type)
{
    // The range check also keeps the shift below within the bits that handleAsyncUpdate looks at.
    if (type < 0 || type >= LoudnessSnapshots::numSlots)
        return;

    // Copying the histograms allocates: never on the audio thread.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // The bit is set before the trigger, so the handler finds it; several requests for one
        // type before it runs merge into a single capture.
        snapshotCapture.types.fetch_or (1 << type);
        snapshotCapture.triggerAsyncUpdate();
        return;
    }

    // A private copy, one row of bucket counts per channel, lets the history mutex go before the
    // snapshot mutex is taken.
    std::vector<std::vector<float>> live;

    {
        const PluginLocked<LoudnessHistory>::Access access (history);
        const auto& levels = access->levelSet;
        // A measurement type outside the histograms' range falls to the nearest valid one, so the
        // lookup below gets a usable index.
        const auto kind = juce::jlimit (0, LoudnessHistograms::numTypes - 1, getMeasurementType());
        live.resize (static_cast<std::size_t> (levels.getNumChannels()));

        for (int c = 0; c < levels.getNumChannels(); ++c)
        {
            const auto& histogram = levels.getHistogram (c, kind, type);
            auto& buckets = live[static_cast<std::size_t> (c)];
            buckets.resize (static_cast<std::size_t> (histogram.getNumBins()));

            for (int b = 0; b < histogram.getNumBins(); ++b)
                buckets[static_cast<std::size_t> (b)] = static_cast<float> (histogram.getBin (b));
        }
    }

    // After the history mutex: the snapshot mutex is last in the lock order.
    const PluginLocked<LoudnessSnapshots>::Access access (snapshots);
    // The two counts are read under different locks and may differ: 6 live channels against 2 in
    // the snapshots copy only the first 2.
    const auto channels = std::min (static_cast<int> (live.size()), access->getChannelCount());

    for (int c = 0; c < channels; ++c)
    {
        const auto& buckets = live[static_cast<std::size_t> (c)];
        // An empty histogram has nothing to keep: the channel stays armed.
        const bool counted = std::any_of (buckets.begin(), buckets.end(), [] (float b) { return b != 0.0f; });

        // A channel that is not pending keeps what it holds, even when a repeated capture finds
        // new counts.
        if (counted && access->isPending (type, c))
            access->setChannelBuckets (type, c, static_cast<int> (buckets.size()), buckets.data());
    }
}

void Loudness::copySnapshot (int fromType, int toType)
{
    // Before the snapshot mutex: switching it on arms the type through the routing, which takes it.
    setSnapshotEnable (toType, true);

    const PluginLocked<LoudnessSnapshots>::Access access (snapshots);
    access->copySnapshot (fromType, toType);
}

juce::Result Loudness::importSnapshotFromFile (int type, const juce::File& file)
{
    // As in copySnapshot, enabling comes before the lock, because it takes the snapshot mutex
    // itself.
    setSnapshotEnable (type, true);

    const PluginLocked<LoudnessSnapshots>::Access access (snapshots);
    return access->importFromFile (type, file);
}

juce::Result Loudness::exportSnapshotToFile (int type, const juce::File& file)
{
    const PluginLocked<LoudnessSnapshots>::Access access (snapshots);
    // The leading :: picks the free function; unqualified, the name would find this member, which
    // hides it.
    return ::exportSnapshotToFile (*access, type, file);
}

void Loudness::importSnapshot (int type, juce::Component* parent)
{
    // The member keeps the chooser alive after this call returns, since launchAsync does not wait.
    // Export uses the same member, so a later dialog replaces an earlier one.
    snapshotChooser = std::make_shared<juce::FileChooser> ("Import snapshot...", juce::File(), "*.xml", true, false, parent);
    snapshotChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                  [this, type] (const juce::FileChooser& chooser)
                                  {
                                      const auto result = chooser.getURLResult();
                                      // A cancelled dialog gives an empty URL, which is not a
                                      // local file, so it ends here without a message.
                                      if (! result.isLocalFile())
                                          return;

                                      if (const auto imported = importSnapshotFromFile (type, result.getLocalFile()); imported.failed())
                                          juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                                  "Import snapshot", imported.getErrorMessage());
                                  });
}

void Loudness::exportSnapshot (int type, juce::Component* parent)
{
    snapshotChooser = std::make_shared<juce::FileChooser> ("Export snapshot...", juce::File(), "*.xml", true, false, parent);
    snapshotChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                                  [this, type] (const juce::FileChooser& chooser)
                                  {
                                      const auto result = chooser.getURLResult();
                                      if (! result.isLocalFile())
                                          return;

                                      // A type without a snapshot writes nothing, quietly; a failed write is shown.
                                      {
                                          // The inner block releases this access before
                                          // exportSnapshotToFile takes its own.
                                          const PluginLocked<LoudnessSnapshots>::Access access (snapshots);
                                          if (! access->hasSnapshot (type))
                                              return;
                                      }

                                      if (const auto written = exportSnapshotToFile (type, result.getLocalFile()); written.failed())
                                          juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                                  "Export snapshot", written.getErrorMessage());
                                  });
}
