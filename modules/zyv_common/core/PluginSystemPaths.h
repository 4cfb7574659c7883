#pragma once

#include <juce_core/juce_core.h>

#include <string>

/*  A name the user gives means the file the system opens by it. The framework's file folds
    "lnk/.." away as text (the kernel goes up from where the link leads), expands "~name" to that
    user's home and "~" from HOME whatever HOME holds (a HOME of "~" recurses until the stack is
    gone), and takes a working folder that is gone as "/". Names are resolved here instead. */

/** The home folder (HOME, else the account's), its folders resolved as the system walks them; none,
    with why naming it, when it is not UTF-8, empty or not an absolute path. */
juce::File getCheckedHomeFolder (juce::String& why);

/** The working folder; none, with why naming it, when it is gone or its name is not UTF-8. */
juce::File getCheckedWorkingFolder (juce::String& why);

/** An absolute name (bytes, "/" first) with every folder on the way resolved as the kernel walks it:
    links followed, ".." taken from where a link leads, "." dropped; folders not made yet kept as
    named (a write makes them). The last name stays as given (a link there is the caller's to
    judge), unless it is "." or "..", which name a folder. Empty, with why set, when ".." follows a
    name that is no folder or not there (the system goes up from neither), or a link's target is not
    UTF-8. */
std::string resolveSystemName (const std::string& absolute, juce::String& why);

/**
    The file a name given by the user means, as the system opens it: "~" alone or "~/…" in the home
    folder, "/…" as it is, anything else (a "~name" too) in the working folder; resolved by
    resolveSystemName. None, with why set, when the place it starts from cannot be used.
*/
juce::File resolveUserPath (const juce::String& name, juce::String& why);

/** resolveUserPath for a name checked before, or whose failed read or write names it: none when it
    cannot be reached. */
juce::File resolveUserPathOrNone (const juce::String& name);
