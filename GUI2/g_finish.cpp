// The finish page.
#include "GUI2/g_finish.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "GUI2/g_wiz_sh.h"
#include "TK/tk_singl.h"

namespace {
enum : int { ctl_title = 1313, ctl_text = 1314, ctl_errors = 1016 };
}

gui_finish_page::gui_finish_page(std::string success_text, std::string error_summary)
    : wizard_page(116), m_success(std::move(success_text)), m_summary(std::move(error_summary))
{
    tk_trace(2, "gui_finish_page::ctor");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(number(ctl_title, new QLabel("Conversion is Completed", this)));
    layout->addSpacing(12);
    auto* text = number(ctl_text, new QLabel(this));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    m_errors = number(ctl_errors, new QPlainTextEdit(this));
    m_errors->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_errors->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_errors->hide();
    m_errors->installEventFilter(this);
    layout->addWidget(m_errors, 1);
    layout->addStretch(0);
}

bool gui_finish_page::page_init()
{
    tk_trace(2, "gui_finish_page::page_init");
    set_title_font(ctl_title);
    wizard_shell& shell = wizard_shell::instance();
    shell.enable_button(wiz_ctl_cancel, false);
    shell.enable_button(wiz_ctl_help, false);
    const std::vector<std::string>& errors = shell.errors();
    if (errors.empty()) {
        tk_trace(2, "Display success-message");
        set_text(ctl_text, m_success);
        return true;
    }
    tk_trace(2, "Display errors");
    set_text(ctl_text, m_summary);
    m_errors->setReadOnly(false);
    m_errors->clear();
    m_errors->show();
    for (const std::string& error : errors) {
        std::string line = error;
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        m_errors->moveCursor(QTextCursor::End);
        m_errors->insertPlainText(QString::fromStdString(line));
        m_errors->moveCursor(QTextCursor::End);
        m_errors->insertPlainText("\n\n");
    }
    m_errors->setReadOnly(true);
    return true;
}

bool gui_finish_page::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_errors && event->type() == QEvent::FocusIn) on_eb_focus();
    return wizard_page::eventFilter(watched, event);
}

void gui_finish_page::on_eb_focus()
{
    tk_trace(1, "gui_finish_page::on_eb_focus");
    if (!m_first_focus) return;
    QTextCursor cursor = m_errors->textCursor();
    cursor.clearSelection();
    m_errors->setTextCursor(cursor);
    m_errors->ensureCursorVisible();
    m_first_focus = false;
    // After the focus change under way has ended.
    QMetaObject::invokeMethod(
        this, [] { wizard_shell::instance().button(QWizard::FinishButton)->setFocus(); },
        Qt::QueuedConnection);
}
