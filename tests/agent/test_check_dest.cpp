// The agent's destination check: folders, read-only files, special files
// and missing folders are refused with their messages (nothing deleted); an
// existing dump stays; the server's own databases are refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "agent/agent_run.h"
#include "common/tab_conv.h"

namespace {

std::string work_dir()
{
    const std::string dir = std::string(TABULON_BINARY_DIR) + "/check-dest";
    std::filesystem::create_directories(dir);
    return dir;
}

// The message check_dest raises for the name, or "" when it passes.
std::string refusal(const std::string& name)
{
    try {
        check_dest(name);
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), 1) << name;
        return e.message();
    }
    return {};
}

}  // namespace

TEST(check_dest, dump_names_that_cannot_take_a_dump_are_refused_and_kept)
{
    tabulon_convertor conv(tab_settings_scope::dump_options);
    conv.direct = false;
    const std::string dir = work_dir();
    const std::string read_only = dir + "/read_only.sql";
    std::filesystem::remove(read_only);
    std::ofstream(read_only) << "keep";
    ::chmod(read_only.c_str(), 0444);

    struct row {
        std::string name;
        const char* message;
    } rows[] = {
        {dir, "Destination name should specify a file, not folder."},
        {read_only, "Destination name specifies an existing read-only file."},
        {dir + "/missing/out.sql", "Destination path does not exist.\nPlease verify the correct path was given."},
    };
    for (const row& r : rows) EXPECT_EQ(refusal(r.name), r.message) << r.name;
    EXPECT_TRUE(std::filesystem::exists(read_only));
    ::chmod(read_only.c_str(), 0644);
}

TEST(check_dest, an_existing_dump_stays_and_special_files_are_refused_untouched)
{
    tabulon_convertor conv(tab_settings_scope::dump_options);
    conv.direct = false;
    // The previous dump stays until the run's new one replaces it.
    const std::string old_dump = work_dir() + "/old.sql";
    std::ofstream(old_dump) << "DROP DATABASE x;";
    EXPECT_EQ(refusal(old_dump), "");
    std::ifstream in(old_dump);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "DROP DATABASE x;");
    EXPECT_EQ(refusal(work_dir() + "/fresh.sql"), "");
    // A FIFO is neither opened (that would block) nor removed.
    const std::string fifo = work_dir() + "/pipe.sql";
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(refusal(fifo), "Destination name specifies a device, pipe or socket, not a regular file.");
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    std::filesystem::remove(fifo);
}

TEST(check_dest, the_servers_own_databases_are_refused_without_a_connection)
{
    // The wizard's name check and the agent's destination check both refuse
    // them before the server is asked anything.
    tabulon_convertor conv(tab_settings_scope::dump_options);
    conv.direct = true;
    for (const std::string name : {"mysql", "Information_Schema", "performance_schema", "SYS"}) {
        const std::string message =
            "'" + name + "' is a system database of the MySQL server and cannot be the destination.\n"
            "Choose another database name.";
        EXPECT_EQ(refusal(name), message);
        try {
            conv.check_mysql_db_name(name);
            ADD_FAILURE() << name;
        } catch (const tk_exception& e) {
            EXPECT_EQ(e.message(), message);
        }
    }
}
