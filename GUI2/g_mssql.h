// mssql_settings_page (dialog 104): the SQL Server host and the way of
// logging on. Next logs in on a worker thread behind the waiting box and
// stays on the page until the login succeeds.
#pragma once

#include "GUI2/g_wait.h"
#include "GUI2/g_wiz_pg.h"

class mssql_settings_page : public wizard_page {
    Q_OBJECT
public:
    mssql_settings_page();
    ~mssql_settings_page() override;

    bool page_init() override;  // host, authentication, user, password
    int on_next() override;     // store, log in: -1, or 123 (direct) / 102 (dump)
    int on_back() override;     // store; 0
    void on_help() override;    // topic 1010

    // The login body: logs the MS SQL engine in with the converter's values
    // and shows the failure's message.
    class animation : public ::animation {
    public:
        using ::animation::animation;

    protected:
        void work() override;

    private:
        void show_failure();  // the failure being handled, as a message
    };

    animation& waiting_box() noexcept { return m_box; }

private:
    void store();
    void set_sql_login(bool sql_login);

    animation m_box;
    animation_thread m_thread{m_box};
};
