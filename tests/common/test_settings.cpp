// Converter settings in the registry file: defaults, load and store rules,
// the agent's narrower scope, passwords kept out of the file.
#include <gtest/gtest.h>

#include <functional>

#include "TK/tk_errco.h"
#include "TK/tk_regk.h"
#include "TK/tk_report.h"
#include "common/tab_conv.h"
#include "tk/tk_test_util.h"

namespace {
// The header line and the one key every file in these tests holds. seed appends value lines after
// it, and the file after a first store is this header followed by k_defaults.
const char k_head[] = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quillmarch\\Tabulon]\n";

// Every value with its default, in registry order.
const char k_defaults[] =
    "\"dmp_line_br\"=dword:00000000\n"
    "\"dmp_new_ver\"=dword:00000001\n"
    "\"dmp_loc_wri\"=dword:00000001\n"
    "\"dmp_ins_com\"=dword:00000001\n"
    "\"dmp_ins_db\"=dword:00000000\n"
    "\"dmp_ins_tab\"=dword:00000001\n"
    "\"dmp_modern\"=dword:00000001\n"
    "\"direct\"=dword:00000001\n"
    "\"skip_idx\"=dword:00000000\n"
    "\"tab_def\"=dword:00000000\n"
    "\"sec_log\"=dword:00000001\n"
    "\"port\"=\"3306\"\n"
    "\"host\"=\"\"\n"
    "\"src\"=\"\"\n"
    "\"dest\"=\"\"\n"
    "\"user\"=\"\"\n"
    "\"pswd\"=\"\"\n"
    "\"mssqlh\"=\"\"\n"
    "\"mssqlp\"=\"\"\n"
    "\"mssqlu\"=\"\"\n";

struct Settings : ::testing::Test {
    tk_temp_dir dir;
    std::string file = dir.file("hkcu.reg");
    tk_hkcu_scope scope{file};

    // The whole file is replaced each time, so each row of a table-driven test starts from only
    // its own values.
    void seed(const std::string& value_lines) { tk_write_file(file, k_head + value_lines); }
};
}  // namespace

// With no file yet, a converter loads nothing and keeps its defaults. On destruction it writes
// every value, so the inner block must end before tk_slurp reads the file.
TEST_F(Settings, FirstStoreWritesEveryValueWithItsDefault)
{
    {
        tabulon_convertor conv;
        EXPECT_TRUE(conv.direct);
        EXPECT_TRUE(conv.sec_log);
        EXPECT_EQ(conv.mysql_port, "3306");
        EXPECT_TRUE(conv.dump.new_version && conv.dump.write_lock && conv.dump.comments &&
                    conv.dump.tables && conv.dump.modern);
        EXPECT_FALSE(conv.dump.database || conv.skip_idx || conv.tab_def);
    }
    // The file must match byte for byte: the header, then all twenty values in registry order.
    EXPECT_EQ(tk_slurp(file), std::string(k_head) + k_defaults);
}

TEST_F(Settings, StoredValuesComeBackAtTheNextStart)
{
    {
        tabulon_convertor conv;
        conv.dump.database = true;
        conv.dump.line_break = 1;
        conv.direct = false;
        conv.src = "Northwind";
        conv.dest = "/tmp/out.sql";
        // The arguments are host, user, password and port. The empty port leaves the stored 3306
        // in place, as the check after the restart shows.
        conv.store_mysql_settings("db.local", "root", "pw", "");
        conv.set_mssql_login("mss", "sa", "pw2");
        conv.sec_log = false;
        conv.tables = {"Orders"};
        // The mode and the table list are set only to show that a restart drops them.
        conv.set_mode(tab_mode_merge);
    }
    // A second converter in the same scope reloads what the first one stored when it was
    // destroyed.
    tabulon_convertor conv;
    EXPECT_TRUE(conv.dump.database);
    EXPECT_EQ(conv.dump.line_break, 1u);
    EXPECT_FALSE(conv.direct);
    EXPECT_FALSE(conv.sec_log);
    EXPECT_EQ(conv.src, "Northwind");
    EXPECT_EQ(conv.dest, "/tmp/out.sql");
    EXPECT_EQ(conv.mysql_host, "db.local");
    EXPECT_EQ(conv.mysql_user, "root");
    EXPECT_EQ(conv.mysql_port, "3306") << "an empty port keeps the previous one";
    EXPECT_EQ(conv.mssql_host, "mss");
    EXPECT_EQ(conv.mssql_user, "sa");
    EXPECT_EQ(conv.mode(), tab_mode_overwrite_db) << "the mode is never stored";
    EXPECT_TRUE(conv.tables.empty()) << "the table list is never stored";
}

TEST_F(Settings, PasswordsAreNeverWrittenInTheClear)
{
    {
        tabulon_convertor conv;
        // The host is empty and the port is not: the port 3307 reaches the file, while both
        // passwords stay only in memory.
        conv.store_mysql_settings("", "u", "Secret-MySQL", "3307");
        conv.set_mssql_login("", "sa", "Secret-MSSQL");
    }
    std::string content = tk_slurp(file);
    // Searching for the shared prefix covers both passwords at once.
    EXPECT_EQ(content.find("Secret"), std::string::npos) << content;
    // The password values are still written, but as empty text.
    EXPECT_NE(content.find("\"pswd\"=\"\"\n"), std::string::npos);
    EXPECT_NE(content.find("\"mssqlp\"=\"\"\n"), std::string::npos);
    EXPECT_NE(content.find("\"port\"=\"3307\"\n"), std::string::npos);
    tabulon_convertor conv;
    // After a restart a converter holds no password until one is set again.
    EXPECT_EQ(conv.mysql_pswd, "");
    EXPECT_EQ(conv.mssql_pswd, "");
}

TEST_F(Settings, LoadRulesPerValue)
{
    // stored is the value lines to seed; the other fields are the expected loaded values.
    struct row {
        const char* stored;
        bool database;
        bool direct;
        const char* port;
    };
    const row rows[] = {
        {"", false, true, "3306"},                                 // all missing: defaults
        {"\"dmp_ins_db\"=dword:00000001\n", true, true, "3306"},
        {"\"direct\"=dword:00000002\n", false, true, "3306"},      // any non-zero is true
        {"\"direct\"=dword:00000000\n", false, false, "3306"},
        {"\"port\"=hex(1):\n", false, true, "3306"},               // size 0: missing
        {"\"port\"=\"\"\n", false, true, ""},                      // only the zero: empty
        {"\"port\"=hex(2):33,33,00,39\n", false, true, "33"},      // REG_EXPAND_SZ, up to the zero
        {"\"direct\"=hex(4):01,00,00,00,00\n", false, true, "3306"},  // more than 4 bytes: default
    };
    // Reseeding replaces the whole file, so no row's value carries into the next.
    for (const row& r : rows) {
        seed(r.stored);
        tabulon_convertor conv;
        EXPECT_EQ(conv.dump.database, r.database) << r.stored;
        EXPECT_EQ(conv.direct, r.direct) << r.stored;
        EXPECT_EQ(conv.mysql_port, r.port) << r.stored;
    }
}

// A dword of 2 loads as true, and the store on destruction writes the bool back, so the file ends
// up holding 1.
TEST_F(Settings, BooleanTwoIsWrittenBackAsOne)
{
    seed("\"direct\"=dword:00000002\n");
    { tabulon_convertor conv; }
    EXPECT_NE(tk_slurp(file).find("\"direct\"=dword:00000001\n"), std::string::npos);
}

// A mistyped value yields exactly one notice naming the file and the value, and loading goes on.
// tab_def, seeded beside it, must still be read.
TEST_F(Settings, ValueOfTheWrongTypeOrSizeIsReportedAndTreatedAsAbsent)
{
    struct row {
        std::string stored;
        std::string report;  // after "Settings file <file>: the value "
        // The affected field differs per row, so each row carries its own expectation on the
        // loaded converter.
        std::function<void(const tabulon_convertor&)> check;
    };
    const std::vector<row> rows = {
        {"\"direct\"=\"0\"\n", "\"direct\" is a text, not a 4-byte number; it is ignored",
         [](const tabulon_convertor& c) { EXPECT_TRUE(c.direct) << "the default"; }},
        {"\"dmp_line_br\"=hex(4):01,00\n",
         "\"dmp_line_br\" is a number of 2 bytes, not a 4-byte number; it is ignored",
         [](const tabulon_convertor& c) { EXPECT_EQ(c.dump.line_break, 0u); }},
        {"\"skip_idx\"=\"a text longer than four bytes\"\n",
         "\"skip_idx\" is a text, not a 4-byte number; it is ignored",
         [](const tabulon_convertor& c) { EXPECT_FALSE(c.skip_idx); }},
        {"\"port\"=dword:00000cea\n", "\"port\" is a number of 4 bytes, not a text; it is ignored",
         [](const tabulon_convertor& c) { EXPECT_EQ(c.mysql_port, "3306"); }},
        {"\"src\"=hex:41,42\n", "\"src\" is binary data, not a text; it is ignored",
         [](const tabulon_convertor& c) { EXPECT_EQ(c.src, ""); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.stored);
        // tab_def=1 follows the bad value in every row, so a load that stopped at the bad value
        // would show up as tab_def false.
        seed(r.stored + "\"tab_def\"=dword:00000001\n");
        std::vector<std::string> reports;
        // The sink collects reports for this row. The previous sink is kept so it can be put back
        // afterwards.
        const tk_report_sink old = tk_set_report_sink([&](tk_loss kind, const std::string& text) {
            EXPECT_EQ(kind, tk_loss::notice);
            reports.push_back(text);
        });
        {
            tabulon_convertor conv;
            r.check(conv);
            EXPECT_TRUE(conv.tab_def) << "the other values are read";
        }
        // Restored only after the converter's block, so any report made during the store on
        // destruction is captured too.
        tk_set_report_sink(old);
        // Exactly one report per row: the fixed prefix with the file path, then the row's own
        // wording.
        EXPECT_EQ(reports, std::vector<std::string>{"Settings file " + file + ": the value " + r.report});
    }
}

// Modern is switched on only when no syntax choice is stored. A stored dmp_new_ver without
// dmp_modern keeps modern off.
TEST_F(Settings, AStoredOldOrNewSyntaxSurvivesTheModernChoice)
{
    struct row {
        const char* stored;
        bool new_version, modern;
    };
    const row rows[] = {
        {"\"dmp_new_ver\"=dword:00000000\n", false, false},  // old syntax stays old
        {"\"dmp_new_ver\"=dword:00000001\n", true, false},   // new (3.23.6) stays new
        {"\"dmp_new_ver\"=dword:00000001\n\"dmp_modern\"=dword:00000001\n", true, true},
        {"\"dmp_ins_db\"=dword:00000001\n", true, true},  // nothing chosen yet: modern
    };
    for (const row& r : rows) {
        seed(r.stored);
        tabulon_convertor conv(tab_settings_scope::dump_options);
        EXPECT_EQ(conv.dump.new_version, r.new_version) << r.stored;
        EXPECT_EQ(conv.dump.modern, r.modern) << r.stored;
    }
}

TEST_F(Settings, AnIgnoredValueTakesItsDefaultAndStaysInTheFileUntilChanged)
{
    // Beside a stored "dmp_new_ver" a damaged "dmp_modern" is no setting
    // from before the modern syntax: the default (modern) holds, and the
    // damaged value is not replaced by a choice nobody made.
    const char* damaged[] = {
        "\"dmp_modern\"=\"0\"\n",
        "\"dmp_modern\"=\"yes\"\n",
        "\"dmp_modern\"=hex:00\n",
        "\"dmp_modern\"=hex(4):00,00\n",
    };
    // Reports from the damaged values are discarded; this test checks only the loaded values and
    // the file.
    const tk_report_sink old = tk_set_report_sink([](tk_loss, const std::string&) {});
    for (const char* value : damaged) {
        SCOPED_TRACE(value);
        // Each damaged value runs in both scopes, each from a fresh seed.
        for (const auto scope : {tab_settings_scope::all, tab_settings_scope::dump_options}) {
            // direct stored as text is damaged too, to show that an ignored value outside the dump
            // options also survives the store.
            seed(std::string("\"dmp_new_ver\"=dword:00000001\n") + value + "\"direct\"=\"1\"\n");
            {
                tabulon_convertor conv(scope);
                EXPECT_TRUE(conv.dump.modern);
                EXPECT_TRUE(conv.dump.new_version);
            }
            const std::string stored = tk_slurp(file);
            // The damaged line is kept verbatim, and no dword dmp_modern is added, because nothing
            // changed it.
            EXPECT_NE(stored.find(value), std::string::npos) << stored;
            EXPECT_EQ(stored.find("\"dmp_modern\"=dword"), std::string::npos) << stored;
            EXPECT_NE(stored.find("\"direct\"=\"1\"\n"), std::string::npos) << stored;
            // Loaded again: the same choice.
            tabulon_convertor again(scope);
            EXPECT_TRUE(again.dump.modern);
        }
    }
    // A choice made after loading is stored over the damaged value.
    seed("\"dmp_modern\"=\"1\"\n\"direct\"=hex:01\n");
    {
        tabulon_convertor conv;
        conv.dump.modern = false;
        conv.direct = false;
    }
    const std::string stored = tk_slurp(file);
    EXPECT_NE(stored.find("\"dmp_modern\"=dword:00000000\n"), std::string::npos) << stored;
    EXPECT_NE(stored.find("\"direct\"=dword:00000000\n"), std::string::npos) << stored;
    tk_set_report_sink(old);
}

// In dump_options scope the dmp_ values load. direct starts true, and src, port and sec_log are
// not loaded: src is empty, port is 3306 and sec_log is false.
TEST_F(Settings, AgentScopeHandlesOnlyTheDumpOptions)
{
    seed("\"dmp_ins_db\"=dword:00000001\n\"dmp_modern\"=dword:00000000\n"
         "\"direct\"=dword:00000000\n\"src\"=\"wizard-db\"\n\"port\"=\"1234\"\n");
    {
        tabulon_convertor conv(tab_settings_scope::dump_options);
        EXPECT_TRUE(conv.dump.database);
        EXPECT_FALSE(conv.dump.modern);
        EXPECT_TRUE(conv.direct) << "the agent starts in direct mode";
        EXPECT_EQ(conv.src, "");
        EXPECT_EQ(conv.mysql_port, "3306");
        EXPECT_FALSE(conv.sec_log);
        // Values outside the dump options are changed to show which of them reach the file: direct
        // does, while src and port keep what was seeded.
        conv.src = "agent-db";
        conv.direct = false;
        conv.dump.comments = false;
    }
    std::string content = tk_slurp(file);
    EXPECT_NE(content.find("\"dmp_ins_com\"=dword:00000000\n"), std::string::npos) << content;
    EXPECT_NE(content.find("\"direct\"=dword:00000000\n"), std::string::npos) << content;
    EXPECT_NE(content.find("\"src\"=\"wizard-db\"\n"), std::string::npos) << content;
    EXPECT_NE(content.find("\"port\"=\"1234\"\n"), std::string::npos) << content;
}

// A file that is not a registry export: loading and storing both fail, the converter keeps its
// construction values, and the file stays untouched.
TEST_F(Settings, UnusableRegistryKeepsDefaultsAndWritesNothing)
{
    const std::string garbage = "garbage\n";
    tk_write_file(file, garbage);
    tabulon_convertor conv;
    // serialize returns false with either argument.
    EXPECT_FALSE(conv.serialize(false));
    EXPECT_FALSE(conv.serialize(true));
    EXPECT_EQ(conv.mysql_port, "3306");
    // Unlike a first start with no file, these are the bare construction values: flags false, port
    // 3306.
    EXPECT_FALSE(conv.direct) << "construction defaults: flags false";
    EXPECT_EQ(tk_slurp(file), garbage);
}

// Only one converter may be live. A second construction throws and leaves instance() on the first.
// Once that one is destroyed, instance() throws until a new converter exists.
TEST_F(Settings, OnlyOneConverterAtATime)
{
    {
        tabulon_convertor first;
        EXPECT_EQ(&tabulon_convertor::instance(), &first);
        EXPECT_THROW(tabulon_convertor second, tk_mail_assertion);
        EXPECT_EQ(&tabulon_convertor::instance(), &first);
    }
    EXPECT_THROW(tabulon_convertor::instance(), tk_mail_assertion);
    tabulon_convertor again;
    EXPECT_TRUE(tabulon_convertor::exists());
}
