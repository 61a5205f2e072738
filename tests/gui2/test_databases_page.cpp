// The databases page against the test server and the private MariaDB: the
// list of the server's databases, the saved source and destination, the
// dump path following the selection, Browse, the destination checks, the
// dump-file question, and dialog 121 for an existing MySQL database.
#include <QFileDialog>
#include <QLabel>
#include <QRadioButton>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <mysql.h>

#include "GUI2/g_err_dlg.h"
#include "GUI2/over_dlg.h"
#include "gui_env.h"

using namespace gui_test;

namespace {
std::string cwd()
{
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? buf : "";
}

bool mysql_database_exists(const std::string& name)
{
    return !mariadb().query("SHOW DATABASES LIKE '" + name + "'").empty();
}
}  // namespace

class DatabasesPage : public WizardTest {
protected:
    void reach(bool direct, const std::function<void(tabulon_convertor&)>& seed = {})
    {
        open(seed);
        reach_databases_page(direct);
    }
    // Next with one error box expected; its text.
    std::string next_refused()
    {
        box_seen seen;
        dialogs->answer(QMessageBox::Ok, &seen);
        next();
        EXPECT_EQ(page(), 106);
        return seen.text;
    }
};

TEST_F(DatabasesPage, ListsTheServersDatabasesAndTheSavedSourceDump)
{
    reach(false, [](tabulon_convertor& c) { c.src = "Northwind"; });
    EXPECT_EQ(rows(1317),
              (std::vector<std::string>{"Letters", "master", "model", "msdb", "Northwind", "tempdb"}));
    EXPECT_EQ(ctl<QListWidget>(1317)->currentItem()->text(), "Northwind");
    EXPECT_EQ(text(1312), "&Destination dump file path:");
    EXPECT_TRUE(ctl<QWidget>(1104)->isVisible());
    EXPECT_EQ(text(1004), cwd() + "/Northwind.sql");

    // Another database keeps the folder and takes the name.
    type(1004, dir.file("sub/anything.txt"));
    click_item(1317, "Letters");
    EXPECT_EQ(text(1004), dir.file("sub/Letters.sql"));
}

TEST_F(DatabasesPage, SavedSourceInTheDirectScenario)
{
    reach(true, [](tabulon_convertor& c) { c.src = "northwind"; });  // prefix, any case
    EXPECT_EQ(ctl<QListWidget>(1317)->currentItem()->text(), "Northwind");
    EXPECT_EQ(text(1312), "M&ySQL destination database name:");
    EXPECT_FALSE(ctl<QWidget>(1104)->isVisible());
    EXPECT_EQ(text(1004), "northwind");
    click_item(1317, "Letters");
    EXPECT_EQ(text(1004), "Letters");
}

TEST_F(DatabasesPage, ASourceNoLongerOnTheServerSelectsTheFirstAndKeepsTheDestination)
{
    reach(false, [](tabulon_convertor& c) {
        c.src = "Gone";
        c.dest = "/somewhere/kept.sql";
        c.tab_def = true;
    });
    EXPECT_EQ(ctl<QListWidget>(1317)->currentItem()->text(), "Letters");
    EXPECT_EQ(text(1004), "");  // left as it was: the page never filled it
    EXPECT_TRUE(checked(1228));
    EXPECT_FALSE(checked(1226));
    click(1228);
    click(1226);
    type(1004, dir.file("kept.sql"));
    next();
    ASSERT_EQ(page(), 122);
    EXPECT_EQ(conv().src, "Letters");
    EXPECT_EQ(conv().dest, dir.file("kept.sql"));
    EXPECT_FALSE(conv().tab_def);
    EXPECT_TRUE(conv().skip_idx);
}

TEST_F(DatabasesPage, NamesMissingOnNext)
{
    reach(false);
    ASSERT_EQ(ctl<QListWidget>(1317)->currentItem(), nullptr);
    EXPECT_EQ(next_refused(), "You should enter MS SQL database name");
    click_item(1317, "Letters");
    type(1004, "");
    EXPECT_EQ(next_refused(), "You should enter MySQL dump file name");
    back();
    back();
    ASSERT_EQ(page(), 104);
    back();
    choose_scenario(true);
    next();
    enter_mysql_login(mariadb().password());
    next();
    ASSERT_EQ(page(), 106);
    type(1004, "");
    EXPECT_EQ(next_refused(), "You should enter MySQL database name");
    type(1004, "no;way");
    EXPECT_EQ(next_refused(),
              "Not a valid MySQL database name. Use alphanumeric characters\r\n"
              "(A-Z, a-z, 0-9), '_', '$' and spaces to compose new database name.");
    // The server's own databases exist, yet no dialog offers to overwrite them.
    for (const char* system : {"mysql", "Information_Schema", "SYS"}) {
        type(1004, system);
        EXPECT_EQ(next_refused(), std::string("'") + system + "'" +
                                      " is a system database of the MySQL server and cannot be "
                                      "the destination.\nChoose another database name.");
    }
    EXPECT_TRUE(mysql_database_exists("mysql"));
}

TEST_F(DatabasesPage, DumpDestinationChecks)
{
    reach(false);
    click_item(1317, "Letters");
    const std::string read_only = dir.file("read-only.sql");
    tk_write_file(read_only, "keep");
    ::chmod(read_only.c_str(), 0444);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.path.string(), "Destination name should specify a file, not folder."},
        {read_only, "Destination name specifies an existing read-only file."},
        {dir.file("missing/out.sql"),
         "Destination path does not exist.\nPlease verify the correct path was given."},
    };
    for (const auto& [path, message] : cases) {
        type(1004, path);
        EXPECT_EQ(next_refused(), message) << path;
    }
    EXPECT_EQ(tk_slurp(read_only), "keep");
}

TEST_F(DatabasesPage, AnExistingDumpFileIsAskedAboutAndKeptForTheRunToReplace)
{
    reach(false);
    click_item(1317, "Letters");
    const std::string old = dir.file("old.sql");
    tk_write_file(old, "previous dump");
    type(1004, old);
    box_seen seen;
    dialogs->answer(QMessageBox::No, &seen);
    next();
    EXPECT_EQ(page(), 106);
    EXPECT_EQ(seen.text, "Destination file already exists. Overwrite?");
    EXPECT_EQ(seen.icon, QMessageBox::Question);
    EXPECT_EQ(tk_slurp(old), "previous dump");

    dialogs->answer(QMessageBox::Yes);
    next();
    EXPECT_EQ(page(), 122);
    EXPECT_EQ(conv().dest, old);
    EXPECT_EQ(tk_slurp(old), "previous dump") << "the old dump went before a new one exists";
}

TEST_F(DatabasesPage, APipeIsNeverADumpDestination)
{
    reach(false);
    click_item(1317, "Letters");
    const std::string pipe = dir.file("pipe.sql");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    type(1004, pipe);
    EXPECT_EQ(next_refused(), "Destination name specifies a device, pipe or socket, not a regular file.");
    struct stat st {};
    ASSERT_EQ(::stat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(DatabasesPage, BrowseTakesTheChosenNameWithTheDumpExtension)
{
    reach(false);
    click_item(1317, "Letters");
    std::filesystem::create_directories(dir.path / "start");
    type(1004, dir.file("start/Letters.sql"));
    for (const auto& [typed, expected] : std::vector<std::pair<std::string, std::string>>{
             {"out", dir.file("start/out.sql")}, {"out.sql.bak", dir.file("start/out.sql.bak")}}) {
        std::string title, directory, initial;
        dialogs->expect<QFileDialog>([&, typed = typed](QFileDialog& d) {
            title = d.windowTitle().toStdString();
            directory = d.directory().absolutePath().toStdString();
            auto* name = d.findChild<QLineEdit*>("fileNameEdit");
            initial = name->text().toStdString();
            name->selectAll();
            QTest::keyClicks(name, QString::fromStdString(typed));
            QTest::keyClick(name, Qt::Key_Return);
        });
        const std::string before = cwd();
        click(1104);
        EXPECT_EQ(title, "Select Dump File");
        EXPECT_EQ(directory, dir.file("start"));
        EXPECT_EQ(initial, "Letters");
        EXPECT_EQ(text(1004), expected);
        EXPECT_EQ(cwd(), before) << "the current directory was not restored";
        type(1004, dir.file("start/Letters.sql"));
    }
    // Cancel leaves the path alone.
    dialogs->expect<QFileDialog>([](QFileDialog& d) { d.reject(); });
    click(1104);
    EXPECT_EQ(text(1004), dir.file("start/Letters.sql"));
}

TEST_F(DatabasesPage, AnExistingMySqlDatabaseAsksWhatToDoWithIt)
{
    const std::string name = "gui_existing_db";
    mariadb().admin_exec("DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name +
                         "; CREATE TABLE " + name + ".t (i INT);");
    reach(true);
    click_item(1317, "Letters");
    type(1004, name);

    // Cancel keeps the page; the database stays.
    std::string caption, message;
    dialogs->expect<overwrite_dlg2>([&](overwrite_dlg2& d) {
        caption = d.windowTitle().toStdString();
        message = d.findChild<QLabel*>("ctl_1320")->text().toStdString();
        EXPECT_TRUE(d.findChild<QRadioButton*>("ctl_1329")->isChecked());
        QTest::mouseClick(d.findChild<QAbstractButton*>("ctl_2"), Qt::LeftButton);
    });
    next();
    EXPECT_EQ(page(), 106);
    EXPECT_EQ(caption, "Tabulon 3.3 Warning");
    EXPECT_EQ(message,
              "The destination database already exists. Select one of the\n"
              "options below. Click 'Help' button for more information.");
    EXPECT_TRUE(mysql_database_exists(name));

    // Help opens topic 1014 and the dialog stays; Merge keeps the database.
    bool open_after_help = false;
    dialogs->expect<overwrite_dlg2>([&](overwrite_dlg2& d) {
        QTest::mouseClick(d.findChild<QAbstractButton*>("ctl_9"), Qt::LeftButton);
        open_after_help = d.isVisible();
        auto* merge = d.findChild<QRadioButton*>("ctl_1332");
        QTest::mouseClick(merge, Qt::LeftButton, {}, QPoint(8, merge->height() / 2));
        QTest::mouseClick(d.findChild<QAbstractButton*>("ctl_1"), Qt::LeftButton);
    });
    next();
    ASSERT_EQ(page(), 122);
    EXPECT_TRUE(open_after_help);
    ASSERT_NE(shell().help_viewer(), nullptr);
    EXPECT_EQ(shell().help_viewer()->topic(), 1014);
    EXPECT_EQ(conv().mode(), tab_mode_merge);
    EXPECT_TRUE(mysql_database_exists(name));

    // OK without touching the choices: overwrite entirely, dropped at once.
    back();
    dialogs->expect<overwrite_dlg2>([](overwrite_dlg2& d) {
        QTest::mouseClick(d.findChild<QAbstractButton*>("ctl_1"), Qt::LeftButton);
    });
    next();
    ASSERT_EQ(page(), 122);
    EXPECT_EQ(conv().mode(), tab_mode_overwrite_db);
    EXPECT_FALSE(mysql_database_exists(name)) << "overwrite entirely did not drop the database";
}

TEST_F(DatabasesPage, ADatabaseAnotherRunWritesIntoIsLeftAlone)
{
    const std::string name = "gui_locked_db";
    mariadb().admin_exec("DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " + name + ";");
    // Another run holds the database's lock on its own connection.
    std::unique_ptr<MYSQL, void (*)(MYSQL*)> other(::mysql_init(nullptr), ::mysql_close);
    ASSERT_TRUE(::mysql_real_connect(other.get(), mariadb().host().c_str(), mariadb().user().c_str(),
                                     mariadb().password().c_str(), nullptr, mariadb().port(),
                                     nullptr, 0));
    ASSERT_EQ(::mysql_query(other.get(), ("SELECT GET_LOCK('tabulon:" + name + "', 0)").c_str()), 0);
    ::mysql_free_result(::mysql_store_result(other.get()));

    reach(true);
    click_item(1317, "Letters");
    type(1004, name);
    EXPECT_EQ(next_refused(), "Another conversion is writing into the MySQL database '" + name +
                                  "'. Try again when it has finished.");
    EXPECT_TRUE(mysql_database_exists(name));
}

TEST_F(DatabasesPage, AListingThatFailsIsReportedAndLeavesTheListEmpty)
{
    // A server of this test alone, gone between the login and the listing.
    tabulon_test::tds_server gone({"Northwind=" + tabulon_test::tds_server::northwind_script()});
    open();
    choose_scenario(false);
    enter_source_login(gone.host() + "," + std::to_string(gone.port()), gone.password());
    next();
    ASSERT_EQ(page(), 102);
    gone.stop();
    // Reported by the error handler as a recoverable error: the continue
    // dialog; Continue leaves the page with an empty list.
    box_seen seen;
    dialogs->expect<dlg_error_continue>([&](dlg_error_continue& d) {
        seen.text = d.findChild<QLabel*>("ctl_1320")->text().toStdString();
        seen.caption = d.windowTitle().toStdString();
        QTest::mouseClick(d.findChild<QAbstractButton*>("ctl_2"), Qt::LeftButton);
    });
    next();
    ASSERT_EQ(page(), 106);
    EXPECT_FALSE(seen.text.empty()) << seen.text;
    EXPECT_EQ(seen.caption, "Tabulon 3.3 Error");
    EXPECT_TRUE(rows(1317).empty());
    back();  // the way back to the login stays open
    EXPECT_EQ(page(), 102);
}
