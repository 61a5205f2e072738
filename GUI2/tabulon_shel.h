// The wizard program: its objects in the order the program creates them
// (converter, shell, the eight pages) and takes them down (the pages from
// the last to the first, the shell, the converter, which stores the
// settings), and the entry point tabwiz_main.
#pragma once

#include <memory>

class tabulon_convertor;
class wizard_shell;
class welcome_page;
class mssql_settings_page;
class sql_dump_page;
class sql_settings_page2;
class sel_file_page;
class sel_tables_page;
class progress_page;
class gui_finish_page;

// Major and minor version of the program: the title reads "Tabulon 3.3".
inline constexpr int tabwiz_version_major = 3;
inline constexpr int tabwiz_version_minor = 3;

class wizard_program {
public:
    // Creates the converter (which loads the settings), the shell titled
    // "Tabulon 3.3" and the pages in the sheet's order. The process's error
    // handler must exist.
    wizard_program();
    // Takes the pages down from the last to the first (a run still going is
    // stopped after the finish page, before the progress page), then the
    // shell, then the converter.
    ~wizard_program();
    wizard_program(const wizard_program&) = delete;
    wizard_program& operator=(const wizard_program&) = delete;

    // Runs the wizard modally; its result (1 Finish, 0 Cancel). An exception
    // that left a page's handler (and closed the wizard) is raised here.
    int run();

    wizard_shell& shell() const noexcept { return *m_shell; }
    tabulon_convertor& converter() const noexcept { return *m_converter; }

private:
    std::unique_ptr<tabulon_convertor> m_converter;
    std::unique_ptr<wizard_shell> m_shell;
    std::unique_ptr<welcome_page> m_welcome;
    std::unique_ptr<mssql_settings_page> m_mssql;
    std::unique_ptr<sql_dump_page> m_dump;
    std::unique_ptr<sql_settings_page2> m_mysql;
    std::unique_ptr<sel_file_page> m_files;
    std::unique_ptr<sel_tables_page> m_tables;
    std::unique_ptr<progress_page> m_progress;
    std::unique_ptr<gui_finish_page> m_finish;
};

// The whole wizard; returns the process exit status. A Qt runtime older than
// the one the program was built for: error box, status 255.
int tabwiz_main(int argc, char** argv);
