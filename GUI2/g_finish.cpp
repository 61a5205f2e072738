// The finish page.
#include "GUI2/g_finish.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "GUI2/g_report.h"
#include "GUI2/g_wiz_sh.h"
#include "TK/tk_fname.h"
#include "TK/tk_singl.h"
#include "common/tab_conv.h"
#include "common/tab_verify.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {
enum : int { ctl_title = 1313, ctl_text = 1314, ctl_errors = 1016 };
}

gui_finish_page::gui_finish_page(std::string success_text, std::string error_summary)
    : wizard_page(116), m_success(std::move(success_text)), m_summary(std::move(error_summary)),
      m_verify_box(this)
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
    layout->addWidget(m_errors, 1);
    m_time = new QLabel(this);
    m_time->setObjectName("finish_time");
    m_time->setTextFormat(Qt::PlainText);
    layout->addWidget(m_time);
    m_tables = new QPlainTextEdit(this);
    m_tables->setObjectName("finish_tables");
    m_tables->setReadOnly(true);
    m_tables->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_tables->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(m_tables, 1);
    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton("&Save report...", this);
    save->setObjectName("finish_save");
    auto* copy = new QPushButton("C&opy command line", this);
    copy->setObjectName("finish_copy");
    m_verify = new QPushButton("&Verify", this);
    m_verify->setObjectName("finish_verify");
    for (QPushButton* b : {save, copy, m_verify}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(0);
    connect(save, &QPushButton::clicked, this, [this] { wizard_shell::instance().guard([this] { on_save_report(); }); });
    connect(copy, &QPushButton::clicked, this, [this] { wizard_shell::instance().guard([this] { on_copy_command(); }); });
    connect(m_verify, &QPushButton::clicked, this, [this] { wizard_shell::instance().guard([this] { on_verify(); }); });
}

gui_finish_page::~gui_finish_page() { m_verify_thread.stop(); }

bool gui_finish_page::page_init()
{
    tk_trace(2, "gui_finish_page::page_init");
    set_title_font(ctl_title);
    wizard_shell& shell = wizard_shell::instance();
    shell.enable_button(wiz_ctl_cancel, false);
    shell.enable_button(wiz_ctl_help, false);
    show_report();
    // Every loss of the run (the error list keeps only the first ones).
    const std::vector<std::string> errors = shell.record().losses();
    if (errors.empty()) {
        tk_trace(2, "Display success-message");
        set_text(ctl_text, m_success);
        focus_finish();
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
    focus_finish();
    return true;
}

void gui_finish_page::focus_finish()
{
    // The wizard has given the page's first control (Save report...) the
    // focus by now; Finish, the default button, takes it, so that Return
    // ends the wizard; the error list shows its start, nothing selected.
    QTextCursor cursor = m_errors->textCursor();
    cursor.clearSelection();
    m_errors->setTextCursor(cursor);
    m_errors->moveCursor(QTextCursor::Start);
    QAbstractButton* finish = wizard_shell::instance().button(QWizard::FinishButton);
    if (auto* push = qobject_cast<QPushButton*>(finish)) push->setDefault(true);
    finish->setFocus(Qt::OtherFocusReason);
}

void gui_finish_page::show_report()
{
    const tabulon_convertor& conv = tabulon_convertor::instance();
    const run_record& record = wizard_shell::instance().record();
    const std::vector<run_record::table> tables = record.tables();
    std::int64_t rows = 0;
    QString lines;
    for (const run_record::table& t : tables) {
        rows += std::max<std::int64_t>(t.rows, 0);
        lines += QString::fromStdString(wiz_table_line(t, conv.tab_def)) + "\n";
    }
    m_time->setText(QString::fromStdString("Time: " + wiz_duration_text(record.seconds()) + ". Tables: " +
                                           std::to_string(tables.size()) + ", rows copied: " +
                                           std::to_string(rows) + "."));
    m_tables->setPlainText(lines);
    // A direct run that reached its end can be compared with its source.
    const tab_outcome outcome = conv.last_outcome();
    m_verify->setVisible(conv.direct && (outcome == tab_outcome::completed_clean ||
                                         outcome == tab_outcome::completed_with_losses));
}

std::optional<std::string> select_report_file(QWidget* owner, const std::string& path)
{
    tk_trace(1, "select_report_file(%s)", path.c_str());
    QFileDialog dialog(owner, "Save Report", QString::fromStdString(path));
    dialog.setObjectName("select_report_file");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOptions(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters({"Text Files (*.txt)", "All Files (*)"});
    dialog.setDefaultSuffix("txt");
    dialog.resize(760, 460);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first().toStdString();
}

void gui_finish_page::on_save_report()
{
    tk_trace(2, "gui_finish_page::on_save_report");
    const tabulon_convertor& conv = tabulon_convertor::instance();
    // Offered beside the dump, else in the current folder.
    std::string folder = conv.direct ? std::string() : tk_file_name(conv.dest).folder_path();
    if (folder.empty()) folder = std::filesystem::current_path().string() + "/";
    const std::optional<std::string> path = select_report_file(window(), folder + conv.src + "_report.txt");
    if (path) {
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        out << wiz_report_text(wizard_shell::instance().record(), conv);
        out.close();
        if (!out) wizard_shell::error("The report could not be written to '" + *path + "'.");
    }
    wiz_give_back_keyboard(window(), wizard_shell::instance().button(QWizard::FinishButton));
}

void gui_finish_page::on_copy_command()
{
    tk_trace(2, "gui_finish_page::on_copy_command");
    tabulon_convertor& conv = tabulon_convertor::instance();
    std::vector<std::string> every;
    conv.get_all_tables(every);
    QGuiApplication::clipboard()->setText(QString::fromStdString(wiz_command_line(conv, every)));
}

void gui_finish_page::on_verify()
{
    tk_trace(2, "gui_finish_page::on_verify");
    wizard_shell& shell = wizard_shell::instance();
    shell.set_planning(true);  // no conversion: no progress timer, no error list
    const bool done = run_waiting_box(m_verify_box, m_verify_thread);
    if (m_verify_box.cancelled()) {
        tabulon_convertor& conv = tabulon_convertor::instance();
        conv.request_stop();
        while (m_verify_thread.is_running()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        m_verify_thread.stop();
        conv.clear_stop();
    }
    shell.set_planning(false);
    if (!done) return;
    text_dialog dialog("verify_dialog", "Verification", m_verify_box.text(), window());
    dialog.exec();
    wiz_give_back_keyboard(window(), m_verify);
}

void gui_finish_page::verify_box::work()
{
    tk_trace(2, "gui_finish_page::verify_box::operator()");
    m_text.clear();
    try {
        const verify_result result = tab_verify(tabulon_convertor::instance(), false, {});
        for (const verify_table& t : result.tables) m_text += t.line() + "\n";
        m_text += result.summary() + "\n";
        set_success(!abandoned());
    } catch (const tk_final_exception&) {
    } catch (const tk_exception& e) {
        if (!abandoned()) wizard_shell::error(e.message());
    }
}
