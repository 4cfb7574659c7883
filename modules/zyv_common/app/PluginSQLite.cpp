/*
 * Wraps an SQLite connection and its prepared statements, reporting failures as a false result or
 * a result code with SQLite's message. A database is opened once; a statement is then prepared on
 * its handle, bound, stepped and read, and can be reset for another round. The statement borrows
 * the connection, so it must be destroyed before the database that owns it. Messages come from the
 * connection's latest failure, so they are fetched before another call can replace them.
 */
#include "zyv_common/app/PluginSQLite.h"

#include <sqlite3.h>

namespace
{
const char* const unavailable = "database handle is unavailable";

juce::String messageOf (sqlite3* handle)
{
    // fromUTF8 copies the message, whose buffer belongs to the connection and changes with later
    // calls.
    return handle != nullptr ? juce::String::fromUTF8 (sqlite3_errmsg (handle)) : juce::String (unavailable);
}
} // namespace

PluginSQLiteDatabase::~PluginSQLiteDatabase()
{
    if (handle != nullptr)
        sqlite3_close (handle);
}

bool PluginSQLiteDatabase::open (const juce::File& file, juce::String& error)
{
    return openWithFlags (file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, true, error);
}

bool PluginSQLiteDatabase::openWithFlags (const juce::File& file, int flags, bool createParentDirectory, juce::String& error)
{
    // Overwriting the handle would leak the first connection and leave its statements on a
    // connection nobody closes.
    if (handle != nullptr)
    {
        error = "SQLite database is already open";
        return false;
    }

    if (createParentDirectory)
        file.getParentDirectory().createDirectory(); // a failure shows when opening

    sqlite3* opened = nullptr;
    const auto result = sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &opened, flags, nullptr);

    if (result == SQLITE_OK && opened != nullptr)
    {
        handle = opened;
        // When another connection holds a lock, calls retry for up to 5000 ms before they answer
        // SQLITE_BUSY.
        sqlite3_busy_timeout (handle, 5000);
        return true;
    }

    // A failed open usually still yields a handle. It holds the reason, so the message is read
    // before the handle is closed.
    error = "Failed to open SQLite database: " + messageOf (opened);
    if (opened != nullptr)
        sqlite3_close (opened);
    return false;
}

bool PluginSQLiteDatabase::exec (const juce::String& sql, juce::String& error)
{
    if (handle == nullptr)
    {
        error = unavailable;
        return false;
    }

    char* message = nullptr;
    const auto result = sqlite3_exec (handle, sql.toRawUTF8(), nullptr, nullptr, &message);
    // Copied before sqlite3_free releases SQLite's own buffer.
    const auto text = message != nullptr ? juce::String::fromUTF8 (message) : messageOf (handle);
    sqlite3_free (message);

    if (result != SQLITE_OK)
    {
        error = text;
        return false;
    }
    return true;
}

juce::String PluginSQLiteDatabase::getLastError() const
{
    return messageOf (handle);
}

bool PluginSQLiteDatabase::checkResult (int resultCode, juce::String& error) const
{
    if (resultCode == SQLITE_OK)
        return true;

    error = messageOf (handle);
    return false;
}

//==============================================================================
PluginSQLiteStatement::PluginSQLiteStatement (PluginSQLiteDatabase& database, const juce::String& sql, juce::String& error)
    : handle (database.getHandle())
{
    // The -1 reads the SQL up to its terminator. Only the first statement in the text is prepared,
    // and the null last argument means the rest is not reported.
    if (handle == nullptr || sqlite3_prepare_v2 (handle, sql.toRawUTF8(), -1, &statement, nullptr) != SQLITE_OK)
    {
        if (statement != nullptr)
            sqlite3_finalize (statement);
        statement = nullptr;
        error = messageOf (handle);
    }
}

PluginSQLiteStatement::~PluginSQLiteStatement()
{
    if (statement != nullptr)
        sqlite3_finalize (statement);
}

juce::String PluginSQLiteStatement::lastError() const
{
    return messageOf (handle);
}

bool PluginSQLiteStatement::check (int resultCode, juce::String& error) const
{
    if (resultCode == SQLITE_OK)
        return true;

    error = lastError();
    return false;
}

// Binding to an empty statement answers SQLITE_MISUSE, which reports like any failure.
bool PluginSQLiteStatement::bindNull (int index, juce::String& error) { return check (sqlite3_bind_null (statement, index), error); }

bool PluginSQLiteStatement::bindText (int index, const juce::String& text, juce::String& error)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go before the step.
    // Parameter indexes start at 1, while the columns of the getters start at 0.
    return check (sqlite3_bind_text (statement, index, text.toRawUTF8(), -1, SQLITE_TRANSIENT), error);
}

bool PluginSQLiteStatement::bindInt (int index, std::int32_t value, juce::String& error) { return check (sqlite3_bind_int (statement, index, value), error); }
bool PluginSQLiteStatement::bindInt64 (int index, std::int64_t value, juce::String& error) { return check (sqlite3_bind_int64 (statement, index, value), error); }
bool PluginSQLiteStatement::bindDouble (int index, double value, juce::String& error) { return check (sqlite3_bind_double (statement, index, value), error); }

bool PluginSQLiteStatement::execute (juce::String& error)
{
    const auto result = step();
    // SQLITE_ROW is not accepted, so this suits statements that return no rows; queries use step.
    if (result == SQLITE_DONE || result == SQLITE_OK)
        return true;

    error = lastError();
    return false;
}

int PluginSQLiteStatement::reset()
{
    // sqlite3_clear_bindings needs a real statement, unlike sqlite3_reset, which accepts null.
    if (statement == nullptr)
        return SQLITE_MISUSE;

    // The result is ignored because it repeats the failure of the last step. A reset alone keeps
    // the bound values, so they are cleared separately.
    sqlite3_reset (statement);
    return sqlite3_clear_bindings (statement);
}

int PluginSQLiteStatement::step()
{
    // The raw code is passed on, so a caller can tell SQLITE_ROW from SQLITE_DONE.
    return sqlite3_step (statement);
}

juce::String PluginSQLiteStatement::getText (int column) const
{
    // The type is asked before the text is fetched, as a conversion can change it. NULL and an
    // empty text both read as empty.
    if (sqlite3_column_type (statement, column) == SQLITE_NULL)
        return {};

    const auto* text = sqlite3_column_text (statement, column);
    // SQLite's pointer lasts only until the next step, reset or conversion, hence the copy.
    return text != nullptr ? juce::String::fromUTF8 (reinterpret_cast<const char*> (text)) : juce::String();
}

std::int32_t PluginSQLiteStatement::getInt (int column) const
{
    // NULL reads as -1 here but as 0 in getInt64 and getDouble; a stored -1 looks the same.
    return sqlite3_column_type (statement, column) == SQLITE_NULL ? -1 : sqlite3_column_int (statement, column);
}

std::int64_t PluginSQLiteStatement::getInt64 (int column) const
{
    return sqlite3_column_type (statement, column) == SQLITE_NULL ? 0 : sqlite3_column_int64 (statement, column);
}

double PluginSQLiteStatement::getDouble (int column) const
{
    return sqlite3_column_type (statement, column) == SQLITE_NULL ? 0.0 : sqlite3_column_double (statement, column);
}
