// Column and index chunks of CREATE TABLE: renaming, NOT NULL rules,
// defaults, AUTO_INCREMENT, index limits and the identity column's index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SQL/sql_engi.h"
#include "SQL/sql_init.h"
#include "support/report_log.h"

namespace {

using strings = std::vector<std::string>;

// What build() returns: the column chunks, the index chunks, the name of the column that gets
// AUTO_INCREMENT (empty when none does), and the map from each renamed column's original name to
// its new one.
struct built {
    strings columns;
    strings indexes;
    std::string auto_column;
    t_names_map column_map;
};

// Each test fills schema and indexes through column() and index(), may change the engine's version
// or storage setting, then calls build(). Because build() reads the fixture's members each time, a
// test can call it again after a setting change and get the same table under other rules.
class SqlInit : public ::testing::Test {
protected:
    sql_engine engine;
    udb_schema schema{true};
    udb_indexes indexes;

    // Every test starts on dmp_ver_new. Tests of older rules switch the version afterwards, and
    // the next build() call follows the new setting.
    void SetUp() override { engine.set_version(dmp_ver_new); }

    // size is the declared length; 0 on a VT_BSTR gives a long text column, as 'lng' shows below.
    // detail selects a variant of the type: on VT_DATE, 1 gives DATETIME. The DECIMAL case below
    // packs two numbers into it as (10 << 8) | 2.
    void column(std::uint32_t size, const std::string& name, ole_vartype kind, bool not_null = false,
                bool identity = false, ole_variant def = {}, std::int32_t detail = 0)
    {
        schema.add(t_ftd(size, name, kind, not_null, identity, std::move(def), detail));
    }
    void index(const std::string& name, bool unique, bool primary, strings fields)
    {
        indexes.add(udb_index(name, unique, primary, std::move(fields)));
    }

    // Columns are built first. Their pass renames refused names, fills auto_column and builds the
    // names map. The index pass then takes the renamed schema, auto_column and that map, so index
    // chunks name the renamed columns and can add the identity column's own index.
    built build()
    {
        built b;
        sql_schema_initializer cols("t", schema, indexes, b.auto_column);
        // The column pass must return one chunk per schema column, even for columns whose default
        // is dropped.
        EXPECT_EQ(cols.get_init_chunks(b.columns), static_cast<int>(schema.size()));
        // This uses cols.schema(), the renamed schema, not the fixture's schema, so keys use the
        // names the columns were given.
        sql_indexes_initializer keys(cols.schema(), indexes, b.auto_column, cols.names_map(), 0, "t");
        keys.get_init_chunks(b.indexes);
        b.column_map = cols.names_map();
        return b;
    }
};

}  // namespace

// Each column shows one rule. size 1000 turns VT_BSTR into TEXT and size 10 turns VT_BLOB into
// TINYBLOB, and both lose their defaults. k1 and k2 become NOT NULL because they form the primary
// key, while ix stays nullable under this version although it is indexed. The date default keeps
// only its date part, and an empty string default is still written.
TEST_F(SqlInit, ColumnChunksTypesNotNullDefaultsAndIdentity)
{
    column(0, "id", VT_I4, false, true);
    column(50, "name", VT_BSTR, false, false, ole_variant("x"));
    column(1000, "memo", VT_BSTR, false, false, ole_variant("x"));
    column(10, "pic", VT_BLOB, false, false, ole_variant("0x00"));
    column(0, "qty", VT_I2, true, false, ole_variant(0));
    column(0, "k1", VT_I4);
    column(0, "k2", VT_I4);
    column(0, "ix", VT_I4);
    column(0, "born", VT_DATE, false, false, ole_variant("2005-01-31 00:00:00"), 1);
    column(0, "price", VT_R8, false, true, ole_variant(1.5));
    column(0, "big", VT_I8, false, false, ole_variant(9000000000LL));
    column(10, "none", VT_BSTR, false, false, ole_variant(""));
    index("PK_t", true, true, {"k1", "k2"});
    index("ix_ix", false, false, {"ix"});
    // Reports made while this log exists land in reports.lines, so it must be created before
    // build().
    tabulon_test::report_log reports;
    const built b = build();
    const strings expected = {
        "`id` INT NOT NULL AUTO_INCREMENT",
        "`name` VARCHAR(50) DEFAULT 'x'",
        "`memo` TEXT",
        "`pic` TINYBLOB",
        "`qty` SMALLINT NOT NULL DEFAULT 0",
        "`k1` INT NOT NULL",
        "`k2` INT NOT NULL",
        "`ix` INT",
        "`born` DATETIME DEFAULT \"2005-01-31\"",
        // An identity flag on a real column: NOT NULL, no default, no AUTO_INCREMENT.
        "`price` DOUBLE NOT NULL",
        "`big` BIGINT DEFAULT 9000000000",
        "`none` VARCHAR(10) DEFAULT \"\"",
    };
    EXPECT_EQ(b.columns, expected);
    EXPECT_EQ(b.auto_column, "id");
    // Defaults that no DEFAULT clause carries are reported.
    EXPECT_EQ(reports.lines,
              (strings{"default: Table 't': default 'x' of column 'memo' left out: MySQL takes no default on a "
                       "TEXT or BLOB column",
                       "default: Table 't': default '0x00' of column 'pic' left out: MySQL takes no default on a "
                       "TEXT or BLOB column"}));
}

// At this version names are written without backquotes. Every column of any index becomes NOT
// NULL, even in a non-unique one. The identity column still gets its own INDEX id (id) after the
// written keys.
TEST_F(SqlInit, BelowVersion3232EveryIndexedColumnIsNotNullAndNamesAreBare)
{
    engine.set_version(0x031701);
    column(0, "id", VT_I4, false, true);
    column(0, "a", VT_I4);
    column(0, "b", VT_I4);
    index("ix_a", false, false, {"a", "b"});
    const built b = build();
    EXPECT_EQ(b.columns, (strings{"id INT NOT NULL AUTO_INCREMENT", "a INT NOT NULL", "b INT NOT NULL"}));
    EXPECT_EQ(b.indexes, (strings{"INDEX ix_a (a, b)", "INDEX id (id)"}));
}

// A backquote becomes an underscore and a 4-byte character is dropped to an underscore. "order" is
// kept under the new rules because it is backquoted. The index is renamed the same way, and its
// field list follows the renamed columns.
TEST_F(SqlInit, RefusedColumnNamesAreRenamedAndIndexesFollow)
{
    column(0, "a`b", VT_I4);
    column(0, "order", VT_I4);
    column(0, "a_b", VT_I4);
    column(0, "c\xF0\x9F\x98\x80", VT_I4);  // an emoji: MySQL takes no 4-byte character in a name
    index("ix`1", false, false, {"a`b", "order"});
    tabulon_test::report_log reports;
    built b = build();
    EXPECT_EQ(reports.lines, (strings{"notice: Column 'a`b' of table 't' -> 'a_b00000'",
                                      "notice: Column 'c\xF0\x9F\x98\x80' of table 't' -> 'c_'",
                                      "notice: Index 'ix`1' of table 't' -> 'ix_1'"}));
    // "a_b" is taken by the third column, so the first gets a numbered name.
    EXPECT_EQ(b.columns, (strings{"`a_b00000` INT", "`order` INT", "`a_b` INT", "`c_` INT"}));
    EXPECT_EQ(b.column_map.get_mapped_name("a`b", true), "a_b00000");
    // Only the two renamed columns are entries; names kept as they are do not appear in the map.
    EXPECT_EQ(b.column_map.size(), 2u);
    EXPECT_EQ(b.indexes, (strings{"INDEX `ix_1` (`a_b00000`, `order`)"}));

    // The old rules refuse reserved words.
    engine.set_version(dmp_ver_old);
    // The same schema is built again under the old rules. The reserved word now gets a numbered
    // name, and because it is indexed it also becomes NOT NULL.
    b = build();
    EXPECT_EQ(b.columns[1], "order00000 INT NOT NULL");  // 3.20.1: indexed columns NOT NULL
    EXPECT_EQ(b.indexes, (strings{"INDEX ix_1 (a_b00000, order00000)"}));
}

// Only one column may take AUTO_INCREMENT. Two integer identity columns make get_init_chunks
// throw. An identity flag on a VT_R8 column, as in the first test, raises nothing because that
// type cannot take an auto number.
TEST_F(SqlInit, TwoIntegerIdentityColumnsAreAnInternalError)
{
    column(0, "a", VT_I4, false, true);
    column(0, "b", VT_I8, false, true);
    std::string auto_column;
    sql_schema_initializer cols("t", schema, indexes, auto_column);
    strings chunks;
    EXPECT_THROW(cols.get_init_chunks(chunks), tk_mail_assertion);
}

// too_big holds 255 + 250 = 505 bytes and is refused. just_fits holds 250 + 250 = 500 and is kept,
// so the limit is inclusive. on_text, on_longtext and on_blob each touch a TEXT or BLOB column. A
// unique non-primary index is reported as a "unique key" and written as UNIQUE.
TEST_F(SqlInit, IndexChunksAndKeySizeLimits)
{
    column(255, "v255", VT_BSTR);
    column(250, "v250", VT_BSTR);
    column(250, "w250", VT_BSTR);
    column(1000, "memo", VT_BSTR);
    column(0, "lng", VT_BSTR);
    column(10, "pic", VT_BLOB);
    column(8, "code", VT_BSTR);
    index("PK_t", true, true, {"code"});
    index("too_big", false, false, {"v255", "v250"});
    index("just_fits", false, false, {"v250", "w250"});
    index("on_text", false, false, {"memo", "code"});
    index("on_longtext", true, false, {"code", "lng"});
    index("on_blob", false, false, {"pic"});
    index("ux_code", true, false, {"code"});
    tabulon_test::report_log reports;
    const built b = build();
    EXPECT_EQ(b.indexes, (strings{"PRIMARY KEY (`code`)", "INDEX `just_fits` (`v250`, `w250`)",
                                  "UNIQUE `ux_code` (`code`)"}));
    // Every index left out is reported with its reason.
    const std::string text_column = "' is a TEXT or BLOB column, which MySQL does not index whole";
    EXPECT_EQ(reports.lines,
              (strings{"index: Table 't': index 'too_big' not created: its key is longer than the 500 bytes "
                       "MySQL takes",
                       "index: Table 't': index 'on_text' not created: column 'memo" + text_column,
                       "index: Table 't': unique key 'on_longtext' not created: column 'lng" + text_column,
                       "index: Table 't': index 'on_blob' not created: column 'pic" + text_column}));

    // Before 3.23.6 keys may hold 256 bytes.
    engine.set_version(dmp_ver_old);
    // This resets to an empty schema built with the same argument as the fixture's member, so only
    // the three columns below count.
    schema = udb_schema(true);
    indexes.clear();
    column(200, "a", VT_BSTR);
    column(56, "b", VT_BSTR);
    column(57, "c", VT_BSTR);
    index("fits", false, false, {"a", "b"});
    index("too_big", false, false, {"a", "c"});
    // Under the old rules a + b = 200 + 56 = 256 bytes fits, and a + c = 257 bytes is refused.
    EXPECT_EQ(build().indexes, (strings{"INDEX fits (a, b)"}));
}

// Non-string columns count their fixed storage in a key. For example, 8 bytes for VT_I8 and for a
// DATETIME, 1 for VT_BOOL and 4 for VT_I4.
TEST_F(SqlInit, FixedSizeColumnsCountTheirStorageInAKey)
{
    column(250, "a", VT_BSTR, true);
    column(240, "b", VT_BSTR, true);
    column(0, "n", VT_I8, true);
    column(0, "at", VT_DATE, false, false, {}, 1);
    column(0, "flag", VT_BOOL);
    column(0, "i", VT_I4);
    index("PK_t", true, true, {"a", "b", "n"});      // 250 + 240 + 8 = 498
    index("over", false, false, {"a", "b", "at", "flag", "i"});  // 250 + 240 + 8 + 1 + 4 = 503
    tabulon_test::report_log reports;
    EXPECT_EQ(build().indexes, (strings{"PRIMARY KEY (`a`, `b`, `n`)"}));
    EXPECT_EQ(reports.lines, (strings{"index: Table 't': index 'over' not created: its key is longer than the "
                                      "500 bytes MySQL takes"}));

    struct bytes_case {
        t_ftd field;
        std::uint32_t old_servers, new_servers;  // DECIMAL as text before 5.0.3, packed after
    };
    const bytes_case cases[] = {
        {t_ftd(0, "x", VT_I2, false, false), 2, 2},
        {t_ftd(0, "x", VT_I4, false, false), 4, 4},
        {t_ftd(0, "x", VT_R8, false, false), 8, 8},
        {t_ftd(0, "x", VT_UI1, false, false), 1, 1},
        {t_ftd(0, "x", VT_DATE, false, false, {}, 1), 8, 8},
        {t_ftd(0, "x", VT_DATE, false, false, {}, 2), 3, 3},
        {t_ftd(0, "x", VT_DATE, false, false, {}, 0), 19, 19},
        {t_ftd(0, "x", VT_CY, false, false), 21, 9},
        {t_ftd(0, "x", VT_DECIMAL, false, false, {}, (10 << 8) | 2), 12, 5},
        {t_ftd(30, "x", VT_BSTR, false, false), 30, 30},
    };
    // sql_key_bytes reads the engine's version, so each case is checked under both versions. Only
    // the currency and DECIMAL sizes differ between them: 21 against 9, and 12 against 5.
    for (const auto& c : cases) {
        engine.set_version(dmp_ver_new);
        EXPECT_EQ(sql_key_bytes(c.field), c.old_servers) << c.field.vartype;
        engine.set_version(dmp_ver_modern);
        EXPECT_EQ(sql_key_bytes(c.field), c.new_servers) << c.field.vartype;
    }
}

// 'wide' has 17 columns, one over the 16 allowed. It is reported and does not use up an index
// slot. Of ix0 to ix39, the first 31 are written and ix31 to ix39 are reported, which gives 1 + 9
// = 10 reports. ix30 lands on c13 because 30 % 17 = 13.
TEST_F(SqlInit, IndexCountLimitsAndSeventeenColumnKeys)
{
    strings seventeen;
    for (int i = 0; i < 17; ++i) {
        column(0, "c" + std::to_string(i), VT_I4);
        seventeen.push_back("c" + std::to_string(i));
    }
    column(0, "id", VT_I4, false, true);
    index("wide", false, false, seventeen);  // skipped, not counted
    for (int i = 0; i < 40; ++i) index("ix" + std::to_string(i), false, false, {"c" + std::to_string(i % 17)});
    tabulon_test::report_log reports;
    built b = build();
    ASSERT_EQ(reports.lines.size(), 10u);  // the wide one and the 9 beyond the limit
    EXPECT_EQ(reports.lines.front(), "index: Table 't': index 'wide' not created: it has 17 columns; MySQL "
                                     "takes at most 16");
    EXPECT_EQ(reports.lines.back(), "index: Table 't': index 'ix39' not created: MySQL takes at most 31 "
                                    "indexes in a table");
    // The limit does not hold back the identity column's own index, which comes last as the 32nd
    // chunk.
    ASSERT_EQ(b.indexes.size(), 32u);  // 31 considered, then the identity column's own index
    EXPECT_EQ(b.indexes.front(), "INDEX `ix0` (`c0`)");
    EXPECT_EQ(b.indexes[30], "INDEX `ix30` (`c13`)");
    EXPECT_EQ(b.indexes.back(), "INDEX `id` (`id`)");

    engine.set_version(dmp_ver_old);
    // Under the old rules only ix0 to ix14 are written, and with the identity index that makes 16
    // chunks.
    b = build();
    ASSERT_EQ(b.indexes.size(), 16u);
    EXPECT_EQ(b.indexes[14], "INDEX ix14 (c14)");
    EXPECT_EQ(b.indexes.back(), "INDEX id (id)");
}

// Each of the 31 refused indexes on the TEXT column still uses up a slot. So 'good', the 32nd, is
// over the limit and nothing is written. With no identity column, no index is added either.
TEST_F(SqlInit, AbandonedIndexesCountTowardTheLimit)
{
    column(1000, "memo", VT_BSTR);
    column(0, "a", VT_I4);
    for (int i = 0; i < 31; ++i) index("bad" + std::to_string(i), false, false, {"memo"});
    index("good", false, false, {"a"});
    EXPECT_TRUE(build().indexes.empty());
}

// The identity column needs a written key that holds it. Here "ID" in the primary key matches "id"
// despite the case, and the key is written with the name as given.
TEST_F(SqlInit, IdentityColumnGetsAnIndexUnlessAWrittenKeyHoldsIt)
{
    column(0, "id", VT_I4, false, true);
    column(0, "x", VT_I4);
    column(1000, "memo", VT_BSTR);

    // Covered by a key: no extra index (names compared ignoring case).
    indexes.add(udb_index("PK_t", true, true, {"ID"}));
    EXPECT_EQ(build().indexes, (strings{"PRIMARY KEY (`ID`)"}));

    // Only in a key that cannot be written: the identity column still gets
    // its own index, or the table would be refused.
    indexes.clear();
    index("ix_mixed", false, false, {"id", "memo"});
    // ix_mixed is refused because of the TEXT column, so it does not count as covering id.
    EXPECT_EQ(build().indexes, (strings{"INDEX `id` (`id`)"}));

    // An index named like the column exists already: the new one gets a
    // free name.
    indexes.clear();
    index("id", false, false, {"x"});
    // The added index would be named after its column, but "id" is taken by a written index, so it
    // gets the numbered name.
    EXPECT_EQ(build().indexes, (strings{"INDEX `id` (`x`)", "INDEX `id00000` (`id`)"}));
}

// With fk_capable set, a key only covers the identity column when that column comes first. Here id
// is second in the primary key, so its own index is added.
TEST_F(SqlInit, InnoDbTablesNeedTheIdentityColumnFirstInAKey)
{
    column(0, "x", VT_I4);
    column(0, "id", VT_I4, false, true);
    index("PK_t", true, true, {"x", "id"});
    engine.set_fk_capable(1);
    EXPECT_EQ(build().indexes, (strings{"PRIMARY KEY (`x`, `id`)", "INDEX `id` (`id`)"}));
    engine.set_fk_capable(0);  // MyISAM takes it at any position
    EXPECT_EQ(build().indexes, (strings{"PRIMARY KEY (`x`, `id`)"}));
}

// A default is refused on identity, binary and long text columns, meaning VT_BSTR of size 0 or
// over 255. It is kept on a 255-long string, a date and a NOT NULL integer. Only integer kinds can
// take an auto number.
TEST_F(SqlInit, DefaultsAreRefusedForIdentityBinaryAndTextColumns)
{
    struct def_case {
        t_ftd field;
        bool allowed;
    };
    const def_case cases[] = {
        {t_ftd(0, "a", VT_I4, false, true), false},
        {t_ftd(10, "a", VT_BLOB, false, false), false},
        {t_ftd(10, "a", VT_BLOB_OBJECT, false, false), false},
        {t_ftd(0, "a", VT_BSTR, false, false), false},
        {t_ftd(256, "a", VT_BSTR, false, false), false},
        {t_ftd(255, "a", VT_BSTR, false, false), true},
        {t_ftd(0, "a", VT_DATE, false, false), true},
        {t_ftd(0, "a", VT_I4, true, false), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sql_schema_initializer::can_have_def_value(c.field), c.allowed)
            << c.field.vartype << "/" << c.field.size;
    for (ole_vartype k : {VT_I2, VT_I4, VT_BOOL, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8, VT_INT, VT_UINT})
        EXPECT_TRUE(sql_schema_initializer::can_have_auto_num(t_ftd(0, "a", k, false, true))) << k;
    for (ole_vartype k : {VT_R4, VT_R8, VT_CY, VT_DECIMAL, VT_BSTR, VT_DATE})
        EXPECT_FALSE(sql_schema_initializer::can_have_auto_num(t_ftd(0, "a", k, false, true))) << k;
}

// Each check yields an insert trigger and an update trigger. The trigger raises SQLSTATE 45000
// when the translated condition is false, and each name made is appended to taken.
TEST_F(SqlInit, TriggersOfAClockCheckAreNamedWithinSixtyFourCharactersAndNeverTwice)
{
    const sql_check_trigger check{"Employees", "CK_Birthdate", "([BirthDate]<getdate())", "(NEW.`BirthDate` < NOW(3))"};
    std::vector<std::string> taken;
    const std::vector<sql_trigger_statement> made = sql_check_trigger_statements(check, taken);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].name, "CK_Birthdate_insert");
    EXPECT_EQ(made[0].sql, "CREATE TRIGGER `CK_Birthdate_insert` BEFORE INSERT ON `Employees` FOR EACH ROW "
                           "IF ((NEW.`BirthDate` < NOW(3))) IS FALSE THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = "
                           "'CONSTRAINT `CK_Birthdate` failed for `Employees`'; END IF");
    EXPECT_EQ(made[1].name, "CK_Birthdate_update");
    EXPECT_NE(made[1].sql.find(" BEFORE UPDATE ON `Employees` "), std::string::npos) << made[1].sql;
    EXPECT_EQ(taken, (strings{"CK_Birthdate_insert", "CK_Birthdate_update"}));

    // The same name again (in another letter case), and a name too long for
    // MySQL (in characters: the accented letter counts once), with a quote
    // in the table's name going into the message.
    const sql_check_trigger again{"O'Hare", "ck_birthdate", "(x)", "(1)"};
    // "ck_birthdate" differs from a taken name only in case, so it gets "_2". The quote in the
    // table name is escaped with a backslash inside the message.
    const std::vector<sql_trigger_statement> second = sql_check_trigger_statements(again, taken);
    EXPECT_EQ(second[0].name, "ck_birthdate_2_insert");
    EXPECT_NE(second[0].sql.find("MESSAGE_TEXT = 'CONSTRAINT `ck_birthdate` failed for `O\\'Hare`'"), std::string::npos)
        << second[0].sql;
    const std::string long_name = "\xC3\xA9" + std::string(80, 'c');
    const sql_check_trigger wide{std::string(100, 't'), long_name, "(x)", "(1)"};
    const std::vector<sql_trigger_statement> cut = sql_check_trigger_statements(wide, taken);
    // The name is cut to 57 characters (é plus 56 c's) so that adding "_insert" or "_update" (7
    // characters) gives 64.
    EXPECT_EQ(cut[0].name, "\xC3\xA9" + std::string(56, 'c') + "_insert");
    EXPECT_EQ(cut[1].name, "\xC3\xA9" + std::string(56, 'c') + "_update");
    // The message holds at most 128 characters.
    const std::size_t text = cut[0].sql.find("MESSAGE_TEXT = '") + 16;
    // The message is cut at 128 characters. é is two bytes, so it spans 129 bytes.
    EXPECT_EQ(cut[0].sql.find("'; END IF", text) - text, 128u + 1);  // one two-byte character
}
