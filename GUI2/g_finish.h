// gui_finish_page (dialog 116): the exterior last page. It tells how the
// run went: the success text when the shell's error list is empty,
// otherwise the error summary and every loss of the run, one per
// paragraph, in a read-only box (1016), then the run's time, a line a
// table and the report's buttons. Cancel and Help are disabled; Finish,
// the default button, holds the initial focus and ends the wizard.
#pragma once

#include <optional>
#include <string>

#include "GUI2/g_wait.h"
#include "GUI2/g_wiz_pg.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

inline constexpr const char* finish_success_text =
    "Wizard has converted your MS SQL database into\nMySQL data source successfully.\n\n"
    "Click 'Finish' to exit the wizard.";
inline constexpr const char* finish_error_summary =
    "There were some errors while converting the database.\nClick 'Finish' to exit the wizard.";

class gui_finish_page : public wizard_page {
    Q_OBJECT
public:
    gui_finish_page(std::string success_text = finish_success_text,
                    std::string error_summary = finish_error_summary);
    ~gui_finish_page() override;

    bool page_init() override;  // title font; Cancel and Help disabled; the texts

    // The report's buttons: the report into a text file, the equivalent
    // command line onto the clipboard, the verification of a direct run.
    void on_save_report();
    void on_copy_command();
    void on_verify();

    // The verification's body: the engine's verification on the worker
    // thread, its lines and summary kept for the dialog.
    class verify_box : public ::animation {
    public:
        explicit verify_box(QWidget* parent) : ::animation(parent, "Verifying the conversion. Please wait...") {}
        const std::string& text() const noexcept { return m_text; }

    protected:
        void work() override;

    private:
        std::string m_text;
    };

private:
    // The time, the rows copied and a line a table; Verify after a direct
    // run that reached its end.
    void show_report();
    // Finish, the default button, gets the page's initial focus.
    void focus_finish();

    std::string m_success;
    std::string m_summary;
    QPlainTextEdit* m_errors;
    QLabel* m_time;
    QPlainTextEdit* m_tables;
    QPushButton* m_verify;
    verify_box m_verify_box;
    animation_thread m_verify_thread{m_verify_box};
};

// The folder and name the report is offered under; the file chosen, or
// nothing when the dialog was cancelled.
std::optional<std::string> select_report_file(QWidget* owner, const std::string& path);
