// The MS SQL connection page and its login body.
#include "GUI2/g_mssql.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "GUI2/g_wiz_sh.h"
#include "MSS/odb_exce.h"
#include "MSS/odb_hndl.h"
#include "TK/tk_singl.h"
#include "common/err_hand.h"
#include "common/tab_conv.h"

namespace {
enum : int {
    ctl_host = 1014,
    ctl_windows = 1329,
    ctl_sql = 1330,
    ctl_user = 1012,
    ctl_password = 1013,
};
constexpr const char* msg_no_server =
    "MS SQL Server does not exist or access denied.\nCheck to verify the correct host was given.";
}  // namespace

mssql_settings_page::mssql_settings_page()
    : wizard_page(104, "Step 1 of 5", "Connect to MS SQL server"), m_box(this)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Provide necessary information to establish MS SQL server connection.", this));
    layout->addWidget(new QLabel("Leave 'MS SQL Server' field empty to connect to local server.", this));
    auto* grid = new QGridLayout;
    add_edit(*grid, 0, "MS &SQL Server:", ctl_host);
    grid->addWidget(new QLabel("Connect using:", this), 1, 0, 1, 2);
    auto* windows = number(ctl_windows, new QRadioButton("&Windows authentication", this));
    auto* sql = number(ctl_sql, new QRadioButton("S&QL Server authentication", this));
    auto* group = new QButtonGroup(this);
    group->addButton(windows);
    group->addButton(sql);
    tab_to_checked_only(*group);
    grid->addWidget(windows, 2, 0, 1, 2);
    grid->addWidget(sql, 3, 0, 1, 2);
    add_edit(*grid, 4, "&Login name:", ctl_user);
    add_edit(*grid, 5, "&Password:", ctl_password, true);
    grid->setColumnMinimumWidth(0, 110);
    layout->addSpacing(6);
    layout->addLayout(grid);
    layout->addStretch(1);

    on_click(ctl_windows, [this] { set_sql_login(false); });
    on_click(ctl_sql, [this] {
        set_sql_login(true);
        ctrl(ctl_user)->setFocus(Qt::OtherFocusReason);
    });
}

mssql_settings_page::~mssql_settings_page() { m_thread.stop(); }

void mssql_settings_page::set_sql_login(bool sql_login)
{
    ctrl(ctl_user)->setEnabled(sql_login);
    ctrl(ctl_password)->setEnabled(sql_login);
}

bool mssql_settings_page::page_init()
{
    tk_trace(1, "mssql_settings_page::page_init");
    const tabulon_convertor& conv = tabulon_convertor::instance();
    set_text(ctl_host, conv.mssql_host);
    set_text(ctl_user, conv.mssql_user);
    set_text(ctl_password, conv.mssql_pswd);
    set_checked(conv.sec_log ? ctl_windows : ctl_sql, true);
    set_sql_login(!conv.sec_log);
    focus_first_empty({ctl_host, ctl_user, ctl_password});
    return true;
}

void mssql_settings_page::store()
{
    tabulon_convertor& conv = tabulon_convertor::instance();
    conv.sec_log = is_checked(ctl_windows);
    conv.set_mssql_login(text_of(ctl_host), text_of(ctl_user), text_of(ctl_password));
}

int mssql_settings_page::on_next()
{
    store();
    if (!run_waiting_box(m_box, m_thread)) return -1;
    return tabulon_convertor::instance().direct ? 123 : 102;
}

int mssql_settings_page::on_back()
{
    store();
    return 0;
}

void mssql_settings_page::on_help() { wizard_shell::display_help(1010); }

void mssql_settings_page::animation::work()
{
    tk_trace(2, "mssql_settings_page::animation::operator()");
    set_success(false);
    try {
        tabulon_convertor::instance().connect_mssql_server();
        set_success(true);
    } catch (const tk_exception&) {
        // An attempt given up by Cancel: its failure is no longer shown.
        if (abandoned()) return;
        show_failure();
    } catch (const std::exception& e) {
        wizard_shell::error(e.what());
        err_exit_process();
    }
}

void mssql_settings_page::animation::show_failure()
{
    try {
        throw;
    } catch (const odb_exception& e) {
        if (e.hresult() == odb_hr_timeout) {
            // No conversion runs yet: the page's own words for a silent server.
            wizard_shell::error(wiz_no_answer_text("SQL Server", odb_get_timeouts().login_s));
        } else if ((e.code() & 0xFFFF) == 0x4005) {
            wizard_shell::error(msg_no_server);
        } else {
            const std::string text = error_handler::instance().messages().convert(e.code());
            wizard_shell::error(text.empty() ? e.message() : text);
        }
    } catch (const tk_exception& e) {
        // Whatever the handler decides, also an abort, the login failed.
        try {
            error_handler::instance().handle(e, 0);
        } catch (const tk_final_exception&) {
        }
    }
}
