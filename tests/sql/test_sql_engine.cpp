// The MySQL engine's offline side (version words, quoting, validator
// families) and the MySQL exceptions with their message table.
#include <gtest/gtest.h>

#include <mysql.h>

#include <set>

#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "UDB/udb_idx.h"
#include "UDB/udb_sche.h"
#include "UDB/udb_vali.h"
#include "support/mariadb_server.h"

// dmp_options' two flags pick one of the version words, and apply_dump_syntax sets the engine to
// the same word that dmp_syntax_version returns.
TEST(SqlEngine, DumpSyntaxVersionWordsAndLineBreaks)
{
    struct syntax_case {
        bool modern, new_version;
        std::uint32_t version;
    };
    // When modern is set, new_version makes no difference: both give 0x050708. Without modern,
    // new_version picks between the two older words.
    for (const auto& c : {syntax_case{true, true, 0x050708}, syntax_case{true, false, 0x050708},
                          syntax_case{false, true, 0x03172C}, syntax_case{false, false, 0x031401}}) {
        dmp_options o;
        o.modern = c.modern;
        o.new_version = c.new_version;
        EXPECT_EQ(dmp_syntax_version(o), c.version);
        sql_engine engine;
        engine.apply_dump_syntax(o);
        EXPECT_EQ(engine.version(), c.version);
    }
    dmp_options o;
    // A default-built dmp_options gives CRLF; setting line_break to 7 switches to a bare LF.
    EXPECT_STREQ(dmp_line_break(o), "\r\n");
    o.line_break = 7;
    EXPECT_STREQ(dmp_line_break(o), "\n");
}

TEST(SqlEngine, IsASingleInstanceStartingWithoutVersionOrFlags)
{
    // Constructing the engine makes it the instance; a second engine built while this one lives
    // throws tk_mail_assertion.
    sql_engine engine;
    EXPECT_EQ(&sql_engine::instance(), &engine);
    EXPECT_EQ(engine.version(), 0u);
    EXPECT_EQ(engine.fk_capable(), 0);
    EXPECT_FALSE(engine.lock_pending());
    EXPECT_FALSE(engine.connected());
    // A handle exists before any connection, which lets other tests call mysql_real_connect on it
    // directly.
    EXPECT_NE(engine.handle(), nullptr);
    EXPECT_THROW(sql_engine second, tk_mail_assertion);
}

TEST(SqlEngine, QuotingFollowsTheVersion)
{
    sql_engine engine;
    // With version 0, names go out bare.
    EXPECT_EQ(engine.quote_identifier("emp"), "emp");  // no version yet
    engine.set_version(0x031705);
    EXPECT_EQ(engine.quote_identifier("Order Details"), "Order Details");
    // Among the version words tested here, 0x031706 is the first to quote; a backtick inside a
    // name is doubled, so a`b becomes `a``b`.
    engine.set_version(0x031706);
    EXPECT_EQ(engine.quote_identifier("Order Details"), "`Order Details`");
    EXPECT_EQ(engine.quote_identifier("a`b"), "`a``b`");
}

TEST(SqlEngine, ValidatorFamilyFollowsTheVersion)
{
    sql_engine engine;
    udb_schema schema;
    udb_indexes indexes;
    // These words fall on both sides of 0x031706: 0 and 0x031705 get the old validator family, the
    // rest the new one.
    for (std::uint32_t version : {0u, 0x031705u, 0x031706u, 0x040012u, dmp_ver_modern}) {
        engine.set_version(version);
        const bool fresh = version >= 0x031706;
        auto tn = engine.create_tn_validator({"a"}, {"b"});
        auto dn = engine.create_dn_validator();
        auto fn = engine.create_fn_validator(schema);
        auto in = engine.create_in_validator(indexes);
        EXPECT_EQ(dynamic_cast<sql_new_tn_validator*>(tn.get()) != nullptr, fresh) << version;
        EXPECT_EQ(dynamic_cast<sql_old_tn_validator*>(tn.get()) != nullptr, !fresh) << version;
        EXPECT_EQ(dynamic_cast<sql_old_dn_validator*>(dn.get()) != nullptr, !fresh) << version;
        EXPECT_EQ(dynamic_cast<sql_new_fn_validator*>(fn.get()) != nullptr, fresh) << version;
        EXPECT_EQ(dynamic_cast<sql_new_in_validator*>(in.get()) != nullptr, fresh) << version;
        // The names order and 2004 pass only the new family's checks.
        EXPECT_EQ(tn->is_acceptable("order"), fresh) << version;
        EXPECT_EQ(dn->is_acceptable("2004"), fresh) << version;
        // Under both families, A counts as a duplicate of the existing a, so the comparison
        // ignores case.
        EXPECT_TRUE(tn->is_duplicated("A"));
    }
}

TEST(SqlMessages, TableHoldsElevenUniqueCodesInOrder)
{
    ASSERT_EQ(sql_message_table.size(), 11u);
    // The table's order is checked too, not only which codes it holds.
    const int order[] = {0x400414, 0x400415, 0x400426, 0x40042F, 0x4003F3, 0x40046A,
                         0x40041B, 0x4007D3, 0x4007D5, 0x4004E1, 0x4004E2};
    std::set<int> seen;
    for (std::size_t i = 0; i < sql_message_table.size(); ++i) {
        EXPECT_EQ(sql_message_table[i].code, order[i]);
        seen.insert(sql_message_table[i].code);
    }
    EXPECT_EQ(seen.size(), 11u);
    EXPECT_STREQ(sql_message_for(0x400426),
                 "Duplicate field values being used for an unique index were found.\n"
                 "See 'Troubleshooting' article of the product documentation\nfor solution.");
    // Two codes may share one text: sql_message_for returns the same message for each of the pairs
    // here.
    EXPECT_STREQ(sql_message_for(0x4007D5), sql_message_for(0x4007D3));
    EXPECT_STREQ(sql_message_for(0x40041B), sql_message_for(0x4003F3));
    // A code missing from the table gives nullptr, as the syntax error shows.
    EXPECT_EQ(sql_message_for(0x400000 + 1064), nullptr);

    // Raised without a server error, so its code is 0 and its level is 1, unlike server errors at
    // level 0.
    sql_auth_not_supported_exception auth;
    EXPECT_EQ(auth.level(), 1);
    EXPECT_EQ(auth.code(), 0);
    EXPECT_STREQ(auth.what(),
                 "The program does not support authentication protocol requested by server. "
                 "See 'Troubleshooting' article of the product documentation.");
}

TEST(SqlMessages, ExceptionCarriesTheClientLibrarysNumberAndText)
{
    auto& server = tabulon_test::mariadb_server::shared();
    sql_engine engine;
    // A wrong password on the private server: MySQL error 1045.
    ASSERT_EQ(::mysql_real_connect(engine.handle(), server.host().c_str(), server.user().c_str(),
                                   "wrong-password", nullptr, server.port(), nullptr, 0),
              nullptr);
    // Built from the handle after the failed connect: the code is 0x400000 plus the server's
    // number, and what() keeps the client library's text.
    sql_exception denied(engine.handle());
    EXPECT_EQ(denied.code(), 0x400415);
    EXPECT_EQ(denied.level(), 0);
    EXPECT_NE(std::string(denied.what()).find("Access denied"), std::string::npos) << denied.what();
    EXPECT_NE(sql_message_for(denied.code()), nullptr);

    // A name that does not resolve: client error 2005.
    ASSERT_EQ(::mysql_real_connect(engine.handle(), "no-such-host.invalid", "u", "p", nullptr, 3306,
                                   nullptr, 0),
              nullptr);
    sql_exception unknown_host(engine.handle());
    // This client-side error maps to 0x4007D5, which shares its message with 0x4007D3.
    EXPECT_EQ(unknown_host.code(), 0x4007D5);
    EXPECT_STREQ(sql_message_for(unknown_host.code()),
                 "Can't connect to the MySQL server. Check to verify that MySQL server\n"
                 "is launched and the correct host/port values were given.");
}

TEST(SqlEngine, DatabaseLockNamesFoldCaseAndKeepLongNamesApart)
{
    // A fixed prefix followed by the database name folded to lower case.
    EXPECT_EQ(sql_database_lock_name("Northwind"), "tabulon:northwind");
    EXPECT_EQ(sql_database_lock_name("NORTHWIND"), sql_database_lock_name("northwind"));
    // a and b differ only in their last character; both are too long to fit whole, so they stay
    // apart only if the shortened name carries something taken from the full name.
    const std::string a(64, 'a');
    const std::string b = std::string(63, 'a') + "b";
    // 55 ASCII letters followed by three two-byte characters, so a cut made by byte count could
    // fall inside one of them.
    const std::string accented = std::string(55, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9";  // e-acute
    for (const std::string& name : {a, b, accented}) {
        const std::string lock = sql_database_lock_name(name);
        EXPECT_LE(lock.size(), 64u) << name;
        EXPECT_EQ(lock.rfind("tabulon:aaaa", 0), 0u) << lock;
        // Never a character cut in two before the hash.
        const std::size_t colon = lock.rfind(':');
        // 0xC3 is the first byte of each two-byte character here; finding it just before the last
        // colon would mean its second byte was cut off.
        EXPECT_NE(static_cast<unsigned char>(lock[colon - 1]), 0xC3u) << lock;
    }
    EXPECT_NE(sql_database_lock_name(a), sql_database_lock_name(b));
}
