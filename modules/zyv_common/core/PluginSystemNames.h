#pragma once

#include <juce_core/juce_core.h>

#include <string>

/*  Names the system gives as bytes (the working folder, the environment, a link's target, a folder's
    listing) become text here only when they are UTF-8: the framework reads other bytes as U+FFFD,
    and that text names another file, or none. Such a name is refused, shown byte for byte. */

/** The bytes as shown in a message: UTF-8 as it is, each byte that is not written as \xHH. */
std::string showNameBytes (const char* bytes);

/** "<what> is not UTF-8 text: <the bytes shown>". */
juce::String describeNonUtf8Name (const juce::String& what, const char* bytes);

/** Why the working folder cannot be named: it is gone or its name is not UTF-8; empty when it can. */
juce::String whyWorkingFolderCannotBeNamed();

/** Why the home folder (HOME, else the account's) cannot be named: its name is not UTF-8, empty or
    not an absolute path; empty when it can. */
juce::String whyHomeFolderCannotBeNamed();

/** Why a file cannot be used: it lies in the home folder or the working folder while that folder's
    name is not UTF-8, so that its text names another place; empty otherwise. */
juce::String whyPlaceCannotBeNamed (const juce::File& file);

/** An environment variable's value; empty with why set when its bytes are not UTF-8. */
juce::String getEnvironmentText (const char* name, juce::String& why);

/** False for an entry of a folder listing whose bytes were not UTF-8: its text names another file
    or none, so it is passed over. */
bool isListedNameRepresentable (const juce::File& entry);

/** The file a link names (one hop), read as the system gives it; the file itself when it is no link.
    When the target's bytes are not UTF-8, why says so and the link itself is returned. */
juce::File readLinkTarget (const juce::File& link, juce::String& why);

/** Whether the bytes are UTF-8 text (a name read as the system gave it). */
bool isUtf8Name (const char* bytes) noexcept;
