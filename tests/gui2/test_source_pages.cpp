// The welcome page and the MS SQL connection page against the SQL Server
// test server: the scenario decides where Next leads, a failed login keeps
// the page with the right message, the values are re-read on every
// activation and stored on Next and Back.
#include "GUI2/g_wait.h"
#include "gui_env.h"
#include "support/loopback.h"

using namespace gui_test;

namespace {
bool waiting_box_shown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "waiting_box" && w->isVisible()) return true;
    return false;
}
}  // namespace

TEST_F(WizardTest, SavedDumpScenarioIsCheckedAndLeadsToTheDumpPage)
{
    open([](tabulon_convertor& c) { c.direct = false; });
    EXPECT_TRUE(checked(1330));
    EXPECT_FALSE(checked(1329));
    next();
    ASSERT_EQ(page(), 104);
    EXPECT_FALSE(conv().direct);
    enter_source_login(tds_host(), tds().password());
    next();
    EXPECT_EQ(page(), 102);
    EXPECT_TRUE(tabulon_convertor::instance().mssql_engine().connected());
}

TEST_F(WizardTest, FailedLoginsKeepTheMsSqlPageWithTheirMessage)
{
    open();
    choose_scenario(true);
    const std::string closed = "127.0.0.1," + std::to_string(tabulon_test::closed_loopback_port());
    struct row {
        std::string host;
        std::string password;
        const char* message;
    };
    const std::vector<row> rows = {
        {tds_host(), "not the password", "Invalid user name or password."},
        {closed, tds().password(),
         "MS SQL Server does not exist or access denied.\nCheck to verify the correct host was given."},
    };
    for (const row& r : rows) {
        enter_source_login(r.host, r.password);
        box_seen seen;
        bool over_waiting_box = false;
        dialogs->expect<QMessageBox>([&](QMessageBox& box) {
            over_waiting_box = waiting_box_shown();
            seen.text = box.text().toStdString();
            seen.caption = box.windowTitle().toStdString();
            seen.parent = box.parentWidget();
            QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
        });
        next();
        EXPECT_EQ(page(), 104) << r.host;
        EXPECT_EQ(seen.text, r.message);
        EXPECT_EQ(seen.caption, "Tabulon 3.3 Error");
        EXPECT_EQ(seen.parent, &shell());
        EXPECT_TRUE(over_waiting_box) << "the message came without the waiting box";
        EXPECT_FALSE(waiting_box_shown());
    }
    // A second Next tries again, now with the right values.
    enter_source_login(tds_host(), tds().password());
    next();
    EXPECT_EQ(page(), 123);
}

// A login the server does not answer in time: the page's own words, no
// conversion named.
TEST_F(WizardTest, AMsSqlLoginTimeOutSaysTheServerDidNotAnswer)
{
    tabulon_test::silent_loopback_server silent;
    ASSERT_NE(silent.port(), 0u);
    open([](tabulon_convertor& c) {
        tab_timeouts waits;
        waits.connect_s = 2;
        waits.read_s = 2;
        c.set_timeouts(waits);
    });
    choose_scenario(true);
    enter_source_login("127.0.0.1," + std::to_string(silent.port()), tds().password());
    box_seen seen;
    dialogs->answer(QMessageBox::Ok, &seen);
    next();
    EXPECT_EQ(page(), 104);
    EXPECT_EQ(seen.text, "The SQL Server did not answer within 2 seconds.\nCheck the host name and the port number.");
}

TEST_F(WizardTest, MsSqlValuesAreReadOnEveryActivationAndStoredOnNextAndBack)
{
    open([](tabulon_convertor& c) {
        c.sec_log = true;
        c.mssql_host = "saved-host";
        c.mssql_user = "saved-user";
    });
    choose_scenario(true);
    EXPECT_EQ(text(1014), "saved-host");
    EXPECT_EQ(text(1012), "saved-user");
    EXPECT_TRUE(checked(1329));
    EXPECT_FALSE(ctl<QLineEdit>(1012)->isEnabled());
    EXPECT_FALSE(ctl<QLineEdit>(1013)->isEnabled());

    // Switching to Windows authentication greys the login out but keeps it.
    enter_source_login("typed-host", "typed-password");
    click(1329);
    EXPECT_FALSE(ctl<QLineEdit>(1012)->isEnabled());
    EXPECT_EQ(text(1012), tds().user());
    back();  // stores without connecting
    ASSERT_EQ(page(), 103);
    EXPECT_EQ(conv().mssql_host, "typed-host");
    EXPECT_EQ(conv().mssql_user, tds().user());
    EXPECT_EQ(conv().mssql_pswd, "typed-password");
    EXPECT_TRUE(conv().sec_log);
    EXPECT_FALSE(conv().mssql_engine().connected());

    // The page reads the converter again when it is shown again.
    conv().mssql_host = tds_host();
    conv().sec_log = false;
    conv().mssql_pswd = tds().password();
    next();
    ASSERT_EQ(page(), 104);
    EXPECT_EQ(text(1014), tds_host());
    EXPECT_TRUE(checked(1330));
    EXPECT_TRUE(ctl<QLineEdit>(1013)->isEnabled());
    next();  // Next stores and logs in with what the page shows
    EXPECT_EQ(page(), 123);
    EXPECT_FALSE(conv().sec_log);
    EXPECT_EQ(conv().mssql_engine().user(), tds().user());
}
