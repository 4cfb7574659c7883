#pragma once

/**
    Receiver of parameter-table changes. Callbacks run synchronously on the
    writing thread, so keep them short and never block in them.
    Note the float callback takes notify before the two values.
*/
class PluginParamsListener
{
public:
    virtual ~PluginParamsListener() = default;

    /** A float parameter changed from oldValue to newValue. */
    virtual void floatParamChanged (int index, bool notify, float oldValue, float newValue) { (void) index; (void) notify; (void) oldValue; (void) newValue; }
    /** An integer parameter changed from oldValue to newValue. */
    virtual void intParamChanged (int index, int oldValue, int newValue, bool notify) { (void) index; (void) oldValue; (void) newValue; (void) notify; }
    /** A boolean parameter changed from oldValue to newValue. */
    virtual void boolParamChanged (int index, bool oldValue, bool newValue, bool notify) { (void) index; (void) oldValue; (void) newValue; (void) notify; }
    /** The whole table may have changed. */
    virtual void allParamsChanged() {}
};
