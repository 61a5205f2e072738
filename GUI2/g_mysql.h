// sql_settings_page2 (dialog 123): the MySQL server's address and account.
// Next connects (on the user-interface thread) and stays on the page until
// the connection is made; the connection stays open for the databases page
// and the run.
#pragma once

#include "GUI2/g_wait.h"
#include "GUI2/g_wiz_pg.h"

#include <optional>
#include <string>

class sql_settings_page2 : public wizard_page {
    Q_OBJECT
public:
    sql_settings_page2();
    ~sql_settings_page2() override;

    bool page_init() override;  // local or remote, host, port, user, password
    int on_next() override;     // store, connect behind the waiting box: 0 or -1
    int on_back() override;     // store; 104 (the MS SQL page)
    void on_help() override;    // topic 1011

    // The connection body: connects the MySQL engine with the converter's
    // values on the worker thread and keeps the failure for the page; an
    // attempt abandoned by Cancel leaves no connection behind.
    class animation : public ::animation {
    public:
        explicit animation(QWidget* parent) : ::animation(parent, wait_text_mysql) {}

        struct failure {
            std::string text;
            bool auth_help = false;  // the authentication-protocol help follows
        };
        const std::optional<failure>& failed() const noexcept { return m_failure; }

    protected:
        void work() override;

    private:
        std::optional<failure> m_failure;
    };

    animation& waiting_box() noexcept { return m_box; }

private:
    // Local: host "" and port "3306"; Remote: the host and port boxes. An
    // empty port keeps the converter's previous one.
    void store();
    void set_remote(bool remote);

    animation m_box;
    animation_thread m_thread{m_box};
};
