// progress_page (dialog 107): "Step 5 of 5". In this build the page shows
// its texts and leads on to the finish page; the conversion run on a
// worker thread, the progress bar and the shell's timer ticks come with
// the run's page.
#pragma once

#include "GUI2/g_wiz_pg.h"

class progress_page : public wizard_page {
    Q_OBJECT
public:
    progress_page();

    void on_help() override;  // the default topic
};
