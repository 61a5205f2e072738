// sel_file_page (dialog 106): the SQL Server database to convert (listed on
// a worker thread behind the waiting box on every activation), the
// destination (a MySQL database name, or a dump-file path with Browse) and
// the definitions-only and skip-indexes switches. Next checks the names and
// settles an existing destination: dialog 121 for an existing MySQL
// database (locked against other runs first, dropped at once when it is to
// be overwritten entirely), the question before an existing dump file is
// replaced (the run replaces it once the new dump is complete).
#pragma once

#include <string>
#include <vector>

#include "GUI2/g_wait.h"
#include "GUI2/g_wiz_pg.h"

class sel_file_page : public wizard_page {
    Q_OBJECT
public:
    sel_file_page();
    ~sel_file_page() override;

    bool page_init() override;  // lists the databases, selects the saved source
    int on_next() override;     // store, checks, destination: 0 or -1
    int on_back() override;     // store; 123 (direct) or 102 (dump)
    void on_help() override;    // topic 1016

    // The listing body: the server's database names.
    class animation : public ::animation {
    public:
        using ::animation::animation;
        const std::vector<std::string>& names() const noexcept { return m_names; }

    protected:
        void work() override;

    private:
        std::vector<std::string> m_names;
    };

    animation& waiting_box() noexcept { return m_box; }

private:
    void store();
    void on_selection_changed();
    void on_browse();
    // The destination checks of Next; a failure raises tk_exception.
    int prepare_mysql_dest(const std::string& name);
    int prepare_dump_dest(const std::string& path);

    animation m_box;
    animation_thread m_thread{m_box};
    bool m_filling = false;  // the page itself changes the list's selection
};
