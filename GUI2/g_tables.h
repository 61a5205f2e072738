// sel_tables_page (dialog 122): two sorted lists, the source database's
// tables available and selected, and four buttons that move names between
// them. Every activation starts again with every table available; Next makes
// the selected names, in the list's order, the converter's table list.
#pragma once

#include <string>
#include <vector>

#include "GUI2/g_wait.h"
#include "GUI2/g_wiz_pg.h"

class QListWidget;

class sel_tables_page : public wizard_page {
    Q_OBJECT
public:
    sel_tables_page();
    ~sel_tables_page() override;

    bool page_init() override;  // every table of the source available
    int on_next() override;     // the selection becomes the table list: 0 or -1
    void on_help() override;    // topic 1017

    void on_add();
    void on_add_all();
    void on_delete();
    void on_del_all();
    // "Show plan...": the engine's plan for the tables selected now (what
    // will be created, renamed, narrowed or left out), made behind the
    // waiting box and shown in a dialog; nothing is written.
    void on_show_plan();

    // The plan's body: the planning run on the worker thread.
    class plan_box : public ::animation {
    public:
        explicit plan_box(QWidget* parent) : ::animation(parent, "Preparing the plan. Please wait...") {}
        const std::string& text() const noexcept { return m_text; }

    protected:
        void work() override;

    private:
        std::string m_text;
    };

private:
    // Moves item k of one list into the other (in its sorted place).
    static void move_item(QListWidget& from, int k, QListWidget& to);
    // Moves the selected item of `from` (none: nothing happens).
    static void move_selected(QListWidget& from, QListWidget& to);
    // Moves every item; `to` gets the focus and its item 0 is selected.
    static void move_all(QListWidget& from, QListWidget& to);
    // Selects min(k, n - 1) in `list`; an emptied list hands the focus and
    // the selection of item 0 to `other`.
    static void select_after_move(QListWidget& list, int k, QListWidget& other);

    QListWidget* available() const;
    QListWidget* selected() const;

    // The selection as the run's table list.
    std::vector<std::string> selection() const;

    std::vector<std::string> m_tables;  // the page's working copy
    plan_box m_plan_box;
    animation_thread m_plan_thread{m_plan_box};
};
