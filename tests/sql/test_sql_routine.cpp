// Procedures and scalar functions: the translated routines are created and
// called on the private MariaDB and give SQL Server's results; bodies
// outside the translated subset are refused with the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SQL/sql_routine.h"
#include "support/mariadb_server.h"

namespace {

using rows = std::vector<tabulon_test::db_row>;
using K = sql_value_kind;

// 10.11.19 in the packed form.
const sql_target k_mariadb{0x0A0B13, true};
const char* const k_db = "routine_cases";

tabulon_test::mariadb_server& server() { return tabulon_test::mariadb_server::shared(); }

// dbo.Items is converted as the lowercase table items, with its three columns keeping their names.
sql_object_catalog catalog()
{
    sql_object_catalog c("Shop");
    c.add({"dbo", "Items", "items", false,
           {{"Id", "Id", K::integer}, {"Name", "Name", K::text}, {"Price", "Price", K::money}}});
    return c;
}

rows run(const std::string& sql) { return server().query(sql, k_db); }

// Recreates the database and its four items, so each test that runs routines starts from the same
// rows.
void make_db()
{
    server().query(std::string("DROP DATABASE IF EXISTS ") + k_db);
    server().query(std::string("CREATE DATABASE ") + k_db);
    run("CREATE TABLE items (Id INT, Name VARCHAR(20), Price DECIMAL(19,4))");
    run("INSERT INTO items VALUES (1,'pen',1.5),(2,'ink',7.25),(3,'pad',3),(4,'cap',12)");
}

// Translates one routine and creates it. A refused translation fails the test but runs nothing,
// and the later checks then fail on their own.
std::string create(const char* tsql, const std::string& dest)
{
    const sql_routine_result r = sql_translate_routine(tsql, dest, catalog(), k_mariadb);
    EXPECT_TRUE(r.translated) << tsql << "\n" << r.reason;
    if (r.translated) run(r.text);
    return r.text;
}

TEST(SqlRoutine, TranslatedRoutinesGiveTheSourcesResults)
{
    make_db();
    // Parameters, IF ... ELSE with blocks, SELECT @v =, SET @v =, ROWCOUNT.
    create("CREATE PROCEDURE dbo.Cheap @Max money, @Count int = 2 AS\n"
           "SET NOCOUNT ON\n"
           "IF @Count < 1 BEGIN SELECT @Count = 1 END ELSE SET @Count = @Count\n"
           "SET ROWCOUNT 2\n"
           "SELECT Name, Price FROM Items WHERE Price <= @Max ORDER BY Price\n"
           "SET ROWCOUNT 0\n",
           "Cheap");
    // Traced: @Count 0 is below 1, so it becomes 1. Prices up to 10 are pen 1.5, pad 3 and ink
    // 7.25, and ROWCOUNT 2 keeps the two cheapest.
    EXPECT_EQ(run("CALL Cheap(10, 0)"), (rows{{"pen", "1.5000"}, {"pad", "3.0000"}}));
    // OUTPUT: the caller's value is seen inside and the new one comes back.
    create("CREATE PROCEDURE Total @Add int, @Sum money OUTPUT AS\n"
           "DECLARE @t money = (SELECT SUM(Price) FROM Items)\n"
           "SET @Sum = @Sum + @t + @Add\n"
           "RETURN",
           "Total");
    // The user variable must live across three statements, so the command-line client runs them in
    // one session. The total is 100 + (1.5 + 7.25 + 3 + 12) + 1 = 124.75, printed with money's
    // four digits under its heading.
    const tabulon_test::client_result out =
        server().run_client_sql("SET @s = 100; CALL Total(1, @s); SELECT @s AS s;", k_db);
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, "s\n124.7500\n");
    // A scalar function: DECLARE, IF, RETURN.
    create("CREATE FUNCTION [dbo].[Grade](@p money) RETURNS varchar(10) AS BEGIN\n"
           "  DECLARE @g varchar(10)\n"
           "  IF @p > 5 SET @g = 'dear' ELSE SET @g = 'cheap'\n"
           "  RETURN @g + '!'\n"
           "END",
           "Grade");
    // '+' on text must become concatenation. ink at 7.25 and cap at 12 are over 5.
    EXPECT_EQ(run("SELECT Name, Grade(Price) FROM items ORDER BY Id"),
              (rows{{"pen", "cheap!"}, {"ink", "dear!"}, {"pad", "cheap!"}, {"cap", "dear!"}}));
}

TEST(SqlRoutine, ReportsADefaultMySQLCannotHold)
{
    // The parameter default cannot be kept on the MySQL side. The routine is still translated, and
    // exactly one note names the parameter with its default.
    const sql_routine_result r =
        sql_translate_routine("CREATE PROCEDURE p @a nvarchar(4) = '1998' AS SELECT @a AS a", "p", catalog(), k_mariadb);
    ASSERT_TRUE(r.translated) << r.reason;
    EXPECT_FALSE(r.function);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("@a ('1998')"), std::string::npos) << r.notes[0];
}

TEST(SqlRoutine, RefusesBodiesOutsideTheSubsetWithTheReason)
{
    // Each refusal must name what stopped it: a data change, a call or transaction, a status
    // RETURN, an assigning SELECT that can meet several rows, or a loop. Unsupported joins,
    // options and parameter types are refused too. So are a function that returns a table or rows
    // or has no RETURN, and an undeclared variable.
    const std::pair<const char*, const char*> cases[] = {
        {"CREATE PROCEDURE p AS INSERT INTO Items VALUES (5, 'x', 1)", "the statement INSERT"},
        {"CREATE PROCEDURE p AS UPDATE Items SET Price = 0", "the statement UPDATE"},
        {"CREATE PROCEDURE p AS EXEC other", "the statement EXEC"},
        {"CREATE PROCEDURE p AS BEGIN TRAN SELECT 1 COMMIT", "BEGIN TRAN"},
        {"CREATE PROCEDURE p AS RETURN 5", "status"},
        {"CREATE PROCEDURE p @x int AS DECLARE @y int SELECT @y = Id FROM Items", "more than one row"},
        {"CREATE PROCEDURE p AS WHILE 1 = 1 SELECT 1", "WHILE"},
        {"CREATE PROCEDURE p AS SELECT Name FROM Items FULL JOIN Items i2 ON 1 = 1", "FULL OUTER JOIN"},
        {"CREATE PROCEDURE p WITH EXECUTE AS OWNER AS SELECT 1", "EXECUTE AS"},
        {"CREATE PROCEDURE p @t dbo.MyType READONLY AS SELECT 1", "user type"},
        {"CREATE PROCEDURE p @g geography AS SELECT 1", "geography"},
        {"CREATE PROCEDURE p AS IF 1 = 1 SET ROWCOUNT 5 SELECT Name FROM Items", "ROWCOUNT inside IF"},
        {"CREATE FUNCTION f() RETURNS TABLE AS RETURN (SELECT 1 AS a)", "table-valued"},
        {"CREATE FUNCTION f() RETURNS int AS BEGIN SELECT Name FROM Items RETURN 1 END", "returns rows"},
        {"CREATE FUNCTION f() RETURNS int AS BEGIN DECLARE @a int END", "RETURN"},
        {"CREATE PROCEDURE p AS SELECT @undeclared", "@undeclared"},
    };
    for (const auto& [tsql, reason] : cases) {
        const sql_routine_result r = sql_translate_routine(tsql, "p", catalog(), k_mariadb);
        EXPECT_FALSE(r.translated) << tsql << "\n" << r.text;
        EXPECT_NE(r.reason.find(reason), std::string::npos) << tsql << "\n" << r.reason;
    }
}

}  // namespace
