#pragma once

#include "zyv_common/params/PluginAudioParameterFloat.h"
#include "zyv_common/params/PluginParams.h"
#include "zyv_common/params/PluginThreadFlag.h"
#include "zyv_common/core/PluginMessageThreadCall.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

/**
    The bridge between the parameter table and the parameters the host sees.

    It registers one framework parameter per exposed table entry in a fixed
    order (the host index), maps host indices back to table indices, writes host
    changes into the table and owns the state tree with its undo manager.
    Three guard flags stop a change from echoing between table, host and tree.
*/
class PluginAudioParameterState : public juce::AudioProcessorParameter::Listener,
                                  public juce::ValueTree::Listener
{
public:
    /** Kind codes of the bridge: 0 integer, 1 float, 2 boolean. */
    enum Kind : int { intKind = 0, floatKind = 1, boolKind = 2 };

    /** Host changes closer together than this many milliseconds undo as one step. */
    static constexpr std::uint32_t undoJoinMs = 500;
    // What a state block may carry; a block beyond any of these is refused unread. Together
    // they bound what a load costs: about 3 times the text in bytes while it is parsed, plus
    // a few hundred bytes per element and attribute (tested by fuzzing the load).
    /** Longest XML text. */
    static constexpr int maxStateTextBytes = 64 * 1024 * 1024;
    /** Deepest element nesting. */
    static constexpr int maxStateDepth = 64;
    /** Most elements (text runs included); a saved state has about ten. */
    static constexpr int maxStateElements = 4096;
    /** Most attributes over all elements; a saved state has a few hundred, snapshots of many channels a few thousand. */
    static constexpr int maxStateAttributes = 32768;

    // Content this version does not know (a newer version's or damage) is kept through a load
    // and written back by every save only while it is this small; beyond it, it is dropped.
    /** Most foreign child elements kept. */
    static constexpr int maxForeignElements = 256;
    /** Most bytes of foreign names and values kept. */
    static constexpr int maxForeignBytes = 256 * 1024;
    /** Most bytes of one known value kept: the longest one written (an arrangement) takes about
        120 kB, so a longer one is damage, and would otherwise be written back by every save. */
    static constexpr int maxKnownValueBytes = 1024 * 1024;

    /** Empty maps and vectors sized to the table's counts. */
    PluginAudioParameterState (juce::AudioProcessor& processor, int floatCount, int intCount, int boolCount);
    ~PluginAudioParameterState() override;

    //==============================================================================
    /** Replaces the state tree by an empty one of this type; the type names the saved state's root. */
    void setStateType (const juce::Identifier& name);
    /** Creates every host parameter in host order from the table's catalogue rows. */
    void registerParameters (PluginParams& table);

    /** Creates one float host parameter; centre infinity for none. */
    void addFloatParameter (PluginParams& table, int index, bool automatable, bool symmetric,
                            float minimum, float maximum, float interval, float centre);
    /** Creates one integer host parameter. */
    void addIntParameter (PluginParams& table, int index, int minimum, int maximum, bool automatable);
    /** Creates one boolean host parameter. */
    void addBoolParameter (PluginParams& table, int index, bool automatable);

    //==============================================================================
    /** Pushes a tree value into the host parameter of that id; false when none has it. */
    bool applyTreeProperty (const juce::Identifier& name, const juce::var& value);
    /** Undoes one transaction; true when it did. */
    bool undo();
    /** Redoes one transaction; true when it did. */
    bool redo();
    /** Begins a transaction, or extends the current one when the last began or grew within 500 ms. */
    void beginUndoTransaction (const juce::String& name);

    //==============================================================================
    /** Whether a host parameter exists for the float entry. */
    bool hasFloatParameter (int index) const noexcept;
    /** Whether a host parameter exists for the integer entry. */
    bool hasIntParameter (int index) const noexcept;
    /** Whether a host parameter exists for the boolean entry. */
    bool hasBoolParameter (int index) const noexcept;

    /** The float host parameter of a table entry, or nullptr. */
    PluginAudioParameterFloat* getFloatParameter (int index) const noexcept;
    /** The integer host parameter of a table entry, or nullptr. */
    juce::AudioParameterInt* getIntParameter (int index) const noexcept;
    /** The boolean host parameter of a table entry, or nullptr. */
    juce::AudioParameterBool* getBoolParameter (int index) const noexcept;

    /** Float table index of a host index, or -1. */
    int getFloatIndexForHost (int hostIndex) const noexcept;
    /** Integer table index of a host index, or -1. */
    int getIntIndexForHost (int hostIndex) const noexcept;
    /** Boolean table index of a host index, or -1. */
    int getBoolIndexForHost (int hostIndex) const noexcept;

    /** True for the meter categories 0x20000 to 0x20005. */
    static bool isMeterCategory (juce::AudioProcessorParameter::Category category) noexcept;

    /**
        Table to host: snaps the value into the parameter's range; false without a parameter.
        The parameter and the table take the value at once; the host and the parameter's other
        listeners hear of it from the message thread (announceToHost), since table changes come
        from inside locks and from inside the host's own calls, where a host hears nothing.
        An output parameter (isOutputParameter) tells the host at once, from any thread.
    */
    bool setFloatParameter (int index, float value, bool notify);
    /** Table to host for an integer entry, as setFloatParameter. */
    bool setIntParameter (int index, int value, bool notify);
    /** Table to host for a boolean entry, as setFloatParameter. */
    bool setBoolParameter (int index, bool value, bool notify);

    /**
        A user's gesture in the editor, on the message thread, as a control's attachment makes it:
        each host parameter it changes begins its gesture at its first change, takes one edit per
        changed value and ends when the gesture ends (end() or destruction), so that a host records
        a drag as one touch however many values move, and can undo it. An unchanged value sends
        nothing. Entries no host parameter stands for are written to the table (notify off).
    */
    class UserGesture
    {
    public:
        UserGesture() = default;
        /** Starts at once; either may be null. */
        UserGesture (PluginAudioParameterState* stateToUse, PluginParams* tableToUse) { start (stateToUse, tableToUse); }
        ~UserGesture() { end(); }

        /** Ends a running gesture, then takes edits for this state and table. */
        void start (PluginAudioParameterState* stateToUse, PluginParams* tableToUse);
        bool isActive() const noexcept { return state != nullptr || table != nullptr; }
        /** Ends the gesture of each parameter that began one; later edits go nowhere until start(). */
        void end();

        void editFloat (int index, float value);
        void editInt (int index, int value);
        void editBool (int index, bool value);

        UserGesture (const UserGesture&) = delete;
        UserGesture& operator= (const UserGesture&) = delete;

    private:
        void edit (juce::AudioProcessorParameter& parameter, float normalised);

        PluginAudioParameterState* state = nullptr;
        PluginParams* table = nullptr;
        std::vector<juce::AudioProcessorParameter*> begun;
    };

    /** Any thread: the host is to hear the parameter's value with the next announcement. */
    void markForHost (int hostIndex) noexcept;
    /** Any thread: the host is to hear of a program change with the next announcement. */
    void markProgramChangeForHost() noexcept;
    /**
        Message thread, outside every lock: tells the host and the parameters' listeners each
        marked value that differs from the last one the host was told or set itself, then a
        marked program change. Runs by itself after a mark; callable directly.
    */
    void announceToHost();
    /** Whether this thread is inside announceToHost: what listeners hear then is the plug-in's own
        change, never the user's edit. */
    static bool isAnnouncingOwnValues() noexcept;
    /** Marks what this thread's parameters tell their listeners, while it lives, as the plug-in's own change. */
    struct OwnValuesScope
    {
        OwnValuesScope() noexcept;
        ~OwnValuesScope();
        OwnValuesScope (const OwnValuesScope&) = delete;
        OwnValuesScope& operator= (const OwnValuesScope&) = delete;

    private:
        bool previous;
    };
    /** Called at the end of every announcement, outside every lock; nothing here. */
    virtual void ownValuesAnnounced();
    /** Drops announcements for good; a subclass calls it before it comes apart. */
    void stopHostAnnouncements();

    /** The float host parameter's current value in its own units; the fallback without a parameter. */
    float getParameterValue (int index, float fallback) const noexcept;
    /** The integer host parameter's current value; the fallback without a parameter. */
    std::int32_t getIntParameterValue (int index, std::int32_t fallback) const noexcept;
    /** The float host parameter's default in its own units; the fallback (the table's value) without
        a parameter. Resets read this rather than getParameterValue, which gives the current value. */
    float getParameterDefault (int index, float fallback) const noexcept;

    /** The value made legal for a float parameter's range: snapped, then clamped. */
    static float snapToRange (const juce::NormalisableRange<float>& range, float value) noexcept;

    //==============================================================================
    /** The state tree (the root of the saved state). */
    juce::ValueTree& getStateTree() noexcept { return valueTreeState.state; }
    /** The value-tree state holding the tree. */
    juce::AudioProcessorValueTreeState& getValueTreeState() noexcept { return valueTreeState; }
    /** The undo manager of host-side changes. */
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    /** Held while the message thread records a host change in the tree and while a save copies
        it, since hosts save from their own threads. Nothing under it takes a parameter's
        listener lock, and the audio thread never takes it. */
    std::recursive_mutex& getTreeMutex() noexcept { return treeMutex; }
    /** Held by every operation that changes the tree and then sets the parameters to match it
        (loads, undo and redo), so that one never lands between the other's two halves. Taken
        before the tree lock; never from a parameter's listener. */
    virtual std::recursive_mutex& getStateChangeMutex() noexcept { return stateChangeMutex; }

    /** Parses a state block; nullptr for anything that is not a sound binary XML block. */
    static std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes);
    /** Drops the tree's foreign attributes and child elements once they pass the foreign budget,
        and known attributes longer than maxKnownValueBytes; known names the ones this version
        reads (children by type). Kept ones stay in order. */
    static void limitForeignContent (juce::ValueTree& tree, const std::function<bool (const juce::Identifier&)>& isKnownAttribute,
                                     const std::function<bool (const juce::Identifier&)>& isKnownChild);
    /** Replaces the tree by a parsed block of the same root type and applies its properties. */
    void replaceStateFromBinary (const void* data, int sizeInBytes);
    /** Writes every host parameter's current value into the tree, without undo. */
    void syncTreeFromParameters();
    /** syncTreeFromParameters, then the tree as a state block. */
    void copyStateToBinary (juce::MemoryBlock& destination);

    //==============================================================================
    /** Writes the parameter metadata JSON for a processor that carries this state; true when written. */
    static bool writeParamTraits (juce::AudioProcessor& processor, const PluginParams& table, const juce::String& path);
    /** writeParamTraits on the table the processor's getParams returns (a PluginAudioProcessor, which
        derives from this class and so is not known here). */
    template <typename Processor>
    static bool writeParamTraitsFor (Processor& processor, const juce::String& path)
    {
        return writeParamTraits (processor, processor.getParams(), path);
    }

    //==============================================================================
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    /** Host value into the table; nothing here. */
    virtual void copyHostValueToParams (int hostIndex, float newValue);
    /** Called last for every host change; nothing here. */
    virtual void handleHostParameterValue (int hostIndex, float newValue);
    /** Whether the processor writes this entry for the host; kind codes as in Kind. */
    virtual bool isOutputParameter (int kind, int index) const;
    /** Whether a load reads a root attribute of this name: here the host parameters' ids and the editor size. */
    virtual bool isStateAttributeKnown (const juce::Identifier& name) const;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

protected:
    juce::AudioProcessor& processor;

    std::vector<PluginAudioParameterFloat*> floatParameters;
    std::vector<juce::AudioParameterInt*> intParameters;
    std::vector<juce::AudioParameterBool*> boolParameters;

    std::vector<std::int32_t> hostToFloat;
    std::vector<std::int32_t> hostToInt;
    std::vector<std::int32_t> hostToBool;

    juce::UndoManager undoManager { 30000, 30 };
    juce::AudioProcessorValueTreeState valueTreeState;
    std::recursive_mutex treeMutex;
    std::recursive_mutex stateChangeMutex;

    // The guards are owned by the thread that raises them: host changes arrive on the audio
    // thread while the message thread saves, undoes or echoes, and neither may see the other's.
    /** Holds the table's notify flag while a table change is copied to the host. */
    PluginThreadFlag tableEcho;
    /** Set while the state is saved or loaded and while the tree is synced. */
    PluginThreadFlag stateSync;
    /** Set while a tree value is pushed into its host parameter. */
    PluginThreadFlag treeApply;
    /** Set while the host is told values the table already holds: nothing flows back into the table. */
    PluginThreadFlag hostTelling;
    /** Whether the calling thread passes a table value to its parameter silently (not a host's edit). */
    bool isTakingSilently() const noexcept { return silentTake.isSet(); }
    /** Millisecond counter at the last transaction begun or extended; 0 for none. */
    std::uint32_t lastTransactionMs = 0;

private:
    /** Tells the parameters' listeners each marked value, then a marked program change. */
    void announceMarkedValues();
    /** The parameter takes a normalised value silently; the table hears at once, the host later. */
    void takeValue (juce::RangedAudioParameter& parameter, float normalised);

    static int lookUp (const std::vector<std::int32_t>& map, int hostIndex) noexcept;
    static void mapHostIndex (std::vector<std::int32_t>& map, int hostIndex, int tableIndex);
    juce::RangedAudioParameter* findTableParameter (int hostIndex, int& kind, int& tableIndex) const noexcept;

    /** Set while takeValue passes a silent change to this object's own listener. */
    PluginThreadFlag silentTake;

    // Per host index (at most one host parameter per table entry): whether the host is to hear
    // the value, and the normalised value the host was last told or set itself.
    const size_t maxHostParameters;
    std::unique_ptr<std::atomic<bool>[]> hostPending;
    std::unique_ptr<std::atomic<float>[]> hostKnown;
    std::atomic<bool> programPending { false };
    PluginMessageThreadCall hostAnnouncer { [this] { announceToHost(); } };

    JUCE_DECLARE_NON_COPYABLE (PluginAudioParameterState)
};

/** Whether the running application's command line holds the option. */
bool commandLineContainsOption (const juce::String& option);
