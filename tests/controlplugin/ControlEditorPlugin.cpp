// The control of the editor-input check: a plain framework editor (a knob and a Bypass button bound
// to host parameters) that a host drives with the same pointer input as the product's editor. With
// ZYV_CONTROL_OPENGL=1 in the environment an OpenGL context is attached to it, as the product's is;
// ZYV_CONTROL_EDITOR_SIZE=WxH gives it another size (the product's, for the Ardour window checks).
// Its programs set the knob's value, as a plain framework plug-in's programs set its parameters,
// and the host shows them as factory presets named as the shape control's ("Default", "Long", ...).
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>

#include <cstdlib>
#include <cstring>

namespace
{
class ControlEditor final : public juce::AudioProcessorEditor
{
public:
    ControlEditor (juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& state)
        : AudioProcessorEditor (p),
          knobAttachment (state, "gain", knob),
          bypassAttachment (state, "bypass", bypass)
    {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        bypass.setClickingTogglesState (true);
        addAndMakeVisible (knob);
        addAndMakeVisible (bypass);

        if (const auto* gl = std::getenv ("ZYV_CONTROL_OPENGL"); gl != nullptr && std::strcmp (gl, "1") == 0)
            context.attachTo (*this);

        const auto size = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("ZYV_CONTROL_EDITOR_SIZE", "400x300"), "x", {});
        setSize (juce::jlimit (400, 4096, size[0].getIntValue()), juce::jlimit (300, 4096, size[1].getIntValue()));
    }

    ~ControlEditor() override { context.detach(); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }

    // The knob's centre at (100, 100), the button's at (300, 100): the host drives them there.
    void resized() override
    {
        knob.setBounds (40, 40, 120, 120);
        bypass.setBounds (250, 80, 100, 40);
    }

private:
    juce::Slider knob;
    juce::TextButton bypass { "Bypass" };
    juce::AudioProcessorValueTreeState::SliderAttachment knobAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment bypassAttachment;
    juce::OpenGLContext context;
};
} // namespace

class ControlEditorProcessor final : public juce::AudioProcessor
{
public:
    ControlEditorProcessor()
        : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                           .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          state (*this, nullptr, "state",
                 { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain", -24.0f, 24.0f, 0.0f),
                   std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false) })
    {
        gain = state.getRawParameterValue ("gain");
        bypassed = state.getRawParameterValue ("bypass");
    }

    const juce::String getName() const override { return "ZYV Control Editor"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    using AudioProcessor::processBlock;

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (bypassed->load() < 0.5f)
            buffer.applyGain (juce::Decibels::decibelsToGain (gain->load()));
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet() && ! layouts.getMainInputChannelSet().isDisabled();
    }

    juce::AudioProcessorEditor* createEditor() override { return new ControlEditor (*this, state); }
    bool hasEditor() const override { return true; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return programCount; }
    int getCurrentProgram() override { return current; }

    void setCurrentProgram (int index) override
    {
        if (! juce::isPositiveAndBelow (index, programCount))
            return;

        current = index;
        auto* parameter = state.getParameter ("gain");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (0.5f * static_cast<float> (index)));
    }

    const juce::String getProgramName (int index) override
    {
        return index == 0 ? juce::String ("Default") : index == 1 ? juce::String ("Long") : "Program " + juce::String (index + 1);
    }

    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& block) override
    {
        if (auto xml = state.copyState().createXml())
            copyXmlToBinary (*xml, block);
    }

    void setStateInformation (const void* data, int size) override
    {
        if (auto xml = getXmlFromBinary (data, size); xml != nullptr && xml->hasTagName (state.state.getType()))
            state.replaceState (juce::ValueTree::fromXml (*xml));
    }

private:
    // The product's program count.
    static constexpr int programCount = 36;
    int current = 0;
    juce::AudioProcessorValueTreeState state;
    std::atomic<float>* gain = nullptr;
    std::atomic<float>* bypassed = nullptr;
};

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ControlEditorProcessor();
}
