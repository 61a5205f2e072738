// wizard_shots: renders every page of the wizard, the existing-database
// dialog (121), the waiting box (101) and the help window offscreen into PNG
// files, walking the wizard as a user would against the SQL Server test
// server with Northwind (no MySQL server is needed).
//
//   wizard_shots <output folder>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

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

    tabulon_test::tds_server tds({"Northwind=" + tabulon_test::tds_server::northwind_script()});
    const auto& odb = odb_message_table();
    wizard_error_handler handler(odb.size(), odb.data());
    handler.load_err_map(sql_message_table.size(), sql_message_table.data());
    int status = 0;
    {
        wizard_program program;
        tabulon_convertor& conv = program.converter();
        conv.direct = false;
        conv.sec_log = false;
        conv.mssql_host = tds.host() + "," + std::to_string(tds.port());
        conv.mssql_user = tds.user();
        conv.mssql_pswd = tds.password();
        conv.src = "Northwind";
        wizard_shell& shell = program.shell();
        shell.set_help_folder(TABULON_BINARY_DIR "/GUI2/help");
        shell.show();
        QCoreApplication::processEvents();
        shot(shell, "page103_welcome");
        next(shell, 104);
        shot(shell, "page104_mssql");
        next(shell, 102);
        shot(shell, "page102_dump");
        next(shell, 106);
        shot(shell, "page106_databases_dump");
        next(shell, 122);
        auto* available = ctl<QListWidget>(shell, 1317);
        for (int i = 0; i < 3; ++i) {
            available->setCurrentRow(1);
            QTest::mouseClick(ctl<QAbstractButton>(shell, 1101), Qt::LeftButton);
        }
        shot(shell, "page122_tables");
        next(shell, 107);
        shot(shell, "page107_progress");
        next(shell, 116);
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

        wizard_shell::display_help(1016);
        if (help_window* help = shell.help_viewer()) shot(*help, "help_1016");
        shell.hide();
    }
    std::remove(hkcu.c_str());
    std::remove((hkcu + ".lock").c_str());
    return g_failures ? 1 : status;
}
