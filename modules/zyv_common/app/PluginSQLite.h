#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

/**
    A small wrapper over SQLite: a connection and prepared statements that report every
    failure as false plus an error text, never by exception. The error text is replaced
    on failure and left alone on success; "database handle is unavailable" stands for
    every case without a connection.
*/
class PluginSQLiteDatabase
{
public:
    PluginSQLiteDatabase() = default;
    /** Closes the connection when there is one. */
    ~PluginSQLiteDatabase();

    /** Opens read-write, creating the file and its folder, serialized, with a 5000 ms busy time-out. */
    bool open (const juce::File& file, juce::String& error);
    /** As open, with the caller's flags; the folder only when asked. */
    bool openWithFlags (const juce::File& file, int flags, bool createParentDirectory, juce::String& error);
    /** Runs the whole SQL text without a row callback. */
    bool exec (const juce::String& sql, juce::String& error);
    /** The connection's last message. */
    juce::String getLastError() const;
    /** True for result code 0; otherwise the connection's last message. */
    bool checkResult (int resultCode, juce::String& error) const;

    /** The connection, or null. */
    sqlite3* getHandle() const noexcept { return handle; }

private:
    sqlite3* handle = nullptr;

    JUCE_DECLARE_NON_COPYABLE (PluginSQLiteDatabase)
};

/** One prepared statement on a connection; empty when preparing failed (the error text says why). */
class PluginSQLiteStatement
{
public:
    PluginSQLiteStatement (PluginSQLiteDatabase& database, const juce::String& sql, juce::String& error);
    /** Finalizes the statement when there is one. */
    ~PluginSQLiteStatement();

    /** True when the statement was prepared. */
    bool isValid() const noexcept { return statement != nullptr; }

    /** Binds by 1-based index. */
    bool bindNull (int index, juce::String& error);
    bool bindText (int index, const juce::String& text, juce::String& error);
    bool bindInt (int index, std::int32_t value, juce::String& error);
    bool bindInt64 (int index, std::int64_t value, juce::String& error);
    bool bindDouble (int index, double value, juce::String& error);

    /** One step that must finish the statement: a ready row counts as a failure. */
    bool execute (juce::String& error);
    /** Resets the statement and clears its bindings; the clearing's result code. */
    int reset();
    /** One step: 100 a row is ready, 101 done, other values errors. */
    int step();

    /** Column reads by 0-based index; NULL reads as "", -1, 0 and 0.0. */
    juce::String getText (int column) const;
    std::int32_t getInt (int column) const;
    std::int64_t getInt64 (int column) const;
    double getDouble (int column) const;

private:
    bool check (int resultCode, juce::String& error) const;
    juce::String lastError() const;

    sqlite3* handle = nullptr;
    sqlite3_stmt* statement = nullptr;

    JUCE_DECLARE_NON_COPYABLE (PluginSQLiteStatement)
};
