// welcome_page (dialog 103): the exterior first page; chooses the scenario,
// straight into a MySQL server or into a dump file (the converter's direct
// flag), which decides the pages that follow.
#pragma once

#include "GUI2/g_wiz_pg.h"

class welcome_page : public wizard_page {
    Q_OBJECT
public:
    welcome_page();

    bool page_init() override;  // checks the scenario the converter holds
    int on_next() override;     // stores the scenario; 0
    void on_help() override;    // topic 1013
};
