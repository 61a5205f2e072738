// wizard_shots: renders every page of the wizard (the progress page in the
// middle of a run, the finish page after a clean run and after one with
// errors), the existing-database dialog (121), the waiting boxes (101, the
// MS SQL and the MySQL one), the plan of the table page, the
// run's two error dialogs (115, 114) and the help window offscreen into PNG
// files, walking the wizard as a user would against the SQL Server test
// server with Northwind (no MySQL server is needed: the runs write dumps).
//
//   wizard_shots <output folder>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <unistd.h>

#include "GUI2/g_err_dlg.h"
#include "GUI2/g_err_hand.h"
#include "GUI2/g_help.h"
#include "GUI2/g_wait.h"
#include "GUI2/g_wiz_pg.h"
#include "GUI2/g_wiz_sh.h"
#include "GUI2/over_dlg.h"
#include "GUI2/tabulon_shel.h"
#include "MSS/odb_exce.h"
#include "SQL/sql_exce.h"
#include "common/tab_conv.h"
#include "support/tds_server.h"

namespace {
QString g_folder;
int g_failures = 0;

// A dump file of a run in the output folder; one of an earlier run is
// removed first, so no question about replacing it comes.
std::string dump_file(const char* name)
{
    const std::string path = g_folder.toStdString() + "/" + name;
    std::remove(path.c_str());
    return path;
}

void shot(QWidget& w, const QString& name)
{
    QCoreApplication::processEvents();
    const QString path = g_folder + "/" + name + ".png";
    if (!w.grab().save(path)) {
        std::fprintf(stderr, "wizard_shots: cannot write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

template <class W>
W* ctl(wizard_shell& shell, int control)
{
    return shell.current_wizard_page()->ctrl_as<W>(control);
}

void next(wizard_shell& shell, int expected)
{
    QCoreApplication::processEvents();
    QTest::mouseClick(shell.button(QWizard::NextButton), Qt::LeftButton);
    QCoreApplication::processEvents();
    if (shell.currentId() != expected) {
        std::fprintf(stderr, "wizard_shots: on page %d instead of %d\n", shell.currentId(), expected);
        std::exit(1);
    }
}

// Processes events until cond() holds; exits the program after a minute.
void wait_for(const std::function<bool()>& cond, const char* what)
{
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > 60000) {
            std::fprintf(stderr, "wizard_shots: %s did not happen\n", what);
            std::exit(1);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

std::string text_of(wizard_shell& shell, int control)
{
    return shell.current_wizard_page()->text_of(control);
}

// The settings of a dump of Northwind from the test server.
void seed_dump(tabulon_convertor& conv, const tabulon_test::tds_server& tds, const std::string& dump)
{
    conv.direct = false;
    conv.sec_log = false;
    conv.mssql_host = tds.host() + "," + std::to_string(tds.port());
    conv.mssql_user = tds.user();
    conv.mssql_pswd = tds.password();
    conv.src = "Northwind";
    conv.dest = dump;
}

// From the welcome page to the table page of the dump scenario; the first
// `tables` tables are moved to the selection.
void walk_to_tables(wizard_shell& shell, int tables, bool pictures)
{
    if (pictures) shot(shell, "page103_welcome");
    next(shell, 104);
    if (pictures) shot(shell, "page104_mssql");
    next(shell, 102);
    if (pictures) shot(shell, "page102_dump");
    next(shell, 106);
    if (pictures) shot(shell, "page106_databases_dump");
    next(shell, 122);
    auto* available = ctl<QListWidget>(shell, 1317);
    for (int i = 0; i < tables; ++i) {
        available->setCurrentRow(1);
        QTest::mouseClick(ctl<QAbstractButton>(shell, 1101), Qt::LeftButton);
    }
}

// A dialog of the run pictured over the wizard, then closed with `button`.
template <class D>
void shot_dialog(D& dialog, QWidget& owner, const QString& name, int button)
{
    QTimer::singleShot(50, &dialog, [&dialog, name, button] {
        shot(dialog, name);
        dialog.done(button);
    });
    dialog.show_modal(&owner);
}

// A waiting box whose work waits until the picture has been taken.
class held_box : public animation {
public:
    using animation::animation;
    std::atomic<bool> release{false};

protected:
    void work() override
    {
        while (!release.load()) usleep(1000);
        set_success(true);
    }
};
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: wizard_shots <output folder>\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string hkcu = "/tmp/tabulon-shots-" + std::to_string(::getpid()) + ".reg";
    ::setenv("TABULON_HKCU", hkcu.c_str(), 1);
    QApplication app(argc, argv);
    g_folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_folder);

    // Every answer 40 ms late, so the run's progress can be pictured.
    tabulon_test::tds_server tds({"Northwind=" + tabulon_test::tds_server::northwind_script()},
                                 {"--delay-ms", "40"});
    const auto& odb = odb_message_table();
    wizard_error_handler handler(odb.size(), odb.data());
    handler.load_err_map(sql_message_table.size(), sql_message_table.data());
    int status = 0;
    {
        wizard_program program;
        tabulon_convertor& conv = program.converter();
        seed_dump(conv, tds, dump_file("northwind.sql"));
        wizard_shell& shell = program.shell();
        shell.set_help_folder(TABULON_BINARY_DIR "/GUI2/help");
        shell.show();
        QCoreApplication::processEvents();
        walk_to_tables(shell, 3, true);
        shot(shell, "page122_tables");
        // Show plan...: the plan of the three tables in its dialog.
        QTimer plan_poll;
        QObject::connect(&plan_poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* d = qobject_cast<QDialog*>(w);
                if (!d || !d->isVisible() || d->objectName() != "plan_dialog") continue;
                plan_poll.stop();
                shot(*d, "dialog_plan");
                d->reject();
            }
        });
        plan_poll.start(20);
        QTest::mouseClick(ctl<QAbstractButton>(shell, 1120), Qt::LeftButton);
        plan_poll.stop();
        // The run: the progress page while a table is converted (each
        // answer of the test server comes late), then the finish page.
        next(shell, 107);
        wait_for(
            [&] {
                return text_of(shell, 1323).rfind("Processing table '", 0) == 0 &&
                       ctl<QProgressBar>(shell, 1321)->value() > 0;
            },
            "a table in progress after the first");
        shot(shell, "page107_progress");
        wait_for([&] { return shell.currentId() == 116; }, "the end of the run");
        shot(shell, "page116_finish");

        // The direct scenario's pages.
        shell.restart();
        QCoreApplication::processEvents();
        QTest::mouseClick(ctl<QAbstractButton>(shell, 1329), Qt::LeftButton, {},
                          QPoint(8, ctl<QAbstractButton>(shell, 1329)->height() / 2));
        next(shell, 104);
        conv.mysql_host = "mysql.example";
        conv.mysql_port = "3306";
        conv.mysql_user = "tabulon";
        next(shell, 123);
        shot(shell, "page123_mysql");

        // The existing-database dialog over the wizard.
        overwrite_dlg2 dialog(1014,
                              "The destination database already exists. Select one of the\n"
                              "options below. Click 'Help' button for more information.");
        QTimer::singleShot(50, &dialog, [&] {
            shot(dialog, "dialog121_existing_database");
            dialog.reject();
        });
        dialog.show_modal(&shell);

        // The waiting box, turned to its fourth frame.
        held_box box(&shell);
        box.set_frame_period(20);
        animation_thread thread(box);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (box.isVisible() && box.frame() == 3) {
                poll.stop();
                shot(box, "dialog101_waiting_box");
                box.release.store(true);
            }
        });
        poll.start(2);
        run_waiting_box(box, thread);
        // The MySQL page's waiting box.
        held_box mysql_box(&shell, wait_text_mysql);
        animation_thread mysql_thread(mysql_box);
        QTimer mysql_poll;
        QObject::connect(&mysql_poll, &QTimer::timeout, [&] {
            if (!mysql_box.isVisible()) return;
            mysql_poll.stop();
            shot(mysql_box, "dialog101_waiting_box_mysql");
            mysql_box.release.store(true);
        });
        mysql_poll.start(20);
        run_waiting_box(mysql_box, mysql_thread);

        // The run's error dialogs.
        dlg_error_continue go_on("Orders, record #5: Duplicate key name or value.");
        shot_dialog(go_on, shell, "dialog115_error_continue", err_dlg_continue);
        dlg_error_ex internal("Internal error: \ncode=2f7372632f6d61696e2e6370705c3432");
        shot_dialog(internal, shell, "dialog114_error_internal", err_dlg_ok);

        wizard_shell::display_help(1016);
        if (help_window* help = shell.help_viewer()) shot(*help, "help_1016");
        shell.hide();
    }
    {
        // The finish page after a run with errors: two texts of the kind a
        // run collects are put in the list after a run of one table, and the
        // page is activated again.
        wizard_program program;
        seed_dump(program.converter(), tds, dump_file("errors.sql"));
        wizard_shell& shell = program.shell();
        shell.show();
        QCoreApplication::processEvents();
        walk_to_tables(shell, 1, false);
        next(shell, 107);
        wait_for([&] { return shell.currentId() == 116; }, "the end of the second run");
        shell.append_error("Orders, record #5: Duplicate key name or value.");
        shell.append_error("Order Details: The structure of data source does not conform to the destination table.");
        shell.current_wizard_page()->set_active();
        shot(shell, "page116_finish_errors");
        shell.hide();
    }
    std::remove(hkcu.c_str());
    std::remove((hkcu + ".lock").c_str());
    return g_failures ? 1 : status;
}
