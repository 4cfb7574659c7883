// The control of the Ardour check: a plain delay built with the framework and nothing else, run
// the same way as the product (a program from its list, then an export). Its programs move its
// latency as the product's presets do; the framework's own client tells the host of it. A crash
// the host shows with this plug-in as often as with the product is the host's, not the product's.
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace
{
struct Program
{
    const char* name;
    double delaySeconds;
};

constexpr std::array<Program, 3> programs { { { "Short", 0.101 }, { "Medium", 0.151 }, { "Long", 3.0 } } };
} // namespace

class ControlDelayProcessor final : public juce::AudioProcessor
{
public:
    ControlDelayProcessor()
        : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                           .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
        addParameter (mix = new juce::AudioParameterFloat ({ "mix", 1 }, "Mix", 0.0f, 1.0f, 1.0f));
    }

    const juce::String getName() const override { return "ZYV Control Delay"; }

    void prepareToPlay (double sampleRate, int) override
    {
        rate = sampleRate;
        applyDelay();
    }

    void releaseResources() override {}

    using AudioProcessor::processBlock;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const juce::ScopedLock lock (delayLock);
        const auto length = line.getNumSamples();
        const auto wet = mix->get();

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int c = 0; c < juce::jmin (buffer.getNumChannels(), line.getNumChannels()); ++c)
            {
                const auto in = buffer.getSample (c, i);
                const auto out = length > 0 ? line.getSample (c, position) : in;
                if (length > 0)
                    line.setSample (c, position, in);
                buffer.setSample (c, i, wet * out + (1.0f - wet) * in);
            }

            if (length > 0)
                position = (position + 1) % length;
        }
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet() && ! layouts.getMainInputChannelSet().isDisabled();
    }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return static_cast<int> (programs.size()); }
    int getCurrentProgram() override { return current; }

    void setCurrentProgram (int index) override
    {
        if (! juce::isPositiveAndBelow (index, getNumPrograms()))
            return;

        current = index;
        applyDelay();
    }

    const juce::String getProgramName (int index) override
    {
        return juce::isPositiveAndBelow (index, getNumPrograms()) ? programs[static_cast<size_t> (index)].name : "";
    }

    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& data) override
    {
        juce::MemoryOutputStream (data, false).writeInt (current);
    }

    void setStateInformation (const void* data, int size) override
    {
        if (size >= 4)
            setCurrentProgram (juce::MemoryInputStream (data, static_cast<size_t> (size), false).readInt());
    }

private:
    void applyDelay()
    {
        const auto samples = juce::roundToInt (programs[static_cast<size_t> (current)].delaySeconds * rate);

        {
            const juce::ScopedLock lock (delayLock);
            line.setSize (2, samples);
            line.clear();
            position = 0;
        }

        setLatencySamples (samples);
    }

    juce::AudioParameterFloat* mix = nullptr;
    juce::AudioBuffer<float> line;
    juce::CriticalSection delayLock;
    double rate = 48000.0;
    int position = 0;
    int current = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlDelayProcessor)
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ControlDelayProcessor();
}
