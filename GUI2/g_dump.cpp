// The dump format page.
#include "GUI2/g_dump.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "GUI2/g_ctrls.h"
#include "GUI2/g_wiz_sh.h"
#include "SQL/sql_engi.h"
#include "TK/tk_singl.h"
#include "common/tab_conv.h"

namespace {
enum : int {
    ctl_modern = 1328,
    ctl_new = 1329,
    ctl_old = 1330,
    ctl_crlf = 1331,
    ctl_lf = 1332,
    ctl_lock = 1202,
    ctl_database = 1203,
    ctl_tables = 1204,
    ctl_comments = 1205,
};
}  // namespace

sql_dump_page::sql_dump_page() : wizard_page(102, "Step 2 of 5", "MySQL dump file settings")
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("On this page you can specify how to format output MySQL dump file.", this));

    auto* version = new QGroupBox(" MySQL server version: ", this);
    auto* version_layout = new QVBoxLayout(version);
    version_layout->addWidget(number(ctl_modern, new plain_radio_button("&modern (MySQL 5.7.8 or higher, MariaDB 10.3+)", version)));
    version_layout->addWidget(number(ctl_new, new plain_radio_button("n&ew (3.23.6 or higher)", version)));
    version_layout->addWidget(number(ctl_old, new plain_radio_button("&old (before 3.23.6)", version)));

    auto* breaks = new QGroupBox(" Line breaks: ", this);
    auto* breaks_layout = new QVBoxLayout(breaks);
    breaks_layout->addWidget(number(ctl_crlf, new plain_radio_button("MS &Windows style (\\r\\n)", breaks)));
    breaks_layout->addWidget(number(ctl_lf, new plain_radio_button("Uni&x style (\\n)", breaks)));
    breaks_layout->addStretch(1);

    auto* groups = new QHBoxLayout;
    groups->addWidget(version, 3);
    groups->addWidget(breaks, 2);
    layout->addLayout(groups);
    layout->addWidget(number(ctl_lock, new plain_check_box("&Add lock for write around 'INSERT' statements", this)));
    layout->addWidget(number(ctl_database, new plain_check_box("Insert 'CREATE &DATABASE' statement", this)));
    layout->addWidget(number(ctl_tables, new plain_check_box("Insert 'CREATE &TABLE' statements", this)));
    layout->addWidget(number(ctl_comments, new plain_check_box("Insert &comments", this)));
    layout->addStretch(1);

    for (int box : {ctl_lock, ctl_database, ctl_comments})
        on_click(box, [this, box] { invert_chbox(box); });
    on_click(ctl_tables, [this] { enable_ctrl(ctl_database, invert_chbox(ctl_tables)); });
    for (int radio : {ctl_modern, ctl_new, ctl_old})
        on_click(radio, [this, radio] { check_one_of({ctl_modern, ctl_new, ctl_old}, radio); });
    for (int radio : {ctl_crlf, ctl_lf})
        on_click(radio, [this, radio] { check_one_of({ctl_crlf, ctl_lf}, radio); });
}

void sql_dump_page::check_one_of(std::initializer_list<int> group, int control)
{
    for (int c : group) set_checked(c, c == control);
}

bool sql_dump_page::page_init()
{
    tk_trace(1, "sql_dump_page<t_converter>::page_init");
    const dmp_options& dump = tabulon_convertor::instance().dump;
    check_one_of({ctl_modern, ctl_new, ctl_old},
                 dump.modern ? ctl_modern : dump.new_version ? ctl_new : ctl_old);
    check_one_of({ctl_crlf, ctl_lf}, dump.line_break != 0 ? ctl_lf : ctl_crlf);
    set_checked(ctl_lock, dump.write_lock);
    set_checked(ctl_database, dump.database);
    set_checked(ctl_tables, dump.tables);
    set_checked(ctl_comments, dump.comments);
    enable_ctrl(ctl_database, dump.tables);
    return true;
}

void sql_dump_page::store()
{
    tabulon_convertor& conv = tabulon_convertor::instance();
    dmp_options& dump = conv.dump;
    dump.write_lock = is_checked(ctl_lock);
    dump.database = is_checked(ctl_database);  // also while the box is disabled
    dump.tables = is_checked(ctl_tables);
    dump.comments = is_checked(ctl_comments);
    dump.modern = is_checked(ctl_modern);
    dump.new_version = dump.modern || is_checked(ctl_new);
    dump.line_break = is_checked(ctl_crlf) ? 0 : 1;
    conv.mysql_engine().apply_dump_syntax(dump);
}

int sql_dump_page::on_next()
{
    store();
    return 106;
}

int sql_dump_page::on_back()
{
    store();
    return 0;
}

void sql_dump_page::on_help() { wizard_shell::display_help(1021); }
