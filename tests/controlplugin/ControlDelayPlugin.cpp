// The controls of the Ardour check: plain delays built with the framework and nothing else, run the
// same way as the product (a program from its list or none, then an export).
//
// "ZYV Control Delay" is the fair control: as many host parameters as the product, a fixed latency
// told once at construction, programs that change only its own mix, and no call into the host from
// any thread: what the host sees of it comes back from the calls the host makes. A crash the host
// shows with it as often as with the product is the host's, not the product's.
//
// "ZYV Control Meter" (ZYV_CONTROL_OUTPUT_PARAMETERS=1) is the same delay that also writes two
// output parameters from its audio thread on every block, as the product's gain meter and gain
// write do: a read-only meter and an automatable value. The framework's client hands both to the
// host in the block's output parameter queue. It shows what a host does with those changes alone.
//
// "ZYV Control Shape" (ZYV_CONTROL_SHAPE=1) has the product's outward shape: a stereo sidechain
// bus, as many programs, and one program ("Long") whose latency is longer, told the host the
// framework's own way. Its exports are compared sample by sample with the product's.
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cmath>

#ifndef ZYV_CONTROL_OUTPUT_PARAMETERS
 #define ZYV_CONTROL_OUTPUT_PARAMETERS 0
#endif
#ifndef ZYV_CONTROL_SHAPE
 #define ZYV_CONTROL_SHAPE 0
#endif

namespace
{
struct Program
{
    const char* name;
    float mix;
};

constexpr std::array<Program, 3> programs { { { "Full", 1.0f }, { "Half", 0.5f }, { "Light", 0.25f } } };

// The product's host parameter count, its program count, and its default and longest factory
// latencies at 48 kHz.
constexpr int hostParameterCount = 183;
constexpr int fixedLatency = 4848;
#if ZYV_CONTROL_SHAPE
constexpr int programCount = 36;
constexpr int longProgram = 1;
constexpr int longLatency = 7248;
#else
constexpr int programCount = static_cast<int> (programs.size());
#endif

class MeterParameter final : public juce::AudioParameterFloat
{
public:
    MeterParameter (const juce::String& id, const juce::String& meterName)
        : AudioParameterFloat ({ id, 1 }, meterName, juce::NormalisableRange<float> (-60.0f, 0.0f), 0.0f)
    {
    }

    Category getCategory() const override { return compressorLimiterGainReductionMeter; }
    bool isAutomatable() const override { return false; }
};
} // namespace

class ControlDelayProcessor final : public juce::AudioProcessor
{
public:
    ControlDelayProcessor()
        : AudioProcessor (makeBuses())
    {
        addParameter (mix = new juce::AudioParameterFloat ({ "mix", 1 }, "Mix", 0.0f, 1.0f, 1.0f));

       #if ZYV_CONTROL_OUTPUT_PARAMETERS
        addParameter (meter = new MeterParameter ("gainReduction", "Gain reduction"));
        addParameter (written = new juce::AudioParameterFloat ({ "gainWrite", 1 }, "Gain write", -60.0f, 60.0f, 0.0f));
       #endif

        // Inert parameters up to the product's count: the host builds and keeps as many controls.
        // ZYV_CONTROL_PARAMETERS and ZYV_CONTROL_LATENCY (samples) set other counts, only to find
        // what a host's fault follows.
        const auto count = juce::SystemStats::getEnvironmentVariable ("ZYV_CONTROL_PARAMETERS", juce::String (hostParameterCount)).getIntValue();
        for (int i = getParameters().size(); i < count; ++i)
            addParameter (new juce::AudioParameterFloat ({ "p" + juce::String (i), 1 }, "Parameter " + juce::String (i), 0.0f, 1.0f, 0.5f));

        // Before the client exists: the host reads it and is never told of a change.
        if (latency > 0)
            setLatencySamples (latency);

        delay = latency;
    }

    static BusesProperties makeBuses()
    {
        auto buses = BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                      .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
       #if ZYV_CONTROL_SHAPE
        buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), true);
       #endif
        return buses;
    }

   #if ZYV_CONTROL_OUTPUT_PARAMETERS
    const juce::String getName() const override { return "ZYV Control Meter"; }
   #elif ZYV_CONTROL_SHAPE
    const juce::String getName() const override { return "ZYV Control Shape"; }
   #else
    const juce::String getName() const override { return "ZYV Control Delay"; }
   #endif

    void prepareToPlay (double, int) override
    {
        // Room for the longest program's delay: a program change allocates nothing.
       #if ZYV_CONTROL_SHAPE
        line.setSize (2, juce::jmax (1, latency, longDelay));
       #else
        line.setSize (2, juce::jmax (1, latency));
       #endif
        line.clear();
        position = 0;
    }

    void releaseResources() override {}

    using AudioProcessor::processBlock;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // As long on the audio thread as the product's block, where a host's fault follows the time
        // its process callback takes.
        if (blockMicros > 0)
        {
            const auto until = juce::Time::getHighResolutionTicks() + juce::Time::secondsToHighResolutionTicks (blockMicros * 1.0e-6);

            while (juce::Time::getHighResolutionTicks() < until)
            {
            }
        }

        const auto wet = mix->get() * programMix.load();
        const auto channels = latency > 0 ? juce::jmin (buffer.getNumChannels(), line.getNumChannels()) : 0;
        const auto length = line.getNumSamples();
        const auto lag = juce::jlimit (1, length, delay.load());
        float peak = buffer.getNumSamples() > 0 ? buffer.getMagnitude (0, buffer.getNumSamples()) : 0.0f;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int c = 0; c < channels; ++c)
            {
                const auto in = buffer.getSample (c, i);
                const auto out = line.getSample (c, (position + length - lag) % length);
                line.setSample (c, position, in);
                buffer.setSample (c, i, wet * out + (1.0f - wet) * in);
            }

            if (channels > 0)
                position = (position + 1) % length;
        }

       #if ZYV_CONTROL_OUTPUT_PARAMETERS
        // A level that moves with the input, written every block as the product's meter is.
        const auto level = juce::jlimit (-60.0f, 0.0f, juce::Decibels::gainToDecibels (peak, -60.0f));
        *meter = level;
        *written = level;
       #else
        juce::ignoreUnused (peak);
       #endif
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        // The sidechain is heard by nothing: any width, or none.
        return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet() && ! layouts.getMainInputChannelSet().isDisabled();
    }

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return programCount; }
    int getCurrentProgram() override { return current; }

    void setCurrentProgram (int index) override
    {
        if (! juce::isPositiveAndBelow (index, getNumPrograms()))
            return;

        current = index;
       #if ZYV_CONTROL_SHAPE
        programMix = 1.0f;
        // The framework tells the host of the new latency its own way.
        if (latency > 0)
        {
            delay = index == longProgram ? longDelay : latency;
            setLatencySamples (delay.load());
        }
       #else
        programMix = programs[static_cast<size_t> (index)].mix;
       #endif
    }

    const juce::String getProgramName (int index) override
    {
        if (! juce::isPositiveAndBelow (index, getNumPrograms()))
            return {};

       #if ZYV_CONTROL_SHAPE
        return index == 0 ? juce::String ("Default") : index == longProgram ? juce::String ("Long") : "Program " + juce::String (index + 1);
       #else
        return programs[static_cast<size_t> (index)].name;
       #endif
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
    juce::AudioParameterFloat* mix = nullptr;
   #if ZYV_CONTROL_OUTPUT_PARAMETERS
    juce::AudioParameterFloat* meter = nullptr;
    juce::AudioParameterFloat* written = nullptr;
   #endif
    const int latency = juce::jmax (0, juce::SystemStats::getEnvironmentVariable ("ZYV_CONTROL_LATENCY", juce::String (fixedLatency)).getIntValue());
    // ZYV_CONTROL_BLOCK_MICROS: microseconds each block spends on the audio thread besides the delay.
    const int blockMicros = juce::jlimit (0, 1000000, juce::SystemStats::getEnvironmentVariable ("ZYV_CONTROL_BLOCK_MICROS", "0").getIntValue());
   #if ZYV_CONTROL_SHAPE
    // ZYV_CONTROL_LONG_LATENCY lengthens "Long" as far as the product's longest look-ahead (144048).
    const int longDelay = juce::jmax (1, juce::SystemStats::getEnvironmentVariable ("ZYV_CONTROL_LONG_LATENCY", juce::String (longLatency)).getIntValue());
   #endif
    juce::AudioBuffer<float> line;
    std::atomic<float> programMix { 1.0f };
    std::atomic<int> delay { 0 };
    int position = 0;
    int current = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlDelayProcessor)
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ControlDelayProcessor();
}
