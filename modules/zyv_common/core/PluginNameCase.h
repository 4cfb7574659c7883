#pragma once

#include <juce_core/juce_core.h>

/**
    Names that differ only by letter case, on file systems that hold them as one file (FAT, exFAT,
    NTFS mounted to ignore case, casefold folders of ext4, f2fs and tmpfs). Every function here only
    reads: nothing is made in a folder to find out how it treats names.
*/

/** A name with its letters folded to one case, for comparison: ASCII always, and other letters by
    the simple Unicode case mappings (lower of upper, so that "ſ" meets "s" and "ς" meets "σ"),
    never by locale. Broader than some file systems fold (FAT through a kernel driver folds ASCII
    only), so two names that might be one file are taken as one. */
juce::String foldLetterCase (const juce::String& name);

/** Whether the folder open at folderFd (any open mode, O_PATH too) holds names that differ only by
    case as one file: by its file system's type, the folder's casefold flag, the mount's options, or
    else what the folder lists (a listed name whose other spelling opens a file the folder does not
    list). False where nothing says so. */
bool folderFoldsLetterCase (int folderFd);

/** The name under which the folder lists an existing entry named name: name itself when listed,
    else the one listed name that folds to the same; empty when the listing tells neither. */
juce::String listedSpelling (int folderFd, const juce::String& name);
