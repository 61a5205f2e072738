// The table selection page.
#include "GUI2/g_tables.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "GUI2/g_listbox.h"
#include "GUI2/g_report.h"
#include "GUI2/g_wiz_sh.h"
#include "TK/tk_singl.h"
#include "common/tab_conv.h"
#include "common/tab_plan.h"

namespace {
enum : int {
    ctl_intro = 1337,
    ctl_available_label = 1334,
    ctl_available = 1317,
    ctl_add = 1101,
    ctl_add_all = 1102,
    ctl_remove = 1111,
    ctl_remove_all = 1110,
    ctl_selected_label = 1312,
    ctl_selected = 1318,
    ctl_show_plan = 1120,
};
}  // namespace

sel_tables_page::sel_tables_page()
    : wizard_page(122, "Step 4 of 5", "Select tables to convert"), m_plan_box(this)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(number(ctl_intro, new QLabel(this)));
    auto* grid = new QGridLayout;
    auto* from = number(ctl_available, new QListWidget(this));
    auto* to = number(ctl_selected, new QListWidget(this));
    for (QListWidget* list : {from, to}) list->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* from_label = number(ctl_available_label, new QLabel(this));
    from_label->setBuddy(from);
    auto* to_label = number(ctl_selected_label, new QLabel(this));
    to_label->setBuddy(to);
    grid->addWidget(from_label, 0, 0);
    grid->addWidget(to_label, 0, 2);
    grid->addWidget(from, 1, 0);
    grid->addWidget(to, 1, 2);
    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    const std::pair<int, const char*> moves[] = {
        {ctl_add, "A&dd >"},
        {ctl_add_all, "Add a&ll >"},
        {ctl_remove, "< &Remove"},
        {ctl_remove_all, "< Re&move all"},
    };
    for (const auto& [control, text] : moves) {
        auto* button = number(control, new QPushButton(QString::fromUtf8(text), this));
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    grid->addLayout(buttons, 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid, 1);
    auto* plan_row = new QHBoxLayout;
    plan_row->addStretch(1);
    auto* plan = number(ctl_show_plan, new QPushButton("Show &plan...", this));
    plan->setAutoDefault(false);
    plan_row->addWidget(plan);
    layout->addLayout(plan_row);

    on_click(ctl_add, [this] { on_add(); });
    on_click(ctl_add_all, [this] { on_add_all(); });
    on_click(ctl_remove, [this] { on_delete(); });
    on_click(ctl_remove_all, [this] { on_del_all(); });
    on_click(ctl_show_plan, [this] { on_show_plan(); });
    connect(from, &QListWidget::itemDoubleClicked, this,
            [this] { wizard_shell::instance().guard([this] { on_add(); }); });
}

QListWidget* sel_tables_page::available() const { return ctrl_as<QListWidget>(ctl_available); }
QListWidget* sel_tables_page::selected() const { return ctrl_as<QListWidget>(ctl_selected); }

bool sel_tables_page::page_init()
{
    tk_trace(2, "sel_tables_page::page_init");
    set_text(ctl_intro, "Select MS SQL tables to convert into MySQL format.");
    set_text(ctl_available_label, "&Available tables:");
    set_text(ctl_selected_label, "&Selected tables:");
    tabulon_convertor::instance().get_all_tables(m_tables);
    available()->clear();
    selected()->clear();
    for (const std::string& name : m_tables) list_add_sorted(*available(), QString::fromStdString(name));
    if (available()->count() > 0) list_select(*available(), 0);
    return true;
}

void sel_tables_page::move_item(QListWidget& from, int k, QListWidget& to)
{
    QListWidgetItem* item = from.item(k);
    if (!item) return;
    list_add_sorted(to, item->text());
    delete from.takeItem(k);
}

void sel_tables_page::select_after_move(QListWidget& list, int k, QListWidget& other)
{
    const int n = list.count();
    if (n > 0) {
        list_select(list, std::min(k, n - 1));
        return;
    }
    other.setFocus(Qt::OtherFocusReason);
    list_select(other, 0);
}

void sel_tables_page::move_selected(QListWidget& from, QListWidget& to)
{
    const int k = list_selected_row(from);
    if (k < 0) return;
    move_item(from, k, to);
    select_after_move(from, k, to);
}

void sel_tables_page::move_all(QListWidget& from, QListWidget& to)
{
    while (from.count() > 0) move_item(from, 0, to);
    to.setFocus(Qt::OtherFocusReason);
    list_select(to, 0);
}

void sel_tables_page::on_add()
{
    tk_trace(2, "sel_tables_page::on_add");
    move_selected(*available(), *selected());
}

void sel_tables_page::on_add_all()
{
    tk_trace(2, "sel_tables_page::on_add_all");
    move_all(*available(), *selected());
}

void sel_tables_page::on_delete()
{
    tk_trace(2, "sel_tables_page::on_delete");
    move_selected(*selected(), *available());
}

void sel_tables_page::on_del_all()
{
    tk_trace(2, "sel_tables_page::on_del_all");
    move_all(*selected(), *available());
}

int sel_tables_page::on_next()
{
    if (available()->count() > 0 && selected()->count() == 0 &&
        !wizard_shell::question("There are no tables selected. Continue anyway?"))
        return -1;
    m_tables = selection();
    tabulon_convertor::instance().tables = m_tables;
    return 0;
}

sel_tables_page::~sel_tables_page() { m_plan_thread.stop(); }

std::vector<std::string> sel_tables_page::selection() const
{
    std::vector<std::string> tables;
    for (int row = 0; row < selected()->count(); ++row) tables.push_back(selected()->item(row)->text().toStdString());
    return tables;
}

void sel_tables_page::on_show_plan()
{
    tk_trace(2, "sel_tables_page::on_show_plan");
    tabulon_convertor::instance().tables = selection();
    wizard_shell& shell = wizard_shell::instance();
    // The planning run is no conversion: no progress timer, and what it
    // reports is the plan's, not the run's error list.
    shell.set_planning(true);
    const bool made = run_waiting_box(m_plan_box, m_plan_thread);
    if (m_plan_box.cancelled()) {
        // The planning run uses the converter the conversion needs: it is
        // stopped (between tables) and waited for, not left running.
        tabulon_convertor& conv = tabulon_convertor::instance();
        conv.request_stop();
        while (m_plan_thread.is_running()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        m_plan_thread.stop();
        conv.clear_stop();
    }
    shell.set_planning(false);
    shell.clear_errors();
    if (!made) return;
    text_dialog dialog("plan_dialog", "Plan", m_plan_box.text(), window());
    dialog.exec();
    wiz_give_back_keyboard(window(), ctrl(ctl_show_plan));
}

void sel_tables_page::plan_box::work()
{
    tk_trace(2, "sel_tables_page::plan_box::operator()");
    try {
        m_text = tab_plan_text(tab_make_plan(tabulon_convertor::instance()));
        set_success(!abandoned());
    } catch (const tk_exception& e) {
        if (!abandoned()) wizard_shell::error(e.message());
    }
}

void sel_tables_page::on_help() { wizard_shell::display_help(1017); }
