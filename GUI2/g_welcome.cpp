// The welcome page.
#include "GUI2/g_welcome.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "GUI2/g_wiz_sh.h"
#include "TK/tk_singl.h"
#include "common/tab_conv.h"

namespace {
enum : int { ctl_title = 1337, ctl_direct = 1329, ctl_dump = 1330 };
}

welcome_page::welcome_page() : wizard_page(103)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(number(ctl_title, new QLabel("Welcome to the Database\nConversion Wizard\n", this)));
    layout->addWidget(new QLabel("This wizard helps you convert MS SQL database into\n"
                                 "MySQL database. Click 'Next' to continue.",
                                 this));
    layout->addSpacing(8);
    layout->addWidget(new QLabel("WARNING: conversion productivity strongly depends\n"
                                 "on amount of available memory. It is recommended that\n"
                                 "you exit all programs before continue with the wizard.",
                                 this));
    layout->addStretch(1);
    layout->addWidget(new QLabel("Select conversion scenario:", this));
    auto* direct = number(ctl_direct, new QRadioButton("&Move to MySQL server directly", this));
    auto* dump = number(ctl_dump, new QRadioButton("&Store into dump file", this));
    layout->addWidget(direct);
    layout->addWidget(dump);
    auto* group = new QButtonGroup(this);
    group->addButton(direct);
    group->addButton(dump);
    tab_to_checked_only(*group);
    layout->addStretch(1);
}

bool welcome_page::page_init()
{
    tk_trace(2, "welcome_page::show");
    set_title_font(ctl_title);
    set_checked(tabulon_convertor::instance().direct ? ctl_direct : ctl_dump, true);
    return true;
}

int welcome_page::on_next()
{
    tk_trace(1, "welcome_page::on_next");
    const bool direct = is_checked(ctl_direct);
    tk_trace(1, "settind direct_mode to %d", direct ? 1 : 0);
    tabulon_convertor::instance().direct = direct;
    return 0;
}

void welcome_page::on_help() { wizard_shell::display_help(1013); }
