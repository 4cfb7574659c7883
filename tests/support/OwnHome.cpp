// Every run of the unit tests gets a home of its own (HOME in a new temporary folder, removed at its
// end): the entries CTest runs side by side each read and write their own settings file, never one
// another's nor the user's. The programs such a run starts (itself with a filter, the standalone)
// inherit it, and keep the home they are given.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace
{
struct OwnHome
{
    OwnHome()
    {
        if (std::getenv ("ZYV_TESTS_OWN_HOME") != nullptr)
            return;

        char folder[] = "/tmp/zyv-tests-home-XXXXXX";
        if (mkdtemp (folder) == nullptr)
            return;

        made = folder;
        setenv ("HOME", folder, 1);
        setenv ("ZYV_TESTS_OWN_HOME", folder, 1);
    }

    ~OwnHome()
    {
        if (made.empty())
            return;

        std::error_code ignored;
        std::filesystem::permissions (made, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all (made, ignored);
    }

    std::string made;
};

const OwnHome ownHome;
} // namespace
