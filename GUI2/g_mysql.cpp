// The MySQL connection page.
#include "GUI2/g_mysql.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <mysql.h>

#include "GUI2/g_wiz_sh.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_exce.h"
#include "TK/tk_singl.h"
#include "common/err_hand.h"
#include "common/tab_conv.h"

namespace {
enum : int {
    ctl_local = 1329,
    ctl_remote = 1330,
    ctl_user = 1012,
    ctl_password = 1013,
    ctl_host = 1014,
    ctl_port = 1015,
};
constexpr int help_auth_protocol = 1018;
}  // namespace

sql_settings_page2::sql_settings_page2()
    : wizard_page(123, "Step 2 of 5", "Connect to MySQL server"), m_box(this)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Provide necessary information to establish connection with MySQL server.", this));

    auto* mode = new QGroupBox(" Access mode ", this);
    auto* mode_layout = new QVBoxLayout(mode);
    auto* local = number(ctl_local, new QRadioButton("&Local", mode));
    auto* remote = number(ctl_remote, new QRadioButton("&Remote", mode));
    mode_layout->addWidget(local);
    mode_layout->addWidget(remote);
    mode_layout->addStretch(1);

    auto* account = new QGroupBox(" Authorization settings ", this);
    auto* account_grid = new QGridLayout(account);
    add_edit(*account_grid, 0, "&User name:", ctl_user);
    add_edit(*account_grid, 1, "User pa&ssword:", ctl_password, true);

    auto* top = new QHBoxLayout;
    top->addWidget(mode, 1);
    top->addWidget(account, 3);
    layout->addLayout(top);

    auto* server = new QGroupBox(" Remote settings ", this);
    auto* server_grid = new QGridLayout(server);
    add_edit(*server_grid, 0, "H&ost:", ctl_host);
    server_grid->addWidget(new QLabel("(it could be network name or IP address)", server), 0, 2);
    add_edit(*server_grid, 1, "&Port number:", ctl_port);
    server_grid->addWidget(new QLabel("(default MySQL port is 3306)", server), 1, 2);
    layout->addWidget(server);
    layout->addStretch(1);

    auto* group = new QButtonGroup(this);
    group->addButton(local);
    group->addButton(remote);
    tab_to_checked_only(*group);
    on_click(ctl_local, [this] { set_remote(false); });
    on_click(ctl_remote, [this] { set_remote(true); });
}

sql_settings_page2::~sql_settings_page2() { m_thread.stop(); }

void sql_settings_page2::set_remote(bool remote)
{
    enable_ctrl(ctl_host, remote);
    enable_ctrl(ctl_port, remote);
}

bool sql_settings_page2::page_init()
{
    tk_trace(1, "sql_settings_page2<t_converter>::page_init");
    const tabulon_convertor& conv = tabulon_convertor::instance();
    set_text(ctl_user, conv.mysql_user);
    set_text(ctl_password, conv.mysql_pswd);
    const bool remote = !conv.mysql_host.empty();
    set_checked(remote ? ctl_remote : ctl_local, true);
    set_remote(remote);
    if (remote) {
        set_text(ctl_host, conv.mysql_host);
        set_text(ctl_port, conv.mysql_port);
    }
    focus_first_empty({ctl_user, ctl_password, ctl_host, ctl_port});
    return true;
}

void sql_settings_page2::store()
{
    std::string host;
    std::string port = "3306";
    if (is_checked(ctl_remote)) {
        host = text_of(ctl_host);
        port = text_of(ctl_port);
    }
    tabulon_convertor::instance().store_mysql_settings(host, text_of(ctl_user),
                                                       text_of(ctl_password), port);
}

int sql_settings_page2::on_next()
{
    store();
    if (run_waiting_box(m_box, m_thread)) return 0;
    if (m_box.cancelled() || !m_box.failed()) return -1;
    const animation::failure& failure = *m_box.failed();
    wizard_shell::error(failure.text);
    if (failure.auth_help) wizard_shell::display_help(help_auth_protocol);
    return -1;
}

void sql_settings_page2::animation::work()
{
    tk_trace(2, "sql_settings_page2::animation::operator()");
    set_success(false);
    m_failure.reset();
    try {
        tabulon_convertor::instance().connect_mysql_server();
        if (abandoned()) {
            // Given up by Cancel: the late connection is not kept. The
            // server closes it (the next connect replaces the handle).
            st_mysql* handle = sql_engine::instance().handle();
            const std::string kill = "KILL " + std::to_string(::mysql_thread_id(handle));
            ::mysql_real_query(handle, kill.data(), static_cast<unsigned long>(kill.size()));
            tk_trace(2, "The abandoned MySQL connection was closed");
            return;
        }
        set_success(true);
    } catch (const sql_auth_not_supported_exception& e) {
        m_failure = failure{e.message(), true};
    } catch (const sql_timeout_exception&) {
        // No conversion runs yet: the page's own words for a silent server.
        m_failure = failure{wiz_no_answer_text("MySQL server", sql_engine::instance().connect_timeout()), false};
    } catch (const tk_exception& e) {
        const std::string text = error_handler::instance().messages().convert(e.code());
        const int number = e.code() & 0xFFFF;
        m_failure = failure{text.empty() ? e.message() : text, number == 1249 || number == 1250};
    }
}

int sql_settings_page2::on_back()
{
    store();
    return 104;
}

void sql_settings_page2::on_help() { wizard_shell::display_help(1011); }
