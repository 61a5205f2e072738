// The run's error dialogs.
#include "GUI2/g_err_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "GUI2/g_ctrls.h"
#include "GUI2/g_wiz_sh.h"
#include "TK/tk_singl.h"

namespace {
enum : int { ctl_text = 1320, ctl_quiet = 1222 };

QString ctl_name(int control) { return QStringLiteral("ctl_%1").arg(control); }

QPushButton* add_button(QLayout& column, QWidget* parent, int control, const char* text)
{
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(ctl_name(control));
    b->setAutoDefault(false);
    column.addWidget(b);
    return b;
}
}  // namespace

error_dialog::error_dialog(const char* name, std::string text) : m_text(std::move(text))
{
    setObjectName(QString::fromUtf8(name));
    setModal(true);
    auto* icon = new QLabel(this);
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(size, size));
    m_text_ctl = new QLabel(this);
    m_text_ctl->setObjectName(ctl_name(ctl_text));
    m_text_ctl->setTextFormat(Qt::PlainText);
    m_text_ctl->setWordWrap(true);
    m_text_ctl->setMinimumWidth(320);
    auto* buttons = new QVBoxLayout;
    m_buttons = buttons;
    auto* body = new QVBoxLayout;
    m_below_text = body;
    body->addWidget(m_text_ctl, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
    buttons->addStretch(0);
}

void error_dialog::init_texts()
{
    const bool initialized = wizard_shell::is_initialized();
    setWindowTitle(QString::fromStdString(initialized ? wizard_shell::instance().title() + " Error"
                                                      : std::string("Error")));
    m_text_ctl->setText(QString::fromStdString(m_text));
}

int error_dialog::show_modal(QWidget* owner)
{
    if (owner && owner != parentWidget()) setParent(owner, windowFlags());
    on_init();
    wiz_center_dialog(*this, owner);
    return exec();
}

// ---- dlg_error_continue ------------------------------------------------------

dlg_error_continue::dlg_error_continue(std::string text)
    : error_dialog("dlg_error_continue", std::move(text))
{
    tk_trace(1, "dlg_error_continue::ctor");
    QLayout& column = *button_column();
    QPushButton* go_on = add_button(column, this, err_dlg_continue, "Continue");
    QPushButton* abort = add_button(column, this, err_dlg_abort, "Abort");
    go_on->setDefault(true);
    connect(go_on, &QPushButton::clicked, this, [this] { done(err_dlg_continue); });
    connect(abort, &QPushButton::clicked, this, [this] { done(err_dlg_abort); });
    auto* quiet = new plain_check_box("&Do not show this dialog box again", this);
    quiet->setObjectName(ctl_name(ctl_quiet));
    connect(quiet, &QCheckBox::clicked, this, [this, quiet] {
        quiet->setChecked(!quiet->isChecked());
        m_quiet = quiet->isChecked();
    });
    below_text()->addWidget(quiet);
}

void dlg_error_continue::on_init()
{
    tk_trace(1, "dlg_error_continue::on_init");
    init_texts();
}

void dlg_error_continue::reject() { done(err_dlg_continue); }

// ---- dlg_error_ex ----------------------------------------------------------------

dlg_error_ex::dlg_error_ex(std::string text) : error_dialog("dlg_error_ex", std::move(text))
{
    tk_trace(1, "dlg_error_ex::ctor");
    QLayout& column = *button_column();
    QPushButton* send = add_button(column, this, err_dlg_sent, "Send bug");
    QPushButton* ok = add_button(column, this, err_dlg_ok, "OK");
    QPushButton* copy = add_button(column, this, err_dlg_copied, "Copy to clipboard");
    send->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { done(err_dlg_ok); });
    connect(copy, &QPushButton::clicked, this, [this] {
        tk_copy_to_clipboard(error_text());
        done(err_dlg_copied);
    });
    connect(send, &QPushButton::clicked, this, [this] {
        const std::string suffix = wizard_shell::is_initialized() ? wizard_shell::instance().title() : "";
        tk_send_bug_report(suffix, error_text());
        done(err_dlg_sent);
    });
    setWindowFlag(Qt::WindowCloseButtonHint, false);
}

void dlg_error_ex::on_init()
{
    tk_trace(1, "dlg_error_ex::on_init");
    init_texts();
    // The user reads where it happened; the copy and the report keep the code.
    text_control()->setText(QString::fromStdString(wiz_readable_internal_error(error_text())));
}

std::string wiz_readable_internal_error(const std::string& text)
{
    static const std::string mark = "\ncode=";
    const std::size_t at = text.rfind(mark);
    if (at == std::string::npos) return text;
    const std::string hex = text.substr(at + mark.size());
    // Each byte of "<source file>\\<line>" in radix 16: two digits for a
    // plain character, eight ("ffffff..") for a byte above 127.
    std::string plain;
    for (std::size_t i = 0; i < hex.size();) {
        const std::size_t width = hex[i] == 'f' ? 8 : 2;
        if (i + width > hex.size()) return text;
        const std::string piece = hex.substr(i + width - 2, 2);
        if (piece.find_first_not_of("0123456789abcdef") != std::string::npos) return text;
        plain += static_cast<char>(std::stoi(piece, nullptr, 16));
        i += width;
    }
    const std::size_t slash = plain.rfind('\\');
    if (slash == std::string::npos) return text;
    std::string file = plain.substr(0, slash);
    // The folder of the module and the file name are enough to find it.
    const std::size_t last = file.rfind('/');
    if (last != std::string::npos && last > 0) {
        const std::size_t before = file.rfind('/', last - 1);
        if (before != std::string::npos) file = file.substr(before + 1);
    }
    return text.substr(0, at) + "\nWhere: " + file + ", line " + plain.substr(slash + 1);
}
