// Connection strings, diagnostics translation and type translation of the
// SQL Server source (no server needed).
#include <gtest/gtest.h>
#include <iterator>
#include <fstream>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "MSS/mss_conn.h"
#include "MSS/mss_db.h"
#include "MSS/odb_coli.h"
#include "MSS/odb_exce.h"

#include <sqlext.h>

namespace {

struct host_case {
    const char* text;
    const char* server;
    const char* port;
    const char* instance;
};

TEST(MssConnectionString, HostForms)
{
    const host_case cases[] = {
        {"", "127.0.0.1", "", ""},
        {"db1", "db1", "", ""},
        {"db1,14330", "db1", "14330", ""},
        {"db1\\SQLEXPRESS", "db1", "", "SQLEXPRESS"},
        {",1433", "127.0.0.1", "1433", ""},
    };
    for (const auto& c : cases) {
        mss_host h = mss_parse_host(c.text);
        EXPECT_EQ(h.server, c.server) << c.text;
        EXPECT_EQ(h.port, c.port) << c.text;
        EXPECT_EQ(h.instance, c.instance) << c.text;
    }
}

TEST(MssConnectionString, EveryValueIsBraceQuoted)
{
    EXPECT_EQ(odb_brace("a;b}c"), "{a;b}}c}");
    EXPECT_EQ(odb_brace(""), "{}");
    // FreeTDS ends a braced value at "}" + ";" and knows no escape.
    EXPECT_EQ(odb_brace("a;b}c", odb_brace_style::freetds), "{a;b}c}");
    EXPECT_EQ(odb_brace("a}", odb_brace_style::freetds), "{a}}");
    EXPECT_THROW(odb_brace("x};DATABASE=evil", odb_brace_style::freetds), odb_exception);
    EXPECT_EQ(odb_brace_style_of("FreeTDS"), odb_brace_style::freetds);
    EXPECT_EQ(odb_brace_style_of("/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"), odb_brace_style::freetds);
    EXPECT_EQ(odb_brace_style_of("ODBC Driver 18 for SQL Server"), odb_brace_style::standard);

    ::unsetenv("TABULON_MSSQL_DRIVER");
    mss_login l{"srv,1500", "sa", "a;b}c;DATABASE=evil", false, {}};
    EXPECT_EQ(mss_connection_string(l, "North;wind"),
              "DRIVER={FreeTDS};SERVER={srv};PORT={1500};DATABASE={North;wind};UID={sa};"
              "PWD={a;b}c;DATABASE=evil};TDS_Version=7.4;ClientCharset=UTF-8");
    ::setenv("TABULON_MSSQL_DRIVER", "ODBC Driver 18 for SQL Server", 1);
    EXPECT_EQ(mss_connection_string(l, ""),
              "DRIVER={ODBC Driver 18 for SQL Server};SERVER={srv,1500};UID={sa};PWD={a;b}}c;DATABASE=evil}");
    ::unsetenv("TABULON_MSSQL_DRIVER");
}

// Encryption reaches FreeTDS as its Encryption attribute, other drivers as
// Encrypt; nothing is added when the driver's own configuration decides.
TEST(MssConnectionString, EncryptionLevels)
{
    struct level_case {
        mss_encryption level;
        const char* freetds;  // expected in FreeTDS's string, "" for none
        const char* other;    // expected in another driver's string, "" for none
    };
    const level_case cases[] = {
        {mss_encryption::driver_default, "", ""},
        {mss_encryption::off, ";Encryption=off;", ";Encrypt=no"},
        {mss_encryption::optional, ";Encryption=request;", ""},
        {mss_encryption::required, ";Encryption=require;", ";Encrypt=yes"},
    };
    for (const level_case& c : cases) {
        mss_login l{"srv,1500", "sa", "pw", false, {c.level, ""}};
        ::unsetenv("TABULON_MSSQL_DRIVER");
        const std::string freetds = mss_connection_string(l, "db");
        ::setenv("TABULON_MSSQL_DRIVER", "ODBC Driver 18 for SQL Server", 1);
        const std::string other = mss_connection_string(l, "db");
        ::unsetenv("TABULON_MSSQL_DRIVER");
        const auto has = [](const std::string& s, const char* part) {
            return *part ? s.find(part) != std::string::npos
                         : s.find("Encrypt") == std::string::npos;
        };
        EXPECT_TRUE(has(freetds, c.freetds)) << freetds;
        EXPECT_TRUE(has(other, c.other)) << other;
    }
}

// FreeTDS's connection string takes no CA file: the server is named by a
// section of a configuration file of the process's own, which holds the CA
// file; a value that could add lines or settings there is refused.
TEST(MssConnectionString, CaFileGoesThroughAConfigurationSectionOfItsOwn)
{
    ::unsetenv("TABULON_MSSQL_DRIVER");
    mss_login l{"dbhost,1500", "sa", "pw", false, {mss_encryption::required, "/etc/ssl/certs/ca.pem"}};
    const std::string s = mss_connection_string(l, "db");
    EXPECT_EQ(s.find("SERVER={"), std::string::npos) << s;
    EXPECT_EQ(s.find("PORT="), std::string::npos) << s;
    const auto at = s.find("SERVERNAME={");
    ASSERT_NE(at, std::string::npos) << s;
    const std::string section = s.substr(at + 12, s.find('}', at) - at - 12);
    const char* conf = std::getenv("FREETDSCONF");
    ASSERT_NE(conf, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(conf, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(conf);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("[" + section + "]\n\thost = dbhost\n\tport = 1500\n\tca file = /etc/ssl/certs/ca.pem\n"
                        "\tcheck certificate hostname = yes\n\tencryption = require\n"),
              std::string::npos)
        << text;
    // The same settings again: the same section.
    EXPECT_EQ(mss_connection_string(l, "db"), s);

    for (const char* ca : {"/tmp/a.pem\n\tencryption = off", "/tmp/a;b.pem", "/tmp/#a.pem", "/tmp/\"a.pem"}) {
        mss_login bad = l;
        bad.tls.ca_file = ca;
        EXPECT_THROW(mss_connection_string(bad, "db"), odb_exception) << ca;
    }
    ::setenv("TABULON_MSSQL_DRIVER", "ODBC Driver 18 for SQL Server", 1);
    EXPECT_THROW(mss_connection_string(l, "db"), odb_exception);
    ::unsetenv("TABULON_MSSQL_DRIVER");
}

// FreeTDS reads its connection string as ISO-8859-1: UTF-8 text is handed
// over in that encoding, and a character beyond it is refused.
TEST(MssConnectionString, FreeTdsGetsTheStringInIsoLatin1)
{
    ::unsetenv("TABULON_MSSQL_DRIVER");
    mss_login l{"srv", "sa", "P\xC3\xA4ss\xC3\xB6", false, {}};
    EXPECT_NE(mss_connection_string(l, "").find("PWD={P\xE4ss\xF6}"), std::string::npos);
    EXPECT_EQ(mss_latin1_connection_string("a\xC2\xA1"), "a\xA1");
    EXPECT_THROW(mss_latin1_connection_string("\xE2\x82\xAC"), odb_exception);
    EXPECT_THROW(mss_latin1_connection_string("\xC3"), odb_exception);  // not UTF-8
}

TEST(MssConnectionString, PasswordNeverInMaskedText)
{
    mss_login l{"", "sa", "S3cret!", false, {}};
    std::string masked = mss_masked_connection_string(l, "");
    EXPECT_EQ(masked.find("S3cret"), std::string::npos);
    EXPECT_NE(masked.find("PWD={***}"), std::string::npos);
    EXPECT_EQ(masked.find("DATABASE"), std::string::npos);  // empty name: login's default
}

TEST(MssConnectionString, IntegratedLoginCarriesNoUserOrPassword)
{
    mss_login l{"h\\inst", "sa", "pw", true, {}};
    std::string s = mss_connection_string(l, "db");
    EXPECT_EQ(s.find("UID="), std::string::npos);
    EXPECT_EQ(s.find("PWD="), std::string::npos);
    EXPECT_NE(s.find("SERVER={h\\inst}"), std::string::npos);
    EXPECT_NE(s.find("Trusted_Connection=Yes"), std::string::npos);
}

TEST(MssConnectionString, DriverFromEnvironment)
{
    ::setenv("TABULON_MSSQL_DRIVER", "/opt/x/libdrv.so", 1);
    EXPECT_EQ(mss_connection_string({}, "").rfind("DRIVER={/opt/x/libdrv.so};", 0), 0u);
    ::unsetenv("TABULON_MSSQL_DRIVER");
    EXPECT_EQ(mss_driver_name(), "FreeTDS");
}

struct diag_case {
    std::vector<odb_diag_record> records;
    std::uint32_t hresult;
};

TEST(OdbDiagnostics, TranslateToProviderHresult)
{
    const diag_case cases[] = {
        // refused login as FreeTDS reports it before a LOGINACK
        {{{"42000", 18456, "[FreeTDS][SQL Server]Login failed for user 'sa'."},
          {"08001", 0, "[FreeTDS][SQL Server]Unable to connect to data source"}},
         0x80040E4D},
        {{{"28000", 0, "x"}}, 0x80040E4D},
        {{{"08001", 20009, "[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable"}}, 0x80004005},
        {{{"08S01", 0, "link failure"}}, 0x80004005},
        {{{"42S02", 208, "Invalid object name 'dbo.X'."}}, 0x80040E37},
        {{{"42000", 229, "permission denied"}}, 0x80040E09},
        {{{"42000", 230, "permission denied"}}, 0x80040E09},
        {{{"23000", 547, "conflict"}}, 0x80040E2F},
        {{{"42000", 102, "Incorrect syntax near 'x'."}}, 0x80040E14},
        {{{"HY000", 0, "general"}}, 0x80004005},
        {{}, 0x80004005},
    };
    for (const auto& c : cases)
        EXPECT_EQ(odb_hresult_of(c.records), c.hresult) << (c.records.empty() ? "" : c.records[0].sqlstate);
}

TEST(OdbException, RefusedLoginShowsOwnMessage)
{
    odb_exception e({{"42000", 18456, "[FreeTDS][SQL Server]Login failed for user 'sa'."},
                     {"08001", 0, "[FreeTDS][SQL Server]Unable to connect to data source"}});
    EXPECT_EQ(e.code(), 0x80E4D);
    EXPECT_EQ(e.level(), 0);
    EXPECT_EQ(e.message(), "Login failed for user 'sa'.");
    EXPECT_EQ(e.source(), "[FreeTDS][SQL Server]");
    ASSERT_NE(odb_message_for(e.code()), nullptr);
    EXPECT_STREQ(odb_message_for(e.code()), "Invalid user name or password.");
}

TEST(OdbException, SyntaxErrorKeepsServerText)
{
    odb_exception e({{"42000", 102, "[FreeTDS][SQL Server]Incorrect syntax near 'FORM'."}});
    EXPECT_EQ(e.code(), 0x80E14);
    EXPECT_EQ(odb_message_for(e.code()), nullptr);
    EXPECT_EQ(e.message(), "Incorrect syntax near 'FORM'.");
}

TEST(OdbException, FirstRecordWithTextGivesMessage)
{
    odb_exception e({{"01000", 0, "[FreeTDS][SQL Server]"}, {"42S02", 208, "[FreeTDS][SQL Server]Invalid object name 'T'."}});
    EXPECT_EQ(e.message(), "Invalid object name 'T'.");
    EXPECT_EQ(e.code(), 0x80E37);
}

TEST(OdbException, WithoutRecordsIsUnknown)
{
    odb_exception e(std::vector<odb_diag_record>{});
    EXPECT_EQ(e.message(), "Unknown exception");
    EXPECT_EQ(odb_exception(0x12340E4Du).code(), odb_exception(0x80040E4Du).code());
}

TEST(OdbException, LostConnectionOfAStatementStopsTheRun)
{
    const std::vector<odb_diag_record> lost{{"08S01", 20004, "[FreeTDS][SQL Server]Unexpected EOF from the server"}};
    EXPECT_EQ(odb_level_of(SQL_HANDLE_STMT, lost), 1);
    // FreeTDS tells a broken stream with SQLSTATE 01000 and its own number.
    EXPECT_EQ(odb_level_of(SQL_HANDLE_STMT, {{"01000", 20017, "Unexpected EOF from the server"}}), 1);
    // A login that fails (08001 on the connection handle) stays recoverable.
    EXPECT_EQ(odb_level_of(SQL_HANDLE_DBC, {{"08001", 0, "Unable to connect"}}), 0);
    // A login that waited its time out (a table's own session of a run):
    // the server stopped answering, the run stops.
    EXPECT_EQ(odb_level_of(SQL_HANDLE_DBC, {{"HYT00", 0, "Timeout expired"}}), 1);
    EXPECT_EQ(odb_level_of(SQL_HANDLE_STMT, {{"42S02", 208, "Invalid object name 'x'."}}), 0);
    EXPECT_EQ(odb_exception(lost, 1).level(), 1);
}

TEST(OdbMessageTable, HasTheTwentySevenCodesInOrder)
{
    const auto& t = odb_message_table();
    ASSERT_EQ(t.size(), 27u);
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_LT(t[i - 1].code, t[i].code);
    EXPECT_STREQ(odb_message_for(0x80E72),
                 "The index ID is invalid. Contact to support@quillmarch.example\nfor the solution.");
    EXPECT_STREQ(odb_message_for(0x80E09),
                 "You are not allowed to access MS SQL database. Ask your\nsystem administrator to grant you necessary privileges.");
}

struct type_case {
    SQLSMALLINT sql_type;
    const char* name;
    int oledb;
};

TEST(OdbTypes, OdbcTypesTranslateToOleDbNumbers)
{
    const type_case cases[] = {
        {SQL_INTEGER, "int", 3},          {SQL_SMALLINT, "smallint", 2},
        {SQL_TINYINT, "tinyint", 17},     {SQL_BIGINT, "bigint", 20},
        {SQL_BIT, "bit", 11},             {SQL_REAL, "real", 4},
        {SQL_FLOAT, "float", 5},          {SQL_DECIMAL, "money", 6},
        {SQL_DECIMAL, "smallmoney", 6},   {SQL_DECIMAL, "decimal", 131},
        {SQL_NUMERIC, "numeric", 131},    {SQL_TYPE_TIMESTAMP, "datetime", 135},
        {SQL_TYPE_TIMESTAMP, "smalldatetime", 135},
        {SQL_CHAR, "char", 129},          {SQL_VARCHAR, "varchar", 129},
        {SQL_LONGVARCHAR, "text", 129},   {SQL_WCHAR, "nchar", 130},
        {SQL_WVARCHAR, "nvarchar", 130},  {SQL_WLONGVARCHAR, "ntext", 130},
        {SQL_BINARY, "binary", 128},      {SQL_VARBINARY, "varbinary", 128},
        {SQL_LONGVARBINARY, "image", 128}, {SQL_BINARY, "timestamp", 128},
        {SQL_GUID, "uniqueidentifier", 72}, {-150, "sql_variant", 12},
        {SQL_INTEGER, "int identity", 3},
        // unknown names fall back to the ODBC type
        {SQL_DECIMAL, "", 131},           {SQL_WVARCHAR, "", 130},
        {SQL_VARBINARY, "geometry", 128},
    };
    for (const auto& c : cases) EXPECT_EQ(odb_oledb_type(c.sql_type, c.name), c.oledb) << c.name;
}

}  // namespace

// One rule for another owner's table whose name collides with a listed one,
// in any letter case: listed as owner.name (written owner_name).
TEST(MssDisplayNames, AnotherOwnersCollidingTableIsListedWithItsOwner)
{
    struct names_case {
        std::vector<std::string> owners, names, shown;
    };
    const names_case cases[] = {
        {{"dbo", "hr"}, {"T", "t"}, {"T", "hr.t"}},
        {{"hr", "dbo"}, {"t", "T"}, {"hr.t", "T"}},  // dbo keeps it wherever it is listed
        {{"dbo", "foo"}, {"magazines", "magazines"}, {"magazines", "foo.magazines"}},
        {{"hr", "sales"}, {"t", "T"}, {"t", "sales.T"}},  // no dbo: the first keeps it
        {{"dbo", "dbo"}, {"T", "t"}, {"T", "t"}},          // one owner: the destination numbers them
        {{"dbo", "hr", "sales"}, {"a", "b", "A"}, {"a", "b", "sales.A"}},
        {{"hr"}, {"only"}, {"only"}},
    };
    for (const names_case& c : cases) EXPECT_EQ(mss_display_names(c.owners, c.names), c.shown) << c.names[0];
}
