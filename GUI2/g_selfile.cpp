// The databases page.
#include "GUI2/g_selfile.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "GUI2/g_ctrls.h"
#include "GUI2/g_f_dlg.h"
#include "GUI2/g_listbox.h"
#include "GUI2/g_wiz_sh.h"
#include "GUI2/over_dlg.h"
#include "MSS/mss_engi.h"
#include "TK/tk_fname.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"
#include "common/err_hand.h"
#include "common/tab_conv.h"

namespace {
enum : int {
    ctl_databases = 1317,
    ctl_definitions = 1228,
    ctl_skip_indexes = 1226,
    ctl_dest_label = 1312,
    ctl_dest = 1004,
    ctl_browse = 1104,
};
constexpr int help_existing_db = 1014;
constexpr const char* msg_existing_db =
    "The destination database already exists. Select one of the\n"
    "options below. Click 'Help' button for more information.";

// The whole path of s with its extension replaced by ".sql".
std::string dump_path_of(const std::string& s)
{
    tk_file_name parts(s);
    parts.set_extension(".sql");
    return parts.full_path();
}
}  // namespace

sel_file_page::sel_file_page() : wizard_page(106, "Step 3 of 5", "Select databases"), m_box(this)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Enter source and destination database names.", this));
    auto* list = number(ctl_databases, new QListWidget(this));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list_label = new QLabel("M&S SQL database name:", this);
    list_label->setBuddy(list);
    auto* grid = new QGridLayout;
    grid->addWidget(list_label, 0, 0);
    grid->addWidget(list, 1, 0, 3, 1);
    grid->addWidget(number(ctl_definitions, new plain_check_box("&Convert table definitions only", this)), 1, 1);
    grid->addWidget(number(ctl_skip_indexes, new plain_check_box("S&kip converting indexes", this)), 2, 1);
    grid->setRowStretch(3, 1);
    grid->setColumnStretch(0, 1);
    layout->addLayout(grid, 1);
    auto* dest = number(ctl_dest, new QLineEdit(this));
    auto* dest_label = number(ctl_dest_label, new QLabel(this));
    dest_label->setBuddy(dest);
    layout->addWidget(dest_label);
    auto* dest_row = new QHBoxLayout;
    dest_row->addWidget(dest, 1);
    auto* browse = number(ctl_browse, new QPushButton("Browse...", this));
    browse->setAutoDefault(false);
    browse->hide();
    dest_row->addWidget(browse);
    layout->addLayout(dest_row);

    on_click(ctl_definitions, [this] { invert_chbox(ctl_definitions); });
    on_click(ctl_skip_indexes, [this] { invert_chbox(ctl_skip_indexes); });
    on_click(ctl_browse, [this] { on_browse(); });
    connect(list, &QListWidget::itemSelectionChanged, this, [this] {
        if (!m_filling) wizard_shell::instance().guard([this] { on_selection_changed(); });
    });
}

sel_file_page::~sel_file_page() { m_thread.stop(); }

bool sel_file_page::page_init()
{
    tk_trace(1, "sel_file_page::page_init");
    const tabulon_convertor& conv = tabulon_convertor::instance();
    set_checked(ctl_skip_indexes, conv.skip_idx);
    set_checked(ctl_definitions, conv.tab_def);
    set_text(ctl_dest_label, conv.direct ? "M&ySQL destination database name:"
                                         : "&Destination dump file path:");
    // Cancel leaves the list empty: the abandoned work's names are not read.
    const bool listed = run_waiting_box(m_box, m_thread);

    auto* list = ctrl_as<QListWidget>(ctl_databases);
    m_filling = true;
    list->clear();
    if (listed)
        for (const std::string& name : m_box.names()) list_add_sorted(*list, QString::fromStdString(name));
    m_filling = false;

    const std::string& src = conv.src;
    const std::string& dst = conv.dest;
    show_ctrl(ctl_browse, !conv.direct);
    std::string s;
    if (!src.empty()) {
        const int row = list_find_prefix(*list, QString::fromStdString(src));
        m_filling = true;
        list_select(*list, row >= 0 ? row : (list->count() > 0 ? 0 : -1));
        m_filling = false;
        if (row < 0) return true;  // the destination keeps its text
        s = !dst.empty() ? dst : src;
    } else {
        if (dst.empty()) return true;
        s = dst;
    }
    set_text(ctl_dest, conv.direct ? tk_file_name(s).name() : dump_path_of(s));
    return true;
}

void sel_file_page::store()
{
    tabulon_convertor& conv = tabulon_convertor::instance();
    conv.tab_def = is_checked(ctl_definitions);
    conv.skip_idx = is_checked(ctl_skip_indexes);
    const auto* list = ctrl_as<QListWidget>(ctl_databases);
    const int row = list_selected_row(*list);
    if (row < 0) {
        tk_trace(2, "Failed to exract select item from list");
        conv.src.clear();
    } else {
        conv.src = list->item(row)->text().toStdString();
    }
    conv.dest = text_of(ctl_dest);
}

void sel_file_page::on_selection_changed()
{
    const auto* list = ctrl_as<QListWidget>(ctl_databases);
    const int row = list_selected_row(*list);
    if (row < 0) return;
    const std::string name = list->item(row)->text().toStdString();
    if (tabulon_convertor::instance().direct) {
        set_text(ctl_dest, name);
        return;
    }
    // The dump keeps its folder (an empty text: the program's folder) and
    // takes the database's name.
    tk_file_name parts(text_of(ctl_dest));
    set_text(ctl_dest, parts.folder_path() + name + ".sql");
}

void sel_file_page::on_browse()
{
    const std::optional<std::string> chosen = select_dump_file(window(), text_of(ctl_dest));
    if (!chosen) return;
    std::string path = *chosen;
    if (path.find(".sql") == std::string::npos) path += ".sql";
    set_text(ctl_dest, path);
}

int sel_file_page::on_next()
{
    store();
    tabulon_convertor& conv = tabulon_convertor::instance();
    if (conv.src.empty()) {
        wizard_shell::message("You should enter MS SQL database name");
        return -1;
    }
    if (conv.dest.empty()) {
        wizard_shell::message(conv.direct ? "You should enter MySQL database name"
                                          : "You should enter MySQL dump file name");
        return -1;
    }
    try {
        return conv.direct ? prepare_mysql_dest(conv.dest) : prepare_dump_dest(conv.dest);
    } catch (const tk_exception& e) {
        const std::string text = error_handler::instance().messages().convert(e.code());
        wizard_shell::error(text.empty() ? e.message() : text);
        return -1;
    }
}

int sel_file_page::prepare_mysql_dest(const std::string& name)
{
    tabulon_convertor& conv = tabulon_convertor::instance();
    conv.check_mysql_db_name(name);  // also refuses the server's own databases
    // Nothing is dropped while another conversion writes into the database;
    // the lock stays with the connection for the run.
    conv.lock_mysql_dest(name);
    if (!conv.is_mysql_base_exist(name)) {
        tk_trace(2, "Creating new MySQL DB...");
        return 0;
    }
    tk_trace(2, "MySQL DB exists...");
    overwrite_dlg2 dialog(help_existing_db, msg_existing_db);
    if (dialog.show_modal(window()) != 1) return -1;
    if (dialog.chosen_mode() == tab_mode_overwrite_db) conv.del_mysql_base(name);
    conv.set_mode(dialog.chosen_mode());
    return 0;
}

int sel_file_page::prepare_dump_dest(const std::string& path)
{
    check_dest_file(path);  // also refuses devices, pipes and sockets
    // Yes is the consent to replace the file. It stays until the run's new
    // dump is complete and takes its place, so a run that fails or is
    // cancelled leaves the previous dump as it was.
    if (tk_is_file_exist(path, tk_open_read) &&
        !wizard_shell::question("Destination file already exists. Overwrite?"))
        return -1;
    return 0;
}

int sel_file_page::on_back()
{
    store();
    return tabulon_convertor::instance().direct ? 123 : 102;
}

void sel_file_page::on_help() { wizard_shell::display_help(1016); }

void sel_file_page::animation::work()
{
    tk_trace(2, "sel_file_page::animation::operator()");
    m_names.clear();
    try {
        m_names = mss_engine::instance().get_contents();
        set_success(true);
    } catch (const tk_exception& e) {
        m_names.clear();
        if (abandoned()) return;  // given up by Cancel: nothing shown
        try {
            error_handler::instance().handle(e, 0);
        } catch (const tk_final_exception&) {
        }
    } catch (const std::exception& e) {
        wizard_shell::error(e.what());
        err_exit_process();
    }
}
