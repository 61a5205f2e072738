// sql_settings_page2 (dialog 123): the MySQL server's address and account.
// Next connects (on the user-interface thread) and stays on the page until
// the connection is made; the connection stays open for the databases page
// and the run.
#pragma once

#include "GUI2/g_wiz_pg.h"

class sql_settings_page2 : public wizard_page {
    Q_OBJECT
public:
    sql_settings_page2();

    bool page_init() override;  // local or remote, host, port, user, password
    int on_next() override;     // store, connect: 0 or -1
    int on_back() override;     // store; 104 (the MS SQL page)
    void on_help() override;    // topic 1011

private:
    // Local: host "" and port "3306"; Remote: the host and port boxes. An
    // empty port keeps the converter's previous one.
    void store();
    void set_remote(bool remote);
};
