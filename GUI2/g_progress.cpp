// The progress page.
#include "GUI2/g_progress.h"

#include <QLabel>
#include <QVBoxLayout>

#include "GUI2/g_wiz_sh.h"

progress_page::progress_page() : wizard_page(107, "Step 5 of 5", "Database conversion is in progress")
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Database converting is in progress. Please wait until the wizard completes\n"
                                 "converting your MS SQL database into MySQL data source.",
                                 this));
    layout->addStretch(1);
}

void progress_page::on_help() { wizard_shell::display_help(); }
