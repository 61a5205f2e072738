// gui_finish_page (dialog 116): the exterior last page. It tells how the
// run went: the success text when the shell's error list is empty,
// otherwise the error summary and the list's texts (at most 20), one per
// paragraph, in a read-only box (1016). Cancel and Help are disabled;
// Finish ends the wizard.
#pragma once

#include <string>

#include "GUI2/g_wiz_pg.h"

class QPlainTextEdit;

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

    bool page_init() override;  // title font; Cancel and Help disabled; the texts

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The focus arriving in the error box: the first time it moves on to
    // Finish with nothing selected; later the user may click into the box.
    void on_eb_focus();

    std::string m_success;
    std::string m_summary;
    bool m_first_focus = true;
    QPlainTextEdit* m_errors;
};
