// gui_finish_page (dialog 116): the exterior last page; Finish ends the
// wizard. In this build it shows its title only: the success text and the
// list of the run's errors come with the run's page.
#pragma once

#include "GUI2/g_wiz_pg.h"

class gui_finish_page : public wizard_page {
    Q_OBJECT
public:
    gui_finish_page();

    bool page_init() override;  // title font; Cancel and Help disabled
};
