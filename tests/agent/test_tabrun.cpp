// TABRUN as a real process: usage text, fatal messages on standard error,
// exit status 255, and no settings stored on a fatal exit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "TK/tk_hive.h"
#include "agent/agent_msgs.h"
#include "agent/agent_opts.h"
#include "agent/agent_test_util.h"
#include "tk/tk_test_util.h"

namespace {
// gtest builds the fixture anew for each test, so every test gets its own tk_temp_dir, and hkcu
// names a settings file inside it that each run is given; the file need not exist, which the
// --version test relies on to show that nothing was stored.
struct Tabrun : ::testing::Test {
    tk_temp_dir dir;
    // Members are initialised in declaration order, so dir is already constructed when dir.file is
    // called here; swapping these two lines would call it on an unbuilt object.
    std::string hkcu = dir.file("hkcu.reg");
};

// Splits on '\n' only and keeps empty lines; the last piece is pushed even when empty, so "a\nb\n"
// gives {"a", "b", ""} and "" gives {""}. Callers either strip the final newline first or count
// that empty element.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    lines.push_back(cur);
    return lines;
}
}  // namespace

TEST_F(Tabrun, UsageTextOnStandardError)
{
    struct usage_case {
        std::vector<std::string> args;
        std::string first;  // the line that names a stray argument, before the usage text
    };
    // With no arguments or with --help the usage text alone is printed; a bare word or a one-dash
    // option adds a line naming it first. "dest=db" is named as "dest", cut at the '=', and
    // "-mysqlp=Secret-1" is named as "-mysqlp", so the value after '=' never reaches standard
    // error.
    const usage_case cases[] = {
        {{}, ""},
        {{"--help"}, ""},
        {{"--src=db", "--dest=x", "extra"}, "Unexpected argument extra (options begin with --)\n"},
        {{"dest=db"}, "Unexpected argument dest (options begin with --)\n"},
        {{"-dump"}, "Unknown option -dump (options begin with two dashes)\n"},
        {{"-mysqlp=Secret-1"}, "Unknown option -mysqlp (options begin with two dashes)\n"},
    };
    for (const auto& [args, first] : cases) {
        auto r = run_tabrun(args, hkcu);
        // Every case exits 255, --help included; args.size() is streamed only to tell the failing
        // case apart.
        EXPECT_EQ(r.status, 255) << args.size();
        EXPECT_EQ(r.out, "");
        // ASSERT rather than EXPECT, because back() on an empty string is undefined.
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.back(), '\n');
        // ASSERT so that the erase below removes only a prefix already known to be the expected
        // stray-argument line.
        ASSERT_EQ(r.err.substr(0, first.size()), first);
        r.err.erase(0, first.size());
        // The final newline is dropped before splitting, so lines has no empty last element and 85
        // counts exactly the text lines.
        auto lines = lines_of(r.err.substr(0, r.err.size() - 1));
        // 31 lines, three for --dump_syntax=, four for --dump_target=, note 6, the timeouts,
        // three each for --plan, --verify, --jobs and --resume, two for --version, four for --ssl-*,
        // three for the option files, five for --mssql_ca= and --mssql_encrypt=, six for
        // --objects=, three for --galera_add_pk
        ASSERT_EQ(lines.size(), 85u) << r.err;
        // rfind(text, 0) == 0 only tests whether the line starts with text; it is used where the
        // rest of the line is left unchecked. Lines whose index is skipped are continuation lines
        // of the option above them.
        EXPECT_EQ(lines[0].rfind("TABRUN v3.2, ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], "Usage: TABRUN.EXE OPTIONS");
        EXPECT_EQ(lines[2], "");
        EXPECT_EQ(lines[3], "   --connect_timeout=... seconds to wait for the login to either server");
        EXPECT_EQ(lines[4], "                  (default 30)");
        EXPECT_EQ(lines[5], "   --defaults-extra-file=... option file read after the global ones");
        EXPECT_EQ(lines[6], "   --defaults-file=... the only option file read");
        EXPECT_EQ(lines[7], "   --dest=...     MySQL database or dump file name");
        EXPECT_EQ(lines[8], "   --dump         convert MS SQL database into dump file");
        EXPECT_EQ(lines[9].rfind("   --dump_syntax=... dump file syntax: ", 0), 0u) << lines[9];
        EXPECT_EQ(lines[10].rfind("                  higher) or modern", 0), 0u) << lines[10];
        EXPECT_EQ(lines[12].rfind("   --dump_target=... server a modern dump is for", 0), 0u) << lines[12];
        EXPECT_EQ(lines[16], "   --galera_add_pk into a Galera cluster: give a table without a primary");
        EXPECT_EQ(lines[19], "   --help         display this help message and exit");
        EXPECT_EQ(lines[20], "   --jobs=...     tables copied at the same time into the MySQL server,");
        EXPECT_EQ(lines[22], "                  a dump file is written one table after the other");
        EXPECT_EQ(lines[23].rfind("   --lock_timeout=... seconds ", 0), 0u) << lines[23];
        EXPECT_EQ(lines[24], "                  waits for another session's lock (default 60)");
        EXPECT_EQ(lines[28].rfind("   --mssql_ca=... MS SQL: file of the CA certificates", 0), 0u) << lines[28];
        EXPECT_EQ(lines[31], "   --mssql_encrypt=... MS SQL connection encryption: off, optional or");
        EXPECT_EQ(lines[33], "   --mssqlh=...   MS SQL server IP address or network name");
        EXPECT_EQ(lines[40], "   --objects=...  objects other than tables to convert: tables (none),");
        EXPECT_EQ(lines[46].rfind("   --plan[=..]    print what the conversion would create", 0), 0u) << lines[46];
        EXPECT_EQ(lines[49], "   --port=...     MySQL port");
        EXPECT_EQ(lines[50], "   --read_timeout=... seconds to wait for any answer of either server");
        EXPECT_EQ(lines[51], "                  (default 600)");
        EXPECT_EQ(lines[52], "   --resume       continue the direct run into the same MySQL database that");
        EXPECT_EQ(lines[57], "   --ssl-ca=...   MySQL: file of the CA certificates to verify the server by");
        EXPECT_EQ(lines[60].rfind("   --ssl-mode=... MySQL: DISABLED, ", 0), 0u) << lines[60];
        EXPECT_EQ(lines[62], "   --tab_file=... file containing the list of tables to convert");
        EXPECT_EQ(lines[63], "                  (one table name per line)");
        EXPECT_EQ(lines[64].rfind("   --verify[=..]  compare the source with the destination", 0), 0u) << lines[64];
        EXPECT_EQ(lines[67], "   --version      print the versions of TABRUN and its client libraries");
        EXPECT_EQ(lines[70], "NOTES:");
        EXPECT_EQ(lines[78], "      database' will be used.");
        EXPECT_EQ(lines[79].rfind("   6) Passwords: ", 0), 0u) << lines[79];
    }
}

// Options are matched whole, up to "=": a misspelt, unknown, repeated or
// malformed option ends the run before anything is done, never counting as
// a near neighbour.
TEST_F(Tabrun, OptionSpellingsThatAreRefused)
{
    // The usage text is framed by newlines, so a refused option gives its message, "\n", the usage
    // text and a final "\n" on standard error.
    const std::string usage = "\n" + agent_usage_text() + "\n";
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    // Rows followed by the usage text are refused while the arguments are read; rows with a single
    // line (bad port, repeated option) are refused after reading, without usage. A repeated
    // --tab_file is not reported as repeated here: the missing file is what is reported.
    // "--port=3306 " is refused because of its trailing space, so the whole value must be a valid
    // port. Control bytes in an option name come back as \x escapes, not as raw bytes.
    const row rows[] = {
        {{"--src=db", "--dest=x.sql", "--dumpx"}, "Unknown option --dumpx" + usage},
        {{"--src=db", "--dest=x.sql", "--dumpfile"}, "Unknown option --dumpfile" + usage},
        {{"--src=db", "--dest=x", "--tab_defs"}, "Unknown option --tab_defs" + usage},
        {{"--src=db", "--dest=x", "--tab_def=1"}, "Option --tab_def takes no value" + usage},
        {{"--src=db", "--dest=x.sql", "--dump-syntax=old"}, "Unknown option --dump-syntax" + usage},
        {{"--src=db", "--dest=x", "--Dump"}, "Unknown option --Dump" + usage},
        {{"--src=db", "--dest=x", "--mysqlpw=Secret-1"}, "Unknown option --mysqlpw" + usage},
        {{"--src=db", "--dest=x", "--dump=yes"}, "Option --dump takes no value" + usage},
        {{"--src", "--dest=x"}, "Option --src needs a value (--src=...)" + usage},
        {{"--dest=x", "--src"}, "Option --src needs a value (--src=...)" + usage},
        {{"--src=db", "--dest=x", "--port=123abc"}, "Invalid port number\n"},
        {{"--src=db", "--dest=x", "--port=3306 "}, "Invalid port number\n"},
        {{"--src=db", "--dest=x", "--mode=1", "--mode=1"}, "Option --mode is given more than once\n"},
        {{"--src=a", "--dest=x", "--src=b"}, "Option --src is given more than once\n"},
        {{"--src=db", "--dump", "--dest=x", "--dump"}, "Option --dump is given more than once\n"},
        {{"--src=db", "--dest=x", "--tab_file=/nonexistent", "--tab_file=/nonexistent"},
         "Table names file does not exist.\nPlease verify the correct path/name was given.\n"},
        {{"--src=db", "--dest=x", "--\x1b]0;owned\x07=1"},
         "Unknown option --\\x1b]0;owned\\x07" + usage},
    };
    for (const row& r : rows) {
        auto result = run_tabrun(r.args, hkcu);
        // r.args.back() labels the failing row in the test output.
        EXPECT_EQ(result.status, 255) << r.args.back();
        EXPECT_EQ(result.err, r.err) << r.args.back();
        EXPECT_EQ(result.out, "") << r.args.back();
    }
}

TEST_F(Tabrun, FatalMessagesAndExitStatus)
{
    struct row {
        std::vector<std::string> args;
        const char* err;
    };
    // These messages come without usage text. "--mode=01" is refused while "--mode=1" and
    // "--mode=3" are accepted in the end-to-end tests, so a leading zero is not taken. "--mode=4",
    // "--dump_syntax=latest", "--plan=yaml" and "--verify=rows" without --src show that bad values
    // are reported before the missing source or destination. With only --src the missing
    // destination is named; with only --dest the missing source.
    const row rows[] = {
        {{"--mode=4"}, "Invalid merge/overwrite mode\n"},
        {{"--src=db", "--mode=01"}, "Invalid merge/overwrite mode\n"},
        {{"--src=db"}, "You should enter destination MySQL database or dump file name\n"},
        {{"--dest=x"}, "You should enter source MS SQL database name\n"},
        {{"--src=db", "--dest=x", "--tab_file=/nonexistent"},
         "Table names file does not exist.\nPlease verify the correct path/name was given.\n"},
        {{"--dump_syntax=latest"}, "Invalid dump syntax\n"},
        {{"--plan=yaml"}, "Invalid plan format (text or json)\n"},
        {{"--verify=rows"}, "Invalid verification (--verify or --verify=counts)\n"},
        {{"--src=db", "--dest=x", "--plan", "--verify"}, "--plan and --verify cannot be given together\n"},
        {{"--src=db", "--dest=x.sql", "--dump", "--verify=counts"},
         "--verify compares with a MySQL database: load the dump there and give its name with --dest\n"},
    };
    for (const row& r : rows) {
        auto result = run_tabrun(r.args, hkcu);
        EXPECT_EQ(result.status, 255) << r.err;
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(Tabrun, ValidOptionsNeverEndInSuccessWithoutAConversion)
{
    // Options that pass every check still exit 255 when the conversion fails, and that failure is
    // reported on standard output starting with "Error:", not on standard error.
    auto r = run_tabrun({"--src=db", "--dest=out.sql", "--dump"}, hkcu);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.rfind("Error:\n", 0), 0u) << r.out;
}

TEST_F(Tabrun, FatalExitStoresNoSettings)
{
    // The settings file is seeded with one value, then the run fails on an invalid dump syntax;
    // comparing the whole file byte for byte shows the fatal exit neither rewrote nor reformatted
    // it.
    const std::string seeded =
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quillmarch\\Tabulon]\n"
        "\"dmp_ins_db\"=dword:00000001\n";
    tk_write_file(hkcu, seeded);
    auto r = run_tabrun({"--src=db", "--dump_syntax=old"}, hkcu);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(tk_slurp(hkcu), seeded);
}

TEST_F(Tabrun, WrongRegistryTypeIsReportedAndIgnored)
{
    // A value stored as text where a 4-byte number is read gives a note on standard output naming
    // the file and the value, and is skipped; the run then stops with its usual fatal message on
    // standard error.
    tk_write_file(hkcu,
                  "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quillmarch\\Tabulon]\n"
                  "\"dmp_line_br\"=\"1\"\n");
    auto r = run_tabrun({"--src=db"}, hkcu);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Note: Settings file " + hkcu +
                         ": the value \"dmp_line_br\" is a text, not a 4-byte number; it is ignored\n");
    EXPECT_EQ(r.err, "You should enter destination MySQL database or dump file name\n");
}

TEST_F(Tabrun, UnwritableJournalGivesOneWarning)
{
    // exec_tabrun runs inside run_in_child, which collects the status and standard error;
    // TABULON_TRACE points into a folder that does not exist, so the journal cannot be opened.
    const auto r = tabulon_test::run_in_child([&] {
        exec_tabrun({"--src=db"}, hkcu, {{"TABULON_TRACE", "/nonexistent-dir-for-tabulon/j.txt"}});
    });
    EXPECT_EQ(r.status, 255);
    // One warning, carrying the system's error text, comes before the fatal message, so the run
    // goes on to its usual checks without a journal.
    EXPECT_EQ(r.err,
              "Warning: the journal /nonexistent-dir-for-tabulon/j.txt cannot be written (No such "
              "file or directory); no journal is kept\n"
              "You should enter destination MySQL database or dump file name\n");
}

// A table-list or settings file that never ends (a device) or never comes
// (a FIFO without a writer) used to hang the run or fill the memory: such
// files, and files over the documented size, are refused before any read.
TEST_F(Tabrun, InputsThatAreNoRegularFileOrTooLargeAreRefusedAtOnce)
{
    const std::string fifo = dir.file("fifo");
    // A FIFO with no writer: a plain open for reading would wait for one, which is why the refusal
    // has to come before any read.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero_link = dir.file("zero.reg");
    // A settings path that is a link to a device is refused as well, so the check looks at what
    // the link points to.
    std::filesystem::create_symlink("/dev/zero", zero_link);
    // An empty file grown with resize_file reaches the wanted size without writing that many
    // bytes.
    const auto sparse = [&](const std::string& name, std::uintmax_t size) {
        const std::string path = dir.file(name);
        tk_write_file(path, "");
        std::filesystem::resize_file(path, size);
        return path;
    };
    // Each file is one byte over its limit, the smallest size that must be refused; the expected
    // messages say 16 MiB and 1024 KiB, and these constants have to agree with them.
    const std::string big_list = sparse("big.txt", agent_table_file_max_size + 1);
    const std::string big_settings = sparse("big.reg", tk_hive_max_size + 1);
    const std::string not_regular =
        "Table names file is not a regular file (a pipe, device, socket or folder).\n"
        "Please verify the correct path/name was given.\n";
    struct row {
        std::string list, settings, out, err;
    };
    // Table-list problems go to standard error and end with "Please verify…"; settings-file
    // problems go to standard output under "Error:". The settings rows pass no --tab_file, so only
    // the settings file is involved.
    const row rows[] = {
        {fifo, hkcu, "", not_regular},
        {"/dev/zero", hkcu, "", not_regular},
        {"/dev/urandom", hkcu, "", not_regular},
        {big_list, hkcu, "",
         "Table names file is larger than 16 MiB.\nPlease verify the correct path/name was given.\n"},
        {"", fifo, "Error:\nSettings file " + fifo + " is not a regular file (a pipe, device or folder); it is not read.\n",
         ""},
        {"", zero_link,
         "Error:\nSettings file " + zero_link + " is not a regular file (a pipe, device or folder); it is not read.\n",
         ""},
        {"", big_settings, "Error:\nSettings file " + big_settings + " is larger than 1024 KiB; it is not read.\n", ""},
    };
    for (const row& r : rows) {
        std::vector<std::string> args = {"--src=db", "--dest=x.sql", "--dump"};
        if (!r.list.empty()) args.push_back("--tab_file=" + r.list);
        const auto result = run_tabrun(args, r.settings);
        EXPECT_EQ(result.status, 255) << r.list << r.settings;
        EXPECT_EQ(result.out, r.out) << r.list << r.settings;
        EXPECT_EQ(result.err, r.err) << r.list << r.settings;
    }
    // After all runs the FIFO is still a FIFO and the oversized settings file keeps its size, so a
    // refused settings file is not replaced by a newly written one.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(std::filesystem::file_size(big_settings), tk_hive_max_size + 1);  // never replaced
}

TEST_F(Tabrun, VersionNamesTheProgramAndItsClientLibraries)
{
    // --version is the one run here that exits 0; it prints four lines on standard output and
    // nothing on standard error.
    const auto r = run_tabrun({"--version"}, hkcu);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = lines_of(r.out);
    // lines_of keeps an empty fifth element after the final newline.
    ASSERT_EQ(lines.size(), 5u) << r.out;  // four lines and the end
    EXPECT_EQ(lines[0], "TABRUN 3.2 (Tabulon 3.3)");
    EXPECT_EQ(lines[1].rfind("MySQL client library: MariaDB Connector/C 3.", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("ODBC driver manager: unixODBC 03.", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "SQL Server ODBC driver: FreeTDS");
    // The settings file was never created, so --version stores no settings.
    EXPECT_FALSE(std::filesystem::exists(hkcu)) << "--version stored settings";
}
