// sql_dump_page (dialog 102): how the dump file is written: the syntax
// (modern: today's servers; new: 3.23.6 or higher; old: before 3.23.6), the
// line-break style and which statements to write. Its radio buttons and
// check boxes are plain: the page sets their states.
#pragma once

#include "GUI2/g_wiz_pg.h"

class sql_dump_page : public wizard_page {
    Q_OBJECT
public:
    sql_dump_page();

    bool page_init() override;  // the dump options of the converter
    int on_next() override;     // store; 106 (the databases page)
    int on_back() override;     // store; 0
    void on_help() override;    // topic 1021

private:
    // Stores the page into the dump options and sets the MySQL engine's
    // version word to the syntax the dump is written for.
    void store();
    void check_one_of(std::initializer_list<int> group, int control);
};
