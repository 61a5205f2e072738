// The wizard end to end, driven as a person drives it, against the SQL
// Server test server and the private MariaDB: the dump scenario from the
// welcome page to Finish (the dump loads and holds every Northwind row, key
// and index), the direct scenario (the database equals TABRUN's), the
// continue dialog of recoverable errors with its box and Abort, the finish
// page's list, Cancel during a long run, and an internal error with its
// dialog, bug report link and clipboard copy.
#include "gui_env.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QUrlQuery>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <unistd.h>

#include "GUI2/g_err_dlg.h"
#include "GUI2/g_finish.h"
#include "GUI2/g_progress.h"
#include "GUI2/g_report.h"
#include "GUI2/over_dlg.h"
#include "agent/agent_test_util.h"
#include "common/dmp_file.h"
#include "support/db_compare.h"
#include "support/tsql_script.h"

using namespace gui_test;

namespace {
enum : int { ctl_available = 1317, ctl_add = 1101, ctl_add_all = 1102, ctl_dest = 1004 };

const tabulon_test::script_database& northwind_script()
{
    static const auto db = tabulon_test::read_tsql_script(tabulon_test::tds_server::northwind_script());
    return db;
}

std::vector<std::string> split_paragraphs(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("\n\n", from)) != std::string::npos; from = at + 2)
        out.push_back(text.substr(from, at - from));
    if (from < text.size()) out.push_back(text.substr(from));
    return out;
}

// The TABRUN arguments of a direct run of Northwind into the private MariaDB.
std::vector<std::string> tabrun_direct_args(const std::string& dest)
{
    return {"--src=Northwind",
            "--mssqlh=" + tds_host(),
            "--mssqlu=" + tds().user(),
            "--mssqlp=" + tds().password(),
            "--dest=" + dest,
            "--mysqlh=" + mariadb().host(),
            "--port=" + std::to_string(mariadb().port()),
            "--mysqlu=" + mariadb().user(),
            "--mysqlp=" + mariadb().password()};
}
}  // namespace

class WizardRun : public WizardTest {
protected:
    progress_page& progress() const { return *qobject_cast<progress_page*>(shell().page(107)); }

    // On the databases page: the source and the destination, then Next.
    void choose_databases(const std::string& dest)
    {
        click_item(ctl_available, "Northwind");
        type(ctl_dest, dest);
    }
    // On the table page: the tables to convert (all when none are named).
    void choose_tables(const std::vector<std::string>& tables = {})
    {
        ASSERT_EQ(page(), 122);
        if (tables.empty()) click(ctl_add_all);
        for (const std::string& t : tables) {
            click_item(ctl_available, t);
            click(ctl_add);
        }
    }
    // Next on the table page starts the run; waits for the finish page.
    void run_to_finish()
    {
        next();
        ASSERT_TRUE(wait_until([&] { return page() == 116; }, 120000)) << "still on page " << page();
    }
    std::vector<std::string> listed_errors() const
    {
        return split_paragraphs(ctl<QPlainTextEdit>(1016)->toPlainText().toStdString());
    }
    // Finish: the wizard closes; the program ends and stores the settings.
    std::string finish_and_read_settings()
    {
        press(QWizard::FinishButton);
        EXPECT_FALSE(shell().isVisible());
        program.reset();
        return tk_slurp(dir.file("hkcu.reg"));
    }
};

TEST_F(WizardRun, DumpScenarioWritesADumpThatLoadsWithEveryRowKeyAndIndex)
{
    const std::string dump = dir.file("northwind.sql");
    open();
    reach_databases_page(false);
    choose_databases(dump);
    next();
    choose_tables();

    run_to_finish();
    if (HasFatalFailure()) return;

    // Northwind arrives whole (its CHECK constraint that compares with the
    // clock as triggers): the success text; only Finish.
    EXPECT_EQ(text(1314), finish_success_text);
    EXPECT_FALSE(ctl<QPlainTextEdit>(1016)->isVisible());
    EXPECT_TRUE(listed_errors().empty());
    EXPECT_TRUE(shell().button(QWizard::FinishButton)->isEnabled());
    EXPECT_EQ(shell().focusWidget(), shell().button(QWizard::FinishButton)) << "Return must end the wizard";
    EXPECT_FALSE(shell().button(QWizard::CancelButton)->isEnabled());
    EXPECT_FALSE(shell().button(QWizard::HelpButton)->isEnabled());
    EXPECT_EQ(conv().last_outcome(), tab_outcome::completed_clean);
    const std::string saved = finish_and_read_settings();
    EXPECT_NE(saved.find("\"dest\"=\"" + dump + "\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"src\"=\"Northwind\""), std::string::npos) << saved;

    mariadb().admin_exec("DROP DATABASE IF EXISTS gui_nw_dump; CREATE DATABASE gui_nw_dump;");
    const auto load = mariadb().run_client_file(dump, "gui_nw_dump");
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(tabulon_test::script_difference(northwind_script(), mariadb(), "gui_nw_dump"), "");
}

TEST_F(WizardRun, DirectScenarioMakesTheDatabaseTabrunMakes)
{
    mariadb().admin_exec("DROP DATABASE IF EXISTS gui_nw; DROP DATABASE IF EXISTS gui_nw_tabrun;");
    open();
    reach_databases_page(true);
    choose_databases("gui_nw");
    next();
    choose_tables();
    run_to_finish();
    if (HasFatalFailure()) return;
    EXPECT_EQ(text(1314), finish_success_text);  // as TABRUN says
    finish_and_read_settings();

    const auto r = run_tabrun(tabrun_direct_args("gui_nw_tabrun"), dir.file("tabrun.reg"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto wizard_rows = tabulon_test::db_contents(mariadb(), "gui_nw");
    EXPECT_GT(wizard_rows.size(), 3000u);
    EXPECT_EQ(wizard_rows, tabulon_test::db_contents(mariadb(), "gui_nw_tabrun"));
    const auto wizard_structure = tabulon_test::db_structure(mariadb(), "gui_nw");
    EXPECT_GT(wizard_structure.size(), 100u);
    EXPECT_EQ(wizard_structure, tabulon_test::db_structure(mariadb(), "gui_nw_tabrun"));
    // The wizard's run converts the views too, as TABRUN's does by default.
    EXPECT_EQ(mariadb().query("SELECT COUNT(*) FROM information_schema.VIEWS WHERE TABLE_SCHEMA = 'gui_nw'"),
              (std::vector<tabulon_test::db_row>{{"16"}}));
}

// Region (4 rows) and Territories (53 rows) merged into a database that
// holds them already: every row is refused as a duplicate key.
class WizardRunErrors : public WizardRun {
protected:
    void SetUp() override
    {
        WizardRun::SetUp();
        mariadb().admin_exec("DROP DATABASE IF EXISTS gui_merge;");
        const std::string list = dir.file("tables.txt");
        std::ofstream(list) << "Region\nTerritories\n";
        const auto r = run_tabrun([&] {
            auto args = tabrun_direct_args("gui_merge");
            args.push_back("--tab_file=" + list);
            return args;
        }(), dir.file("tabrun.reg"));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    // Through the direct scenario into the existing database, merging.
    void start_merge()
    {
        open();
        reach_databases_page(true);
        choose_databases("gui_merge");
        dialogs->expect<overwrite_dlg2>([](overwrite_dlg2& d) {
            auto* merge = d.findChild<QAbstractButton*>("ctl_1332");
            QTest::mouseClick(merge, Qt::LeftButton, {}, QPoint(8, merge->height() / 2));
            QTest::mouseClick(d.findChild<QAbstractButton*>("ctl_1"), Qt::LeftButton);
        });
        next();
        choose_tables({"Region", "Territories"});
    }
    std::string count(const std::string& table)
    {
        const auto r = mariadb().query("SELECT COUNT(*) FROM `" + table + "`", "gui_merge");
        return r.empty() ? "" : r[0][0].value_or("");
    }
};

TEST_F(WizardRunErrors, ContinueGoesOnTheBoxSilencesTheRestAndEveryErrorIsListed)
{
    start_merge();
    struct seen {
        std::string caption, text;
    };
    std::vector<seen> asked;
    const auto note = [&asked](dlg_error_continue& d) {
        asked.push_back({d.windowTitle().toStdString(),
                         d.findChild<QLabel*>("ctl_1320")->text().toStdString()});
    };
    dialogs->expect<dlg_error_continue>([&](dlg_error_continue& d) {
        note(d);
        QTest::mouseClick(d.findChild<QAbstractButton*>("ctl_2"), Qt::LeftButton);
    });
    dialogs->expect<dlg_error_continue>([&](dlg_error_continue& d) {
        note(d);
        auto* box = d.findChild<QAbstractButton*>("ctl_1222");
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QTest::mouseClick(d.findChild<QAbstractButton*>("ctl_2"), Qt::LeftButton);
    });
    run_to_finish();
    if (HasFatalFailure()) return;
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].caption, "Tabulon 3.3 Error");
    EXPECT_EQ(asked[0].text.rfind("Region, record #1: ", 0), 0u) << asked[0].text;
    EXPECT_EQ(asked[1].text.rfind("Region, record #2: ", 0), 0u) << asked[1].text;
    EXPECT_TRUE(handler->quiet());

    // The run went to its end through both tables; the list holds every one
    // of its 57 errors (the shell's own list keeps the first 20), one per
    // paragraph, on one line each.
    EXPECT_EQ(conv().last_run_status(), tab_run_status::completed);
    EXPECT_EQ(text(1314), finish_error_summary);
    EXPECT_TRUE(ctl<QPlainTextEdit>(1016)->isVisible());
    EXPECT_TRUE(ctl<QPlainTextEdit>(1016)->isReadOnly());
    const auto listed = listed_errors();
    ASSERT_EQ(listed.size(), 57u);
    EXPECT_EQ(shell().errors().size(), 20u);
    EXPECT_EQ(listed[56].rfind("Territories, record #53: ", 0), 0u) << listed[56];
    EXPECT_EQ(listed[0], asked[0].text);
    EXPECT_EQ(listed[4].rfind("Territories, record #1: ", 0), 0u) << listed[4];
    for (const std::string& line : listed) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    // The report's line a table counts each table's own losses.
    EXPECT_EQ(ctl<QPlainTextEdit>("finish_tables")->toPlainText().toStdString(),
              "Region: 4 of 4 rows, 4 losses\nTerritories: 53 of 53 rows, 53 losses\n");
    // Finish, the default button, holds the page's initial focus (not the
    // report's buttons, not the list) with nothing selected in the list; a
    // click into the list takes the focus.
    auto* list = ctl<QPlainTextEdit>(1016);
    auto* finish = qobject_cast<QPushButton*>(shell().button(QWizard::FinishButton));
    ASSERT_NE(finish, nullptr);
    EXPECT_TRUE(wait_until([&] { return shell().focusWidget() == finish; }, 2000))
        << (shell().focusWidget() ? shell().focusWidget()->objectName().toStdString() : "no focus");
    EXPECT_TRUE(finish->isDefault());
    for (const char* name : {"finish_save", "finish_copy", "finish_verify"}) {
        auto* b = shell().findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_FALSE(b->isDefault() || b->autoDefault()) << name;
    }
    EXPECT_FALSE(list->textCursor().hasSelection());
    QTest::mouseClick(list->viewport(), Qt::LeftButton);
    QTest::qWait(20);
    EXPECT_EQ(shell().focusWidget(), list) << "a click into the list takes the focus";
    finish_and_read_settings();
    EXPECT_EQ(count("Region"), "4");
    EXPECT_EQ(count("Territories"), "53");
}

TEST_F(WizardRunErrors, AbortEndsTheRunAtItsFirstError)
{
    start_merge();
    std::string asked;
    dialogs->expect<dlg_error_continue>([&](dlg_error_continue& d) {
        asked = d.findChild<QLabel*>("ctl_1320")->text().toStdString();
        QTest::mouseClick(d.findChild<QAbstractButton*>("ctl_1"), Qt::LeftButton);
    });
    run_to_finish();
    if (HasFatalFailure()) return;
    EXPECT_EQ(conv().last_run_status(), tab_run_status::aborted);
    EXPECT_EQ(text(1314), finish_error_summary);
    EXPECT_EQ(listed_errors(), std::vector<std::string>{asked});
    EXPECT_FALSE(handler->quiet());
}

// Northwind answering every request after 100 ms: a run takes many seconds.
tabulon_test::tds_server& slow_northwind()
{
    static tabulon_test::tds_server server({"Northwind=" + tabulon_test::tds_server::northwind_script()},
                                           {"--delay-ms", "100"});
    return server;
}

class WizardRunLong : public WizardRun {
protected:
    // The dump scenario against the slow server, up to a table in progress.
    void start_long_run(const std::string& dump)
    {
        const tabulon_test::tds_server& slow = slow_northwind();
        open();
        choose_scenario(false);
        enter_source_login(slow.host() + "," + std::to_string(slow.port()), slow.password());
        next();
        next();
        ASSERT_EQ(page(), 106);
        choose_databases(dump);
        next();
        choose_tables();
        next();
        ASSERT_EQ(page(), 107);
        ASSERT_TRUE(wait_until([&] { return text(1323).rfind("Processing table '", 0) == 0; }, 30000));
    }
};

TEST_F(WizardRunLong, CancelDuringALongRunStopsItWithinASecond)
{
    const std::string dump = dir.file("cancelled.sql");
    start_long_run(dump);
    if (HasFatalFailure()) return;

    // The page follows the run: a table named, the bar moving as tables
    // are done; no way back or forward, Cancel stays.
    EXPECT_TRUE(wait_until([&] { return ctl<QProgressBar>(1321)->value() > 0; }, 30000));
    // Below the bar, the figures of the table being copied.
    EXPECT_TRUE(wait_until(
        [&] { return page() == 107 && std::regex_search(text(1324), std::regex("^[0-9,]+ / [0-9,]+ rows")); },
        30000));
    EXPECT_FALSE(shell().button(QWizard::BackButton)->isEnabled());
    EXPECT_FALSE(shell().button(QWizard::NextButton)->isEnabled());
    EXPECT_TRUE(shell().button(QWizard::CancelButton)->isEnabled());

    // No: the run goes on and the page stays.
    dialogs->answer(QMessageBox::No);
    press(QWizard::CancelButton);
    EXPECT_EQ(page(), 107);
    EXPECT_TRUE(progress().run_active());
    EXPECT_TRUE(shell().isVisible());

    // Yes: the run ends at once, the wizard closes.
    QElapsedTimer since_yes;
    dialogs->expect<QMessageBox>([&](QMessageBox& box) {
        since_yes.start();
        QTest::mouseClick(box.button(QMessageBox::Yes), Qt::LeftButton);
    });
    press(QWizard::CancelButton);
    const qint64 took = since_yes.elapsed();
    EXPECT_LT(took, 1000) << "the run took " << took << " ms to stop";
    EXPECT_FALSE(progress().run_active());
    EXPECT_TRUE(conv().finished.load());
    EXPECT_EQ(conv().last_run_status(), tab_run_status::aborted);
    EXPECT_FALSE(shell().isVisible());
    EXPECT_TRUE(shell().errors().empty()) << shell().errors().front();
    // No half dump stands where the dump was to be.
    EXPECT_FALSE(std::filesystem::exists(dump));
    EXPECT_EQ(dump_companions(dump), std::vector<std::string>{});
}

// Cancel, Yes while the only table's rows are being fetched, over a dump
// the user agreed to replace: the run ends as stopped, the previous dump
// stays byte for byte and nothing unfinished is left; the wizard ends as
// cancelled.
TEST_F(WizardRunLong, CancelDuringTheOnlyTablesFetchLeavesThePreviousDump)
{
    const std::string dump = dir.file("previous.sql");
    std::ofstream(dump) << "-- the previous dump\nCREATE TABLE kept (id INT);\n";
    const std::string before = tk_slurp(dump);
    // One table of 3,000,000 rows: its fetch lasts far longer than the test.
    static const tabulon_test::tds_server big({}, {"--synthetic", "Big.big:3000000"});
    open();
    choose_scenario(false);
    enter_source_login(big.host() + "," + std::to_string(big.port()), big.password());
    next();
    next();
    ASSERT_EQ(page(), 106);
    click_item(ctl_available, "Big");
    type(ctl_dest, dump);
    dialogs->answer(QMessageBox::Yes);  // "Destination file already exists. Overwrite?"
    next();
    choose_tables({"big"});
    next();
    ASSERT_EQ(page(), 107);
    ASSERT_TRUE(wait_until(
        [&] { return page() == 107 && std::regex_search(text(1324), std::regex("^[1-9][0-9,]* / [0-9,]+ rows")); },
        60000));
    ASSERT_TRUE(progress().run_active());
    dialogs->answer(QMessageBox::Yes);
    press(QWizard::CancelButton);
    EXPECT_FALSE(shell().isVisible());
    EXPECT_EQ(shell().result(), QDialog::Rejected);
    EXPECT_EQ(conv().last_run_status(), tab_run_status::aborted);
    EXPECT_EQ(tk_slurp(dump), before);
    EXPECT_FALSE(std::filesystem::exists(dump + dmp_unfinished_suffix));
}

TEST_F(WizardRunLong, EndingTheProgramDuringARunStopsTheRunBeforeThePagesGo)
{
    const std::string dump = dir.file("ended.sql");
    start_long_run(dump);
    if (HasFatalFailure()) return;
    QElapsedTimer clock;
    clock.start();
    program.reset();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(dump_companions(dump), std::vector<std::string>{});
    const std::string saved = tk_slurp(dir.file("hkcu.reg"));
    EXPECT_NE(saved.find("\"dest\"=\"" + dump + "\""), std::string::npos) << saved;
}

// The run's start fails its consistency check (the progress timer runs
// already): the internal-error dialog; the effect of the button pressed (a
// mailto: link handed to the desktop, or the clipboard's text) is noted in
// a file, then the process ends with status 255.
class WizardRunInternal : public WizardRun {
protected:
    struct seen {
        std::string caption, text, effect;
    };
    seen press_in_internal_error_dialog(int button)
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The child process runs this test again from its start: it keeps
        // the parent's note file, and takes its own folder away at the end.
        ::setenv("TABULON_TEST_NOTE", dir.file("seen.txt").c_str(), 0);
        const std::string note = std::getenv("TABULON_TEST_NOTE");
        const std::filesystem::path parent_dir = std::filesystem::path(note).parent_path();
        EXPECT_EXIT(
            {
                mail_catcher mail;
                open();
                reach_databases_page(false);
                choose_databases((parent_dir / "internal.sql").string());
                next();
                choose_tables({"Region"});
                dialogs->expect<dlg_error_ex>([&](dlg_error_ex& d) {
                    std::error_code ec;
                    std::filesystem::remove_all(dir.path, ec);
                    std::ofstream out(note);
                    out << d.windowTitle().toStdString() << separator
                        << d.findChild<QLabel*>("ctl_1320")->text().toStdString() << separator;
                    QTest::mouseClick(d.findChild<QAbstractButton*>(QStringLiteral("ctl_%1").arg(button)),
                                      Qt::LeftButton);
                    if (button == 1112)
                        out << (mail.urls.empty() ? std::string("no link")
                                                  : mail.urls[0].toString(QUrl::FullyEncoded).toStdString());
                    else
                        out << QGuiApplication::clipboard()->text().toStdString();
                });
                shell().start_timer(60000);
                next();
                wait_until([] { return false; }, 60000);
                std::_Exit(3);  // the dialog never came
            },
            ::testing::ExitedWithCode(255), "");
        ::unsetenv("TABULON_TEST_NOTE");
        const std::string text = tk_slurp(note);
        seen out;
        const std::size_t first = text.find(separator);
        const std::size_t second = first == std::string::npos ? first : text.find(separator, first + 1);
        if (second == std::string::npos) {
            ADD_FAILURE() << "the note: " << text;
            return out;
        }
        const std::size_t n = std::string(separator).size();
        out.caption = text.substr(0, first);
        out.text = text.substr(first + n, second - first - n);
        out.effect = text.substr(second + n);
        return out;
    }
    static constexpr const char* separator = "\n----\n";
};

TEST_F(WizardRunInternal, SendBugHandsTheReportLinkToTheDesktopAndTheProgramEnds)
{
    const seen s = press_in_internal_error_dialog(1112);
    EXPECT_EQ(s.caption, "Tabulon 3.3 Error");
    EXPECT_EQ(s.text.rfind("Internal error: the check ", 0), 0u) << s.text;
    // The dialog names the source file and line; the report carries them
    // encoded, under the same first line.
    const std::regex where(".*wizard_shell::start_timer\nWhere: GUI2/g_wiz_sh\\.cpp, line [0-9]+");
    EXPECT_TRUE(std::regex_match(s.text, where)) << s.text;
    const std::string head = "mailto:support@quillmarch.example?subject=Bug%20report%20on%20Tabulon%203.3&body=";
    EXPECT_EQ(s.effect.rfind(head, 0), 0u) << s.effect;
    const QUrlQuery query{QUrl(QString::fromStdString(s.effect))};
    const std::string body = query.queryItemValue("body", QUrl::FullyDecoded).toStdString();
    const std::string first_line = s.text.substr(0, s.text.find('\n'));
    EXPECT_EQ(body.rfind(first_line + "\r\ncode=", 0), 0u) << body;
    std::string plain_body = body;
    plain_body.erase(plain_body.find("\r\n"), 1);
    EXPECT_EQ(wiz_readable_internal_error(plain_body), s.text);
}

TEST_F(WizardRunInternal, CopyPutsTheTextOnTheClipboardAndTheProgramEnds)
{
    const seen s = press_in_internal_error_dialog(1108);
    EXPECT_EQ(s.caption, "Tabulon 3.3 Error");
    // The clipboard gets the text with its code for the bug report; the
    // dialog shows it readable.
    EXPECT_NE(s.effect.find("\ncode="), std::string::npos) << s.effect;
    EXPECT_EQ(wiz_readable_internal_error(s.effect), s.text);
    EXPECT_NE(s.text.find("\nWhere: GUI2/g_wiz_sh.cpp, line "), std::string::npos) << s.text;
}

// The finish page's report after a direct run of three tables: a line a
// table with its rows, the time; the saved report holds the same lines;
// the copied command line, run from a shell with the passwords added, makes
// the same database; Verify shows a match, and a difference once a row was
// changed by hand.
TEST_F(WizardRun, FinishPageReportsSavesCopiesTheCommandLineAndVerifies)
{
    mariadb().admin_exec("DROP DATABASE IF EXISTS gui_rep; DROP DATABASE IF EXISTS gui_rep_cli;");
    open();
    reach_databases_page(true);
    choose_databases("gui_rep");
    next();
    choose_tables({"Categories", "Region", "Shippers"});
    run_to_finish();
    if (HasFatalFailure()) return;
    EXPECT_EQ(text(1314), finish_success_text);
    const std::string lines = ctl<QPlainTextEdit>("finish_tables")->toPlainText().toStdString();
    EXPECT_EQ(lines, "Categories: 8 of 8 rows\nRegion: 4 of 4 rows\nShippers: 3 of 3 rows\n");
    const std::string time = ctl<QLabel>("finish_time")->text().toStdString();
    EXPECT_TRUE(std::regex_match(time, std::regex("Time: [0-9.]+ seconds\\. Tables: 3, rows copied: 15\\.")))
        << time;

    // Save report...: the file dialog, then the report.
    const std::string saved = dir.file("report.txt");
    dialogs->expect<QFileDialog>([&](QFileDialog& d) {
        d.selectFile(QString::fromStdString(saved));
        static_cast<QDialog&>(d).accept();  // public in QDialog
    });
    click("finish_save");
    const std::string report = tk_slurp(saved);
    EXPECT_NE(report.find("into the MySQL database 'gui_rep'"), std::string::npos) << report;
    EXPECT_NE(report.find("Tables (3):\n  Categories: 8 of 8 rows\n  Region: 4 of 4 rows\n  Shippers: 3 of 3 rows\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\nThe conversion completed: every selected table, row, index and foreign key arrived.\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find(mariadb().password()), std::string::npos);

    // Copy command line: no password in it; run with them, it makes the same database.
    click("finish_copy");
    std::string command = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(command.find(mariadb().password()), std::string::npos) << command;
    EXPECT_EQ(command.find(tds().password()), std::string::npos) << command;
    EXPECT_EQ(command.rfind("printf '%s\\n' 'Categories' 'Region' 'Shippers' > 'Northwind_tables.txt'\nTABRUN ", 0), 0u)
        << command;
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {" --mssqlp=", " --mssqlp=" + wiz_shell_quote(tds().password())},
             {" --mysqlp=", " --mysqlp=" + wiz_shell_quote(mariadb().password())},
             {" --dest='gui_rep'", " --dest='gui_rep_cli'"}}) {
        const std::size_t at = command.find(from);
        ASSERT_NE(at, std::string::npos) << from << " in " << command;
        command.replace(at, from.size(), to);
    }
    const std::string folder = dir.path;
    const std::string hkcu = dir.file("cli.reg");
    const auto cli = tabulon_test::run_in_child([&] {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::setenv("TABULON_HKCU", hkcu.c_str(), 1);
        ::unsetenv("TABULON_TRACE");
        const std::string script = "TABRUN() { '" TABULON_BINARY_DIR "/agent/TABRUN' \"$@\"; }\n" + command;
        ::execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    });
    ASSERT_EQ(cli.status, 0) << cli.out << cli.err;
    EXPECT_EQ(tabulon_test::db_contents(mariadb(), "gui_rep"), tabulon_test::db_contents(mariadb(), "gui_rep_cli"));
    EXPECT_EQ(tabulon_test::db_structure(mariadb(), "gui_rep"), tabulon_test::db_structure(mariadb(), "gui_rep_cli"));

    // Verify: a match; then a value changed by hand is found.
    const auto verify = [&] {
        std::string shown;
        dialogs->expect<QDialog>([&](QDialog& d) {
            EXPECT_EQ(d.objectName(), "verify_dialog");
            if (auto* view = d.findChild<QPlainTextEdit*>()) shown = view->toPlainText().toStdString();
            d.reject();
        });
        click("finish_verify");
        EXPECT_TRUE(wait_until([&] { return dialogs->done(); }, 60000));
        return shown;
    };
    const std::string match = verify();
    EXPECT_NE(match.find("Verification: 3 tables, 3 match, 0 differ"), std::string::npos) << match;
    mariadb().admin_exec("UPDATE gui_rep.Shippers SET CompanyName = 'Changed' WHERE ShipperID = 2;");
    const std::string differs = verify();
    EXPECT_NE(differs.find("Table 'Shippers': differs (0 rows missing, 0 rows extra, 1 row changed); first at ShipperID=2: "
                            "column 'CompanyName': source 'United Package', destination 'Changed'"), std::string::npos)
        << differs;
    EXPECT_NE(differs.find("3 tables, 2 match, 1 differ"), std::string::npos) << differs;
}

// Show plan... on the table page: the engine's plan for the tables chosen,
// in a dialog, before anything is written; the run that follows is a run
// like any other (its own timer, its own error list).
TEST_F(WizardRun, ShowPlanShowsThePlanOfTheChosenTablesAndWritesNothing)
{
    const std::string dump = dir.file("planned.sql");
    open();
    reach_databases_page(false);
    choose_databases(dump);
    next();
    choose_tables({"Employees", "Region"});
    std::string shown;
    dialogs->expect<QDialog>([&](QDialog& d) {
        EXPECT_EQ(d.objectName(), "plan_dialog");
        if (auto* view = d.findChild<QPlainTextEdit*>()) shown = view->toPlainText().toStdString();
        d.reject();
    });
    click(1120);
    EXPECT_TRUE(wait_until([&] { return dialogs->done(); }, 60000));
    EXPECT_NE(shown.find("Employees"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Region"), std::string::npos) << shown;
    // No table that was not chosen (the views that read it are named, left out).
    EXPECT_EQ(shown.find("Table 'Shippers'"), std::string::npos) << shown;
    EXPECT_NE(shown.find("view 'Invoices': left out: 'Shippers' is no converted table or view"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("CK_Birthdate"), std::string::npos) << shown;
    EXPECT_FALSE(std::filesystem::exists(dump));
    EXPECT_FALSE(shell().timer_running());
    EXPECT_TRUE(shell().errors().empty());
    EXPECT_EQ(page(), 122);

    run_to_finish();
    if (HasFatalFailure()) return;
    EXPECT_EQ(ctl<QPlainTextEdit>("finish_tables")->toPlainText().toStdString(),
              "Employees: 9 of 9 rows\nRegion: 4 of 4 rows\n");
    EXPECT_TRUE(std::filesystem::exists(dump));
}
