// The existing-database dialog.
#include "GUI2/over_dlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "GUI2/g_wiz_sh.h"
#include "TK/tk_singl.h"

namespace {
enum : int {
    ctl_text = 1320,
    ctl_whole = 1329,
    ctl_tables = 1330,
    ctl_skip = 1331,
    ctl_merge = 1332,
    ctl_ok = 1,
    ctl_cancel = 2,
    ctl_help = 9,
};

QString ctl_name(int control) { return QStringLiteral("ctl_%1").arg(control); }
}  // namespace

overwrite_dlg2::overwrite_dlg2(int help_topic, std::string message)
    : m_help_topic(help_topic), m_message(std::move(message))
{
    tk_trace(1, "overwrite_dlg2::overwrite_dlg2");
    setObjectName("overwrite_dlg2");
    setModal(true);

    auto* icon = new QLabel(this);
    const int size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(size, size));
    auto* text = new QLabel(this);
    text->setObjectName(ctl_name(ctl_text));
    text->setTextFormat(Qt::PlainText);

    auto* choices = new QVBoxLayout;
    auto* group = new QButtonGroup(this);
    const std::pair<int, const char*> radios[] = {
        {ctl_whole, "&Overwrite the entire database"},
        {ctl_tables, "Overwrite existing &tables only"},
        {ctl_skip, "&Skip existing tables"},
        {ctl_merge, "&Merge"},
    };
    for (const auto& [control, label] : radios) {
        auto* radio = new QRadioButton(QString::fromUtf8(label), this);
        radio->setObjectName(ctl_name(control));
        group->addButton(radio, control);
        choices->addWidget(radio);
    }

    auto* buttons = new QDialogButtonBox(Qt::Vertical, this);
    auto* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
    auto* cancel = buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    auto* help = buttons->addButton("Help", QDialogButtonBox::HelpRole);
    ok->setObjectName(ctl_name(ctl_ok));
    cancel->setObjectName(ctl_name(ctl_cancel));
    help->setObjectName(ctl_name(ctl_help));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] {
        if (!wizard_shell::instance().guard([this] { on_ok(); })) done(ctl_cancel);
    });
    connect(cancel, &QPushButton::clicked, this, [this] { done(ctl_cancel); });
    connect(help, &QPushButton::clicked, this, [this] {
        wizard_shell::instance().guard([this] { wizard_shell::display_help(m_help_topic); });
    });

    auto* body = new QVBoxLayout;
    body->addWidget(text);
    body->addSpacing(6);
    body->addLayout(choices);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addLayout(body, 1);
    layout->addWidget(buttons);
}

overwrite_dlg2::~overwrite_dlg2() = default;

void overwrite_dlg2::on_init(QWidget* owner)
{
    tk_trace(1, "overwrite_dlg2::on_init");
    setWindowTitle(QString::fromStdString(wizard_shell::instance().title() + " Warning"));
    findChild<QLabel*>(ctl_name(ctl_text))->setText(QString::fromStdString(m_message));
    findChild<QRadioButton*>(ctl_name(ctl_whole))->setChecked(true);
    wiz_center_dialog(*this, owner);
    QApplication::beep();
}

void overwrite_dlg2::on_ok()
{
    const int modes[] = {ctl_whole, ctl_tables, ctl_skip, ctl_merge};
    for (int mode = 0; mode < 4; ++mode) {
        if (findChild<QRadioButton*>(ctl_name(modes[mode]))->isChecked()) {
            m_mode = mode;
            done(ctl_ok);
            return;
        }
    }
    // The first choice is checked when the dialog opens: none checked
    // cannot happen.
    throw tk_mail_assertion(__FILE__, __LINE__);
}

int overwrite_dlg2::show_modal(QWidget* owner)
{
    if (owner && owner != parentWidget()) setParent(owner, windowFlags());
    on_init(owner);
    const int result = exec();
    return result == ctl_ok ? ctl_ok : ctl_cancel;  // Escape, close box: Cancel
}
