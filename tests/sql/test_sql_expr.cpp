// The expression translator: CHECK constraints and computed columns as the
// source's catalogue stores them, into MySQL text for each target, and every
// form it must refuse because the destination would give another value.
#include <gtest/gtest.h>

#include <string>

#include "SQL/sql_expr.h"
#include "UDB/udb_sche.h"
#include "UDB/udb_vali.h"

namespace {

// The second field of sql_target is true only for the MariaDB targets in this file.
const sql_target k_mariadb{0x0A0B13, true};   // 10.11: accent-sensitive CI collations
const sql_target k_mariadb103{0x0A0327, true};
const sql_target k_dump{0x050708, false};     // MySQL 5.7.8, the modern dump
const sql_target k_mysql8{0x080024, false};

// Builds a plain, non-computed column; the source type name and collation it records are what the
// translator checks when deciding whether a comparison keeps its meaning.
t_ftd column(const std::string& name, const std::string& type, ole_vartype kind, const std::string& collation = {})
{
    t_ftd f(0, name, kind, false, false);
    f.src_type = type;
    f.collation = collation;
    return f;
}

udb_schema source()
{
    udb_schema s;
    // id is the one auto_increment column, so the tests can see how conditions on it are treated
    // by different targets.
    t_ftd id = column("id", "int", VT_I4);
    id.auto_increment = true;
    s.add(id);
    s.add(column("qty", "int", VT_I4));
    s.add(column("price", "money", VT_CY));
    s.add(column("ratio", "float", VT_R8));
    s.add(column("r", "real", VT_R4));
    s.add(column("name", "nvarchar", VT_BSTR, "SQL_Latin1_General_CP1_CI_AS"));
    s.add(column("code", "varchar", VT_BSTR, "Latin1_General_BIN2"));
    s.add(column("exact", "nvarchar", VT_BSTR, "Latin1_General_CS_AS"));
    s.add(column("loose", "nvarchar", VT_BSTR, "Latin1_General_CI_AI"));
    s.add(column("d", "date", VT_DATE));
    s.add(column("dt", "datetime", VT_DATE));
    s.add(column("g", "uniqueidentifier", VT_BLOB));
    // Order is renamed to Order_ through the renames map, so each reference to it must come out
    // under the new name.
    s.add(column("Order", "int", VT_I4));
    s.add(column("t", "time", VT_DATE));
    // total is computed from qty; a trigger condition that names it is refused in the clock test.
    t_ftd total = column("total", "int", VT_I4);
    total.computed = "([qty]*(2))";
    s.add(total);
    return s;
}

struct expr_case {
    const char* tsql;
    sql_target target;
    sql_expr_use use;
    // For a refused case, expected only has to appear somewhere in the reason.
    const char* expected;  // the MySQL text, or (refused) a part of the reason
    bool translated;
};

constexpr sql_expr_use check = sql_expr_use::check;
constexpr sql_expr_use gen = sql_expr_use::generated;

}  // namespace

TEST(SqlExpr, TranslatesWhatHasAnExactCounterpartAndRefusesTheRest)
{
    const udb_schema schema = source();
    t_names_map renames;
    renames.add("Order", "Order_");
    // Worked pairs: [qty]/(2) becomes DIV because both sides are integers, [ratio]/(2) keeps /
    // because ratio is a float, and [price]/(2) is refused as decimal division; the same
    // [name]='x' passes on k_mariadb, names the collation on k_mariadb103 and is refused on
    // k_dump.
    const expr_case cases[] = {
        // Comparisons, logic, IN, BETWEEN, IS NULL, as the catalogue stores them.
        {"([qty]>(0))", k_mariadb, check, "(`qty` > 0)", true},
        {"([qty]>=(1) AND [qty]<=(10))", k_dump, check, "((`qty` >= 1) AND (`qty` <= 10))", true},
        {"([qty] between 1 and 10)", k_dump, check, "(`qty` BETWEEN 1 AND 10)", true},
        {"([qty] NOT IN ((1),(2),(3)))", k_dump, check, "(`qty` NOT IN (1, 2, 3))", true},
        {"(NOT [qty]=(1) OR [name] IS NULL)", k_dump, check, "((NOT (`qty` = 1)) OR (`name` IS NULL))", true},
        {"([qty]!=(1) AND [qty]!<(0) AND [qty]!>(9))", k_dump, check,
         "(((`qty` <> 1) AND (`qty` >= 0)) AND (`qty` <= 9))", true},
        {"([g] IS NOT NULL)", k_dump, check, "(`g` IS NOT NULL)", true},
        {"([Order]>(0))", k_dump, check, "(`Order_` > 0)", true},
        {"([ratio]>(1.5e0))", k_dump, check, "(`ratio` > 1.5e0)", true},
        // Arithmetic: integer division is DIV; text + text is CONCAT.
        {"([price]*[qty])", k_dump, gen, "(`price` * `qty`)", true},
        {"([qty]/(2))", k_dump, gen, "(`qty` DIV 2)", true},
        {"([qty]%(7))", k_dump, gen, "(`qty` % 7)", true},
        {"([ratio]/(2))", k_dump, gen, "(`ratio` / 2)", true},
        {"(-[qty]*(2))", k_dump, gen, "((-`qty`) * 2)", true},
        {"([name]+N' x')", k_dump, gen, "CONCAT(`name`, ' x')", true},
        {"(upper([code]))", k_dump, gen, "UPPER(`code`)", true},
        {"(abs([price]-(1.5)))", k_dump, gen, "ABS((`price` - 1.5))", true},
        {"(coalesce([qty],(0)))", k_dump, gen, "COALESCE(`qty`, 0)", true},
        // Literals: quotes and backslashes escaped; LIKE's own escape too.
        {"([exact]=N'it''s')", k_dump, check, "(`exact` = 'it\\'s')", true},
        {"([code] like 'A%')", k_dump, check, "(`code` LIKE 'A%')", true},
        {"([code] like 'a\\b_')", k_dump, check, "(`code` LIKE 'a\\\\\\\\b_')", true},
        // Dates: only the forms every date setting reads alike.
        {"([d]>='20000101')", k_dump, check, "(`d` >= '2000-01-01')", true},
        {"([d]>='2000-01-01')", k_dump, check, "(`d` >= '2000-01-01')", true},
        {"([dt]<'20000101 12:30')", k_dump, check, "(`dt` < '2000-01-01 12:30')", true},
        {"([dt]>='2000-01-01')", k_dump, check, "date format", false},
        // Text compared only where the destination collation agrees.
        {"([name]='x')", k_mariadb, check, "(`name` = 'x')", true},
        {"([name]='x')", k_mariadb103, check, "utf8mb4_unicode_ci", false},
        {"([name]='x')", k_dump, check, "compares", false},
        // A constant of digits and signs has no case or accents to compare.
        {"([name]='0736' OR [name] IN ('1-2', '99'))", k_dump, check, "((`name` = '0736') OR (`name` IN ('1-2', '99')))", true},
        {"([name]='07 36')", k_dump, check, "compares", false},
        {"([name]<'0736')", k_dump, check, "orders", false},
        {"([name]='0736')", k_mysql8, check, "0900", false},
        {"([loose]='x')", k_dump, check, "(`loose` = 'x')", true},
        {"([loose]='x')", k_mysql8, check, "0900", false},
        {"([name]<'m')", k_mariadb, check, "orders", false},
        {"([code]>'A')", k_mysql8, check, "(`code` > 'A')", true},
        {"([exact]=[name])", k_mariadb, check, "two collations", false},
        // Refused: no exact counterpart, or a value the destination keeps otherwise.
        {"(len([name]))", k_dump, gen, "len()", false},
        {"(getdate())", k_dump, gen, "no clock", false},
        {"([dbo].[f]([qty]))", k_dump, gen, "function of the database", false},
        {"([price]/(2))", k_dump, gen, "decimal division", false},
        // LIKE with classes or ESCAPE: an anchored REGEXP in the syntax every
        // server reads, the case rule written into it, a non-Unicode value's
        // trailing blanks ignored (the newline of a string goes as \n).
        {"([code] like '[A-Z]%')", k_dump, check, "(`code` REGEXP '^[A-Z](.|\\n)*$')", true},
        {"([code] like 'A!%' escape '!')", k_dump, check, "(`code` REGEXP '^A% *$')", true},
        {"([code] not like '[0-9]_')", k_dump, check, "(`code` NOT REGEXP '^[0-9](.|\\n) *$')", true},
        {"([code] like '[-^a[]')", k_dump, check, "(`code` REGEXP '^[a[^-] *$')", true},
        {"([code] like '[^0-9]x.y')", k_dump, check, "(`code` REGEXP '^[^0-9]x\\\\.y *$')", true},
        {"([name] like '[a-c]_')", k_mariadb, check, "(`name` REGEXP '^[a-cA-C](.|\\n)$')", true},
        {"([name] like 'ab[0-9]')", k_mysql8, check, "(`name` REGEXP '^[aA][bB][0-9]$')", true},
        {"([name] like '[^XY]')", k_dump, check, "(`name` REGEXP '^[^XxYy]$')", true},
        {"([loose] like '[0-9]%')", k_dump, check, "(`loose` REGEXP '^[0-9](.|\\n)*$')", true},
        {"([exact] like '[0-9]x')", k_dump, check, "(`exact` REGEXP '^[0-9]x$')", true},
        {"([loose] like '[a-c]%')", k_dump, check, "accent-insensitive", false},
        {"([exact] like '[a-c]%')", k_dump, check, "own order", false},
        {"([name] like '[0-9]\xC3\xA9')", k_dump, check, "outside ASCII", false},
        {"([code] like '[0-9')", k_dump, check, "unclosed", false},
        {"([code] like '[]]')", k_dump, check, "empty", false},
        {"([code] like '[9-0]')", k_dump, check, "empty", false},
        {"([code] like '[!-/]')", k_dump, check, "no digit or letter", false},
        {"([code] like '[0-9] ')", k_dump, check, "ends with a blank", false},
        {"([code] like 'a!' escape '!')", k_dump, check, "ends with its escape", false},
        {"('x' like '[0-9]')", k_dump, check, "no column", false},
        {"([g]='6F9619FF-8B86-D011-B42D-00C04FC964FF')", k_dump, check, "different kinds", false},
        {"([r]>(1.5))", k_dump, check, "different kinds", false},
        {"([r]>=(0) AND [r]<=(1))", k_dump, check, "((`r` >= 0) AND (`r` <= 1))", true},
        {"([r]*(2))", k_dump, gen, "no numbers of an exact kind", false},
        {"([qty]+'1')", k_dump, gen, "text and a number", false},
        {"([qty]&(1))", k_dump, gen, "'&'", false},
        {"([missing]>(0))", k_dump, check, "no column", false},
        {"([id]>(0))", k_mariadb, check, "(`id` > 0)", true},
        {"([id]>(0))", k_mysql8, check, "AUTO_INCREMENT", false},
        {"([id]*(2))", k_mariadb, gen, "AUTO_INCREMENT", false},
        {"([qty])", k_dump, check, "no condition", false},
        {"([qty]>(0))", k_dump, gen, "condition", false},
        {"case when [qty]>(0) then (1) else (0) end", k_dump, gen, "case", false},
        {"([name]='x", k_dump, check, "unclosed", false},
    };
    for (const expr_case& c : cases) {
        // Every case uses the same schema and renames, changing only the source text, target and
        // use.
        const sql_expr_result r = sql_translate_expression(c.tsql, schema, renames, c.target, c.use);
        EXPECT_EQ(r.translated, c.translated) << c.tsql << " -> " << r.text << r.reason;
        // A translation must leave reason empty and a refusal must leave text empty, so a caller
        // can tell the two outcomes apart from either field.
        if (c.translated) {
            EXPECT_EQ(r.text, c.expected) << c.tsql;
            EXPECT_TRUE(r.reason.empty()) << c.tsql;
        } else {
            EXPECT_NE(r.reason.find(c.expected), std::string::npos) << c.tsql << ": " << r.reason;
            EXPECT_TRUE(r.text.empty()) << c.tsql;
        }
    }
}

TEST(SqlExpr, ConditionsThatReadTheClockGoToTriggersWhichReadTheNewRow)
{
    const udb_schema schema = source();
    t_names_map renames;
    renames.add("Order", "Order_");
    // With the trigger use, column references come out as NEW.`name`, the row about to be
    // inserted.
    constexpr sql_expr_use trig = sql_expr_use::trigger;
    struct clock_case {
        const char* tsql;
        sql_expr_use use;
        const char* expected;  // text, or a part of the reason
        bool translated;
        bool clock;
    };
    // clock is set only on the translated cases that read the clock; getdate and CURRENT_TIMESTAMP
    // give NOW(3), sysdatetime NOW(6), and the UTC forms UTC_TIMESTAMP with the matching
    // precision.
    const clock_case cases[] = {
        {"([dt]<getdate())", check, "(`dt` < NOW(3))", true, true},
        {"([dt]<getdate())", trig, "(NEW.`dt` < NOW(3))", true, true},
        {"([d]<=sysdatetime() AND [Order]>(0))", trig, "((NEW.`d` <= NOW(6)) AND (NEW.`Order_` > 0))", true, true},
        {"([dt]>=getutcdate())", trig, "(NEW.`dt` >= UTC_TIMESTAMP(3))", true, true},
        {"([dt]<CURRENT_TIMESTAMP)", trig, "(NEW.`dt` < NOW(3))", true, true},
        {"(sysutcdatetime()>'2000-01-01')", trig, "(UTC_TIMESTAMP(6) > '2000-01-01')", true, true},
        {"([qty]>(0))", check, "(`qty` > 0)", true, false},
        {"([t]<getdate())", trig, "time of day", false, false},
        {"([dt]<getdate(1))", trig, "arguments", false, false},
        {"([id]>(0) AND [dt]<getdate())", trig, "BEFORE INSERT trigger does not see", false, false},
        {"([total]>(0) AND [dt]<getdate())", trig, "computed column 'total'", false, false},
        {"(getdate())", gen, "no clock", false, false},
    };
    for (const clock_case& c : cases) {
        // Every clock case runs against the MariaDB 10.11 target.
        const sql_expr_result r = sql_translate_expression(c.tsql, schema, renames, k_mariadb, c.use);
        EXPECT_EQ(r.translated, c.translated) << c.tsql << " -> " << r.text << r.reason;
        // clock is checked for refusals as well, where every case here expects it to be false.
        EXPECT_EQ(r.clock, c.clock) << c.tsql;
        if (c.translated)
            EXPECT_EQ(r.text, c.expected) << c.tsql;
        else
            EXPECT_NE(r.reason.find(c.expected), std::string::npos) << c.tsql << ": " << r.reason;
    }
}
