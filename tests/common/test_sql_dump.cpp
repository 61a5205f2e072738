// The dump-file writers: file layout in the old, new and modern syntaxes and
// both line-break styles, lock placement, the foreign-key section, and the
// rule that a dump which could not be written whole is never reported done.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "common/sql_dump.h"
#include "support/child_process.h"
#include "tk/tk_test_util.h"

namespace {

// The engine's version and foreign-key capability are set by each test. The temp directory holds
// the dump files, and options is passed to every dmp_database.
struct DumpLayout : ::testing::Test {
    sql_engine engine;
    tk_temp_dir dir;
    dmp_options options;

    // line_break 1 gives LF line ends, while 0 gives CRLF (see the Windows test). database adds
    // the DROP/CREATE/USE lines, and creator fills the "Created by" header line.
    DumpLayout()
    {
        options.line_break = 1;
        options.database = true;
        options.creator = "Tabulon 3.3";
    }

    // Two tables, rows, a statement through query and one foreign key: the
    // calls a conversion run makes.
    std::string write_sample(std::uint32_t version, int fk_capable, const std::string& file = "sales.sql")
    {
        // The version picks the syntax (old, new or modern). fk_capable 0 gives MyISAM tables, and
        // the old version writes no foreign-key section.
        engine.set_version(version);
        engine.set_fk_capable(fk_capable);
        const std::string path = dir.file(file);
        // The file's statement order follows the call order below: emp, dept, the query, then the
        // keys.
        dmp_database db(path, options);

        udb_schema emp;
        emp.add(t_ftd(0, "id", VT_I4, false, true));
        emp.add(t_ftd(50, "name", VT_BSTR, false, false));
        // The last argument is the column default, written as DEFAULT 1. The column is BIT in the
        // new and old syntax and TINYINT(1) in modern.
        emp.add(t_ftd(0, "active", VT_BOOL, false, false, ole_variant(true)));
        udb_indexes emp_keys;
        emp_keys.add(udb_index("PK_emp", true, true, {"id"}));
        auto rs = db.create_table("emp", emp, emp_keys);
        udb_record r1;
        r1.add(udb_field(ole_variant(1), 0, "id"));
        // The quote in the name is written escaped as \' in every syntax.
        r1.add(udb_field(ole_variant("O'Brien"), 50, "name"));
        r1.add(udb_field(ole_variant(false), 0, "active"));
        rs->append_record(r1);
        udb_record r2;
        r2.add(udb_field(ole_variant(2), 0, "id"));
        // Empty variants are written as NULL.
        r2.add(udb_field(ole_variant(), 50, "name"));
        r2.add(udb_field(ole_variant(), 0, "active"));
        rs->append_record(r2);
        // Releasing the recordset ends emp's row block, so its UNLOCK TABLES comes before dept's
        // structure.
        rs.reset();

        udb_schema dept;
        dept.add(t_ftd(8, "code", VT_BSTR, true, false));
        dept.add(t_ftd(0, "boss", VT_I4, false, false));
        udb_indexes dept_keys;
        dept_keys.add(udb_index("PK_dept", true, true, {"code"}));
        // dept has no rows, yet with write_lock on it still gets an empty LOCK/UNLOCK pair.
        db.create_table("dept", dept, dept_keys).reset();  // no rows

        // The query text is copied verbatim as a statement, with a semicolon and line end added;
        // its names get no backquotes.
        db.query("ALTER TABLE emp MODIFY name CHAR(19)");
        udb_relationships fks;
        // The third and fourth arguments give the constraint's table and the referenced table.
        // This yields an ADD INDEX on dept(boss), then the constraint on dept referencing emp(id).
        fks.add(udb_relationship("FK_emp_dept", "", "dept", "emp", {"boss"}, {"id"}, ""));
        db.create_relationships(fks);
        // close writes the trailing foreign-key block and any closing settings, so the file is
        // read only after it.
        db.close();
        // The creation date changes from day to day, so it is masked before comparing.
        return with_fixed_date(tk_slurp(path));
    }

    std::string with_fixed_date(std::string text)
    {
        // Only a date of the form two digits/two digits/four digits is masked; any other form
        // would be left as is and break the comparison.
        return std::regex_replace(text, std::regex("# Creation date: \\d\\d/\\d\\d/\\d{4}"),
                                  "# Creation date: MM/DD/YYYY");
    }

    std::string head(const std::string& file = "sales.sql")
    {
        // The expected header for a file in the temp directory: path, masked date, creator, a rule
        // line and a fixed closing line.
        return "# File name: " + dir.file(file) +
               "\n# Creation date: MM/DD/YYYY\n"
               "# Created by Tabulon 3.3\n"
               "# --------------------------------------------------\n"
               "# More conversion tools at https://www.quillmarch.example/\n";
    }
};

bool starts_with(const std::string& text, const std::string& prefix)
{
    // Compares the text's start with the whole prefix. A text shorter than the prefix compares
    // unequal, so the result is false.
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string crlf(const std::string& lf)
{
    // Puts a \r before each \n, so "a\nb" becomes "a\r\nb". Input that already holds \r\n would
    // come out as \r\r\n, so it must use bare LF.
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The new-syntax body after the header: backquoted names, TYPE=InnoDB, one INSERT per row with ",
// " between values, the verbatim query, then the foreign keys between FOREIGN_KEY_CHECKS off and
// on.
const char* const k_new_body =
    "\n"
    "DROP DATABASE IF EXISTS `sales`;\n"
    "CREATE DATABASE `sales`;\n"
    "USE `sales`;\n"
    "\n#\n# Table structure for table 'emp'\n#\n\n"
    "DROP TABLE IF EXISTS `emp`;\n"
    "CREATE TABLE `emp` (\n"
    "  `id` INT NOT NULL AUTO_INCREMENT,\n"
    "  `name` VARCHAR(50),\n"
    "  `active` BIT DEFAULT 1,\n"
    "  PRIMARY KEY (`id`)\n"
    ") TYPE=InnoDB;\n"
    "\n#\n# Dumping data for table 'emp'\n#\n\n"
    "LOCK TABLES `emp` WRITE;\n"
    "INSERT INTO `emp` VALUES(1, 'O\\'Brien', 0);\n"
    "INSERT INTO `emp` VALUES(2, NULL, NULL);\n"
    "UNLOCK TABLES;\n"
    "\n#\n# Table structure for table 'dept'\n#\n\n"
    "DROP TABLE IF EXISTS `dept`;\n"
    "CREATE TABLE `dept` (\n"
    "  `code` VARCHAR(8) NOT NULL,\n"
    "  `boss` INT,\n"
    "  PRIMARY KEY (`code`)\n"
    ") TYPE=InnoDB;\n"
    "\n#\n# Dumping data for table 'dept'\n#\n\n"
    "LOCK TABLES `dept` WRITE;\n"
    "UNLOCK TABLES;\n"
    "ALTER TABLE emp MODIFY name CHAR(19);\n"
    "\n"
    "SET FOREIGN_KEY_CHECKS = 0;\n"
    "ALTER TABLE `dept` ADD INDEX (`boss`);\n"
    "ALTER TABLE `dept` ADD CONSTRAINT `FK_emp_dept` FOREIGN KEY(`boss`) REFERENCES `emp`(`id`);\n"
    "SET FOREIGN_KEY_CHECKS = 1;\n";

}  // namespace

// The new version with fk_capable 1 gives InnoDB tables and the foreign-key section.
TEST_F(DumpLayout, NewSyntaxFileInOrder)
{
    EXPECT_EQ(write_sample(dmp_ver_new, 1), head() + k_new_body);
}

TEST_F(DumpLayout, ModernSyntaxAddsSessionSettingsCharsetAndEngine)
{
    // Modern adds a target line and three session SETs after the header, a charset on the
    // database, and ENGINE= with a charset on each table.
    const std::string expected =
        head() +
        "# Dump target: any (MySQL 5.7.8 or later and MariaDB 10.3 or later)\n"
        "SET NAMES utf8mb4;\n"
        "SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='STRICT_TRANS_TABLES,NO_AUTO_VALUE_ON_ZERO,NO_ENGINE_SUBSTITUTION';\n"
        "SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0;\n"
        "\n"
        "DROP DATABASE IF EXISTS `sales`;\n"
        "CREATE DATABASE `sales` DEFAULT CHARACTER SET utf8mb4;\n"
        "USE `sales`;\n"
        "\n#\n# Table structure for table 'emp'\n#\n\n"
        "DROP TABLE IF EXISTS `emp`;\n"
        "CREATE TABLE `emp` (\n"
        "  `id` INT NOT NULL AUTO_INCREMENT,\n"
        "  `name` VARCHAR(50),\n"
        "  `active` TINYINT(1) DEFAULT 1,\n"
        "  PRIMARY KEY (`id`)\n"
        ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n";
    const std::string text = write_sample(dmp_ver_modern, 1);
    // Only the file's start is compared whole; the rest is checked piece by piece below.
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_NE(text.find("  PRIMARY KEY (`code`)\n) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n"), std::string::npos);
    // The rows of a table: one extended INSERT, one transaction, all inside
    // the table's lock (no keys-off comment for an InnoDB table).
    EXPECT_NE(text.find("LOCK TABLES `emp` WRITE;\n"
                        "SET autocommit=0;\n"
                        "INSERT INTO `emp` VALUES(1,'O\\'Brien',0),(2,NULL,NULL);\n"
                        "COMMIT;\n"
                        "SET autocommit=1;\n"
                        "UNLOCK TABLES;\n"),
              std::string::npos)
        << text;
    // A table without rows has no row block.
    EXPECT_NE(text.find("LOCK TABLES `dept` WRITE;\nUNLOCK TABLES;\n"), std::string::npos);
    // TYPE= appears nowhere in the modern file.
    EXPECT_EQ(text.find("TYPE="), std::string::npos);
    // Both settings are given back at the end, after the foreign keys.
    const std::string tail = "SET FOREIGN_KEY_CHECKS = 1;\n\nSET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS;\n"
                             "SET SQL_MODE=@OLD_SQL_MODE;\n";
    // If the text is shorter than the tail, min makes the start position 0, so substr gets a valid
    // position and the comparison fails.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), tail.size())), tail);
}

TEST_F(DumpLayout, OldSyntaxHasBareNamesAndNoForeignKeys)
{
    // Old syntax has no backquotes and uses TYPE=MyISAM despite fk_capable. Nothing follows the
    // query line.
    const std::string expected =
        head() +
        "\n"
        "DROP DATABASE IF EXISTS sales;\n"
        "CREATE DATABASE sales;\n"
        "USE sales;\n"
        "\n#\n# Table structure for table 'emp'\n#\n\n"
        "DROP TABLE IF EXISTS emp;\n"
        "CREATE TABLE emp (\n"
        "  id INT NOT NULL AUTO_INCREMENT,\n"
        "  name VARCHAR(50),\n"
        "  active BIT DEFAULT 1,\n"
        "  PRIMARY KEY (id)\n"
        ") TYPE=MyISAM;\n"
        "\n#\n# Dumping data for table 'emp'\n#\n\n"
        "LOCK TABLES emp WRITE;\n"
        "INSERT INTO emp VALUES(1, 'O\\'Brien', 0);\n"
        "INSERT INTO emp VALUES(2, NULL, NULL);\n"
        "UNLOCK TABLES;\n"
        "\n#\n# Table structure for table 'dept'\n#\n\n"
        "DROP TABLE IF EXISTS dept;\n"
        "CREATE TABLE dept (\n"
        "  code VARCHAR(8) NOT NULL,\n"
        "  boss INT,\n"
        "  PRIMARY KEY (code)\n"
        ") TYPE=MyISAM;\n"
        "\n#\n# Dumping data for table 'dept'\n#\n\n"
        "LOCK TABLES dept WRITE;\n"
        "UNLOCK TABLES;\n"
        "ALTER TABLE emp MODIFY name CHAR(19);\n";
    const std::string journal = dir.file("trace.log");
    {
        // The trace log at level 2 records the foreign-key refusal. Its scope closes the log
        // before the journal is read.
        tk_trace_log log(journal, 2);
        EXPECT_EQ(write_sample(dmp_ver_old, 1), expected);
    }
    EXPECT_NE(tk_slurp(journal).find("This version of MySQL (00031401) doesn't support Foreign Keys"),
              std::string::npos);
}

TEST_F(DumpLayout, WindowsLineBreaksEndEveryLine)
{
    // Starts at CRLF. Each version is written once per style, and line_break goes back to 0 before
    // the next version.
    options.line_break = 0;
    for (std::uint32_t version : {dmp_ver_old, dmp_ver_new, dmp_ver_modern}) {
        const std::string crlf_text = write_sample(version, 1);
        options.line_break = 1;
        const std::string lf_text = write_sample(version, 1);
        options.line_break = 0;
        // The CRLF file equals the LF file with \r added, so the two styles differ only in line
        // ends.
        EXPECT_EQ(crlf_text, crlf(lf_text)) << std::hex << version;
        // No \n may follow anything but \r.
        EXPECT_EQ(std::regex_search(crlf_text, std::regex("[^\r]\n")), false);
    }
}

TEST_F(DumpLayout, SkippedIndexesGiveMyIsamTables)
{
    // With fk_capable 0, tables fall back to MyISAM in both the new and the modern syntax.
    EXPECT_NE(write_sample(dmp_ver_new, 0).find(") TYPE=MyISAM;\n"), std::string::npos);
    EXPECT_NE(write_sample(dmp_ver_modern, 0).find(") ENGINE=MyISAM DEFAULT CHARSET=utf8mb4;\n"), std::string::npos);
}

TEST_F(DumpLayout, AllOptionsOffLeavesOnlyInserts)
{
    // Reset to the defaults, whose line break gives CRLF, as the expected text shows; modern is
    // then turned off explicitly.
    options = dmp_options{};
    options.modern = false;
    options.write_lock = options.comments = options.database = options.tables = false;
    // Only the inserts, the query and the foreign-key block remain: no header, comments, database,
    // table or lock statements.
    EXPECT_EQ(write_sample(dmp_ver_new, 1),
              "INSERT INTO `emp` VALUES(1, 'O\\'Brien', 0);\r\n"
              "INSERT INTO `emp` VALUES(2, NULL, NULL);\r\n"
              "ALTER TABLE emp MODIFY name CHAR(19);\r\n"
              "\r\n"
              "SET FOREIGN_KEY_CHECKS = 0;\r\n"
              "ALTER TABLE `dept` ADD INDEX (`boss`);\r\n"
              "ALTER TABLE `dept` ADD CONSTRAINT `FK_emp_dept` FOREIGN KEY(`boss`) REFERENCES `emp`(`id`);\r\n"
              "SET FOREIGN_KEY_CHECKS = 1;\r\n");
    // Modern keeps its session settings even then.
    EXPECT_TRUE(starts_with(write_sample(dmp_ver_modern, 1),
                            "SET NAMES utf8mb4;\r\nSET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='STRICT_TRANS_TABLES,"
                            "NO_AUTO_VALUE_ON_ZERO,NO_ENGINE_SUBSTITUTION';\r\nSET @OLD_FOREIGN_KEY_CHECKS="
                            "@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0;\r\n"
                            "SET autocommit=0;\r\n"
                            "INSERT INTO `emp` VALUES(1,'O\\'Brien',0),(2,NULL,NULL);\r\n"
                            "COMMIT;\r\nSET autocommit=1;\r\n"
                            "ALTER TABLE emp MODIFY"));
}

TEST_F(DumpLayout, DatabaseStatementNeedsTableStatements)
{
    // With table statements off, the database statements go too, while the row comments stay.
    options.tables = false;
    const std::string text = write_sample(dmp_ver_new, 1);
    EXPECT_EQ(text.find("DATABASE"), std::string::npos);
    EXPECT_EQ(text.find("CREATE TABLE"), std::string::npos);
    EXPECT_NE(text.find("# Dumping data for table 'emp'"), std::string::npos);
}

TEST_F(DumpLayout, OldSyntaxRepairsADatabaseNameItCannotQuote)
{
    // Comments are off so that the file starts with the database lines.
    options.comments = false;
    // The database name comes from the file name without .sql. The old syntax turns the space and
    // semicolon into underscores: "my sales;x" becomes my_sales_x.
    const std::string text = write_sample(dmp_ver_old, 1, "my sales;x.sql");
    EXPECT_TRUE(starts_with(
        text, "\nDROP DATABASE IF EXISTS my_sales_x;\nCREATE DATABASE my_sales_x;\nUSE my_sales_x;\n"))
        << text;
}

TEST_F(DumpLayout, ForeignKeysUseMappedNamesAndExistingChildIndexes)
{
    engine.set_version(dmp_ver_new);
    engine.set_fk_capable(1);
    options.comments = options.database = options.write_lock = false;
    const std::string path = dir.file("fk.sql");
    dmp_database db(path, options);
    // The source name "Order Lines" maps to Order_Lines, so the relationship naming the source
    // table reaches the file under the mapped name.
    db.names_map().table_map().add("Order Lines", "Order_Lines");
    udb_schema parent;
    parent.add(t_ftd(0, "id", VT_I4, true, false));
    udb_indexes parent_keys;
    parent_keys.add(udb_index("PK_p", true, true, {"id"}));
    db.create_table("p", parent, parent_keys).reset();
    udb_schema child;
    // The column "p;id" is written as p_id in the column list, the index and the constraint.
    child.add(t_ftd(0, "p;id", VT_I4, false, false));
    udb_indexes child_keys;
    // Because a non-unique index on the child column already exists, no ADD INDEX is written
    // before the constraint.
    child_keys.add(udb_index("ix_pid", false, false, {"p;id"}));
    db.create_table("Order_Lines", child, child_keys).reset();
    udb_relationships fks;
    fks.add(udb_relationship("FK_p_lines", "", "Order Lines", "p", {"p;id"}, {"id"}, ""));
    db.create_relationships(fks);
    db.close();
    const std::string text = tk_slurp(path);
    EXPECT_NE(text.find("  `p_id` INT,\n  INDEX `ix_pid` (`p_id`)\n)"), std::string::npos) << text;
    // No ADD INDEX sits between the checks-off line and the constraint.
    EXPECT_NE(text.find("SET FOREIGN_KEY_CHECKS = 0;\n"
                        "ALTER TABLE `Order_Lines` ADD CONSTRAINT `FK_p_lines` FOREIGN KEY(`p_id`) "
                        "REFERENCES `p`(`id`);\nSET FOREIGN_KEY_CHECKS = 1;\n"),
              std::string::npos)
        << text;
}

TEST_F(DumpLayout, TableWithoutColumnsAndNamesThatCouldEscapeComments)
{
    engine.set_version(dmp_ver_new);
    engine.set_fk_capable(1);
    options.write_lock = false;
    const std::string path = dir.file("odd.sql");
    {
        dmp_database db(path, options);
        // A table without columns is written with an empty column list.
        db.create_table("t", udb_schema(), udb_indexes()).reset();
        // In # comment lines the line break in this name becomes a space, so the rest cannot start
        // a statement of its own.
        db.create_table("x\nDROP DATABASE mysql;", udb_schema(), udb_indexes()).reset();
        db.close();
    }
    const std::string text = tk_slurp(path);
    EXPECT_NE(text.find("CREATE TABLE `t` (\n\n) TYPE=InnoDB;\n"), std::string::npos);
    EXPECT_NE(text.find("# Table structure for table 'x DROP DATABASE mysql;'\n"), std::string::npos);
    EXPECT_NE(text.find("# Dumping data for table 'x DROP DATABASE mysql;'\n"), std::string::npos);
    // The name keeps its line break only inside backquotes.
    EXPECT_EQ(text.find("'x\nDROP"), std::string::npos);
    EXPECT_NE(text.find("DROP TABLE IF EXISTS `x\nDROP DATABASE mysql;`;\n"), std::string::npos);
}

TEST_F(DumpLayout, MisuseIsRefused)
{
    engine.set_version(dmp_ver_new);
    const std::string path = dir.file("misuse.sql");
    dmp_database db(path, options);
    udb_schema s;
    s.add(t_ftd(0, "a", VT_I4, false, false));
    auto rs = db.create_table("t", s, udb_indexes());
    // Table names clash regardless of case, so "T" is refused after "t".
    EXPECT_THROW(db.create_table("T", s, udb_indexes()), tk_mail_assertion);
    // get_table is refused on a dump database.
    EXPECT_THROW(db.get_table("t", 0), tk_mail_assertion);
    udb_record two;
    two.add(udb_field(ole_variant(1), 0, "a"));
    two.add(udb_field(ole_variant(2), 0, "b"));
    // A record with more values than the table has columns throws a tk_exception of level 0.
    try {
        rs->append_record(two);
        ADD_FAILURE() << "a record with the wrong value count was written";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), 0);
    }
    rs.reset();
    db.close();
    // The refused record left no INSERT in the file.
    EXPECT_EQ(tk_slurp(path).find("INSERT"), std::string::npos);
}

// Today's syntax gathers rows into statements that stay under the bound; a
// row larger than the bound stands alone; a row with a value that cannot be
// written leaves nothing of itself and the statement around it intact.
TEST_F(DumpLayout, ExtendedInsertsStayUnderTheBoundAndKeepEveryRow)
{
    // Modern syntax gathers rows into extended inserts.
    engine.set_version(dmp_ver_modern);
    engine.set_fk_capable(1);
    options.comments = false;
    const std::string path = dir.file("big.sql");
    dmp_database db(path, options);
    udb_schema s;
    s.add(t_ftd(0, "id", VT_I4, true, false));
    s.add(t_ftd(0, "r", VT_R8, false, false));
    s.add(t_ftd(0, "t", VT_BSTR, false, false));
    auto rs = db.create_table("t", s, udb_indexes());
    // Builds one row; size sets the length of the text column.
    const auto row = [](int id, double r, std::size_t size) {
        udb_record rec;
        rec.add(udb_field(ole_variant(id), 0, "id"));
        rec.add(udb_field(ole_variant(r), 0, "r"));
        rec.add(udb_field(ole_variant(std::string(size, 'x')), 0, "t"));
        return rec;
    };
    std::vector<int> written;
    for (int id = 1; id <= 60; ++id) {
        // Row 30 is 10 bytes over dmp_packet_note_threshold, to force a lone statement and the
        // packet note; every other row carries 50000 bytes of text.
        const std::size_t size = id == 30 ? dmp_packet_note_threshold + 10 : 50000;
        if (id == 45) {
            // A NaN value makes the append throw, so row 45 must leave nothing in the file.
            EXPECT_THROW(rs->append_record(row(id, std::nan(""), size)), tk_exception);
            continue;
        }
        rs->append_record(row(id, 0.5, size));
        written.push_back(id);
    }
    rs.reset();
    db.close();

    const std::string text = tk_slurp(path);
    std::vector<int> found;
    // Each INSERT statement is split into its row tuples, and the leading id of each tuple is
    // collected in file order.
    int statements = 0;
    std::size_t pos = 0;
    const std::string key = "INSERT INTO `t` VALUES";
    while ((pos = text.find(key, pos)) != std::string::npos) {
        const std::size_t end = text.find(";\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string statement = text.substr(pos, end + 1 - pos);
        // Rows "(id, r, 'xx...')" joined by ",", the statement ended by ";".
        int in_statement = 0;
        std::size_t at = key.size();
        // atoi reads the id just after each "(". The tuple ends at "')" because the all-x text
        // column is last, and then a "," or ";" must follow.
        while (at < statement.size() && statement[at] == '(') {
            found.push_back(std::atoi(statement.c_str() + at + 1));
            ++in_statement;
            at = statement.find("')", at);
            ASSERT_NE(at, std::string::npos);
            at += 2;
            ASSERT_TRUE(statement[at] == ',' || statement[at] == ';') << statement.substr(at, 20);
            ++at;
        }
        // The loop must use up the whole statement, so no stray text sits between tuples.
        EXPECT_EQ(at, statement.size());
        // A statement over the bound must hold exactly one row.
        if (statement.size() > dmp_extended_insert_bound) {
            EXPECT_EQ(in_statement, 1);
        }
        ++statements;
        // The next search starts at this statement's end.
        pos = end;
    }
    // Every written row appears exactly once and in order, which also shows row 45 is absent.
    EXPECT_EQ(found, written);
    EXPECT_GE(statements, 4);
    EXPECT_EQ(text.find("(45, "), std::string::npos);
    // The lone large statement is announced with the packet it needs.
    EXPECT_EQ(text.rfind("# This dump holds a statement of ", 0), 0u);
}

TEST_F(DumpLayout, CannotCreateTheFile)
{
    engine.set_version(dmp_ver_new);
    try {
        // A missing folder fails in the constructor at level 1, with the system's error text.
        dmp_database db(dir.file("no/such/folder/x.sql"), options);
        ADD_FAILURE() << "created a dump in a missing folder";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), 1);
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
}

TEST_F(DumpLayout, FileSizeLimitStopsTheDumpAndLeavesNoFile)
{
    engine.set_version(dmp_ver_new);
    const std::string path = dir.file("big.sql");
    // setrlimit and the ignored SIGXFSZ would otherwise hold for the whole test binary, so the
    // dump runs in a child. The child reports through its exit status and stderr.
    const auto outcome = tabulon_test::run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
        // A 200 KiB limit, far below 10000 rows of 60 characters.
        rlimit limit{200 * 1024, 200 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            // The dump is created through the engine's create_dump here rather than through
            // dmp_database directly.
            auto db = engine.create_dump(path, options);
            udb_schema s;
            s.add(t_ftd(100, "v", VT_BSTR, false, false));
            auto rs = db->create_table("t", s, udb_indexes());
            for (int i = 0; i < 10000; ++i) {
                udb_record r;
                r.add(udb_field(ole_variant(std::string(60, 'x')), 100, "v"));
                rs->append_record(r);
            }
            rs.reset();
            db->close();
        } catch (const tk_exception& e) {
            std::fprintf(stderr, "level %d: %s\n", e.level(), e.what());
            // Status 3 means an exception was caught and 0 that the dump finished. _Exit skips
            // destructors and atexit handlers in the child.
            std::_Exit(3);
        }
        std::_Exit(0);
    });
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    EXPECT_NE(outcome.err.find("level 1: Failed to write the dump file"), std::string::npos) << outcome.err;
    // The writer works in a file named after path with a suffix ending in .incomplete, and removes
    // it on failure. Nothing is ever created at path itself.
    EXPECT_NE(outcome.err.find("File too large. The unfinished dump '" + path + "."), std::string::npos);
    EXPECT_NE(outcome.err.find(".incomplete' was removed; nothing was written at '" + path + "'."),
              std::string::npos)
        << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(path));
    // No leftover .incomplete file remains in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        EXPECT_FALSE(entry.path().filename().string().find(".incomplete") != std::string::npos) << entry.path();
}
