// The finish page.
#include "GUI2/g_finish.h"

#include <QLabel>
#include <QVBoxLayout>

#include "GUI2/g_wiz_sh.h"
#include "TK/tk_singl.h"

namespace {
enum : int { ctl_title = 1313 };
}

gui_finish_page::gui_finish_page() : wizard_page(116)
{
    tk_trace(2, "gui_finish_page::ctor");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(number(ctl_title, new QLabel("Conversion is Completed", this)));
    layout->addStretch(1);
}

bool gui_finish_page::page_init()
{
    tk_trace(2, "gui_finish_page::page_init");
    set_title_font(ctl_title);
    wizard_shell& shell = wizard_shell::instance();
    shell.enable_button(wiz_ctl_cancel, false);
    shell.enable_button(wiz_ctl_help, false);
    return true;
}
