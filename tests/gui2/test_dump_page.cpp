// The dump format page: plain check boxes and radio buttons set by the
// page, the CREATE DATABASE box following CREATE TABLE, the stored options
// and the MySQL engine's version word for the chosen syntax.
#include "SQL/sql_engi.h"
#include "gui_env.h"

using namespace gui_test;

class DumpPage : public WizardTest {
protected:
    void reach(const std::function<void(tabulon_convertor&)>& seed = {})
    {
        open(seed);
        choose_scenario(false);
        enter_source_login(tds_host(), tds().password());
        next();
        ASSERT_EQ(page(), 102);
    }
};

TEST_F(DumpPage, DefaultsShowModernSyntaxAndNextLeadsToTheDatabasesPage)
{
    reach();
    for (int on : {1328, 1331, 1202, 1204, 1205}) EXPECT_TRUE(checked(on)) << on;
    for (int off : {1329, 1330, 1332, 1203}) EXPECT_FALSE(checked(off)) << off;
    EXPECT_TRUE(ctl<QAbstractButton>(1203)->isEnabled());
    next();
    ASSERT_EQ(page(), 106);
    EXPECT_EQ(conv().mysql_engine().version(), dmp_ver_modern);
    EXPECT_TRUE(conv().dump.modern);
    EXPECT_EQ(conv().dump.line_break, 0u);
}

TEST_F(DumpPage, TableStatementsOffDisableTheDatabaseBoxWhichKeepsItsMark)
{
    reach([](tabulon_convertor& c) {
        c.dump.tables = false;
        c.dump.database = true;
    });
    EXPECT_FALSE(checked(1204));
    EXPECT_TRUE(checked(1203));
    EXPECT_FALSE(ctl<QAbstractButton>(1203)->isEnabled());
    click(1204);
    EXPECT_TRUE(checked(1204));
    EXPECT_TRUE(ctl<QAbstractButton>(1203)->isEnabled());
    EXPECT_EQ(shell().focusWidget(), ctl<QAbstractButton>(1203));
    // Each click toggles a box once.
    click(1202);
    EXPECT_FALSE(checked(1202));
    click(1205);
    EXPECT_FALSE(checked(1205));
    click(1204);  // off again: the database box is stored as it shows
    EXPECT_FALSE(ctl<QAbstractButton>(1203)->isEnabled());
    back();
    ASSERT_EQ(page(), 104);
    EXPECT_FALSE(conv().dump.tables);
    EXPECT_TRUE(conv().dump.database);
    EXPECT_FALSE(conv().dump.write_lock);
    EXPECT_FALSE(conv().dump.comments);
}

TEST_F(DumpPage, SyntaxChoiceKeepsTheLineBreakAndSetsTheVersionWord)
{
    reach([](tabulon_convertor& c) { c.dump.line_break = 7; });  // any non-zero: Unix
    EXPECT_TRUE(checked(1332));
    EXPECT_FALSE(checked(1331));
    struct row {
        int radio;
        std::uint32_t version;
        bool modern, new_version;
    };
    const std::vector<row> rows = {{1330, dmp_ver_old, false, false},
                                   {1329, dmp_ver_new, false, true},
                                   {1328, dmp_ver_modern, true, true}};
    for (const row& r : rows) {
        click(r.radio);
        for (int radio : {1328, 1329, 1330}) EXPECT_EQ(checked(radio), radio == r.radio) << radio;
        EXPECT_TRUE(checked(1332)) << "the line-break choice changed";
        next();
        ASSERT_EQ(page(), 106);
        EXPECT_EQ(conv().mysql_engine().version(), r.version) << r.radio;
        EXPECT_EQ(conv().dump.modern, r.modern);
        EXPECT_EQ(conv().dump.new_version, r.new_version);
        EXPECT_EQ(conv().dump.line_break, 1u);
        back();
        ASSERT_EQ(page(), 102);
    }
    click(1331);
    EXPECT_TRUE(checked(1331));
    EXPECT_FALSE(checked(1332));
    EXPECT_TRUE(checked(1328)) << "the syntax choice changed";
    back();
    EXPECT_EQ(conv().dump.line_break, 0u);
}
