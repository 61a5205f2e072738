// wizard_page: activation, navigation results and the control helpers.
#include "GUI2/g_wiz_pg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

#include "GUI2/g_wiz_sh.h"
#include "TK/tk_singl.h"

wizard_page::wizard_page(int dialog, const char* step, const char* subtitle)
    : m_dialog(dialog), m_exterior(step == nullptr)
{
    setObjectName(QStringLiteral("page_%1").arg(dialog));
    if (!m_exterior) {
        setTitle(QString::fromUtf8(step));
        setSubTitle(QString::fromUtf8(subtitle ? subtitle : ""));
    }
}

wizard_page::~wizard_page() { tk_trace(2, "wizard_page::dtor"); }

bool wizard_page::on_cancel()
{
    tk_trace(2, "wizard_page::on_cancel");
    return wizard_shell::question("Are you sure you want to exit the wizard?");
}

bool wizard_page::set_active()
{
    tk_trace(1, "wizard_page::OnSetActive");
    wizard_shell& shell = wizard_shell::instance();
    shell.set_wizard_buttons(wizard_buttons());
    // Cancel and Help serve every page; a page that goes without them (the
    // finish page) disables them in its page_init.
    shell.enable_button(wiz_ctl_cancel, true);
    shell.enable_button(wiz_ctl_help, true);
    shell.init_window();
    return page_init();
}

unsigned wizard_page::wizard_buttons() const
{
    const std::vector<int>& order = wizard_shell::instance().page_order();
    if (!order.empty() && order.front() == m_dialog) return wiz_btn_next;
    if (!order.empty() && order.back() == m_dialog) return wiz_btn_finish;
    return wiz_btn_back | wiz_btn_next;
}

int wizard_page::neighbour() const
{
    const std::vector<int>& order = wizard_shell::instance().page_order();
    auto pos = std::find(order.begin(), order.end(), m_dialog);
    if (pos == order.end() || pos + 1 == order.end()) return -1;
    return *(pos + 1);
}

bool wizard_page::validatePage()
{
    if (m_skip) {
        m_skip = false;
        m_next_target = neighbour();
        return true;
    }
    bool pass = false;
    wizard_shell::instance().guard([&] {
        const int result = on_next();
        if (result == -1 || !on_kill_active()) return;
        m_next_target = result == 0 ? neighbour() : result;
        pass = true;
    });
    return pass;
}

int wizard_page::nextId() const
{
    if (m_next_target > 0) return m_next_target;
    // Only decides which buttons QWizard offers (Next, or Finish at the end).
    return neighbour();
}

QWidget* wizard_page::ctrl(int control) const
{
    QWidget* w = findChild<QWidget*>(QStringLiteral("ctl_%1").arg(control));
    TK_ASSERT(w != nullptr);
    return w;
}

void wizard_page::enable_ctrl(int control, bool enable)
{
    tk_trace(1, "wizard_page::enable_ctrl(%d=%d)", control, enable ? 1 : 0);
    QWidget* w = ctrl(control);
    w->setEnabled(enable);
    if (enable) w->setFocus(Qt::OtherFocusReason);
}

void wizard_page::show_ctrl(int control, bool show)
{
    tk_trace(1, "wizard_page::show_ctrl(%d=%d)", control, show ? 1 : 0);
    ctrl(control)->setVisible(show);
}

bool wizard_page::invert_chbox(int control)
{
    tk_trace(1, "wizard_page::invert_chbox(%d)", control);
    auto* box = qobject_cast<QAbstractButton*>(ctrl(control));
    TK_ASSERT(box != nullptr && box->isCheckable());
    box->setChecked(!box->isChecked());
    return box->isChecked();
}

void wizard_page::set_title_font(int control)
{
    if (!m_title_font) {
        // The toolkit's own UI font, bold and a quarter larger (the dialogs'
        // 8 points against the title's 10).
        m_title_font = std::make_unique<QFont>(QApplication::font());
        const qreal size = m_title_font->pointSizeF() > 0 ? m_title_font->pointSizeF() : 9.0;
        m_title_font->setPointSizeF(size * 1.25);
        m_title_font->setWeight(QFont::Bold);
    }
    ctrl(control)->setFont(*m_title_font);
}

std::string wizard_page::text_of(int control) const
{
    QWidget* w = ctrl(control);
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        text = edit->text();
    else if (auto* label = qobject_cast<QLabel*>(w))
        text = label->text();
    else
        throw tk_mail_assertion(__FILE__, __LINE__);
    return text.left(259).toStdString();
}

void wizard_page::set_text(int control, const std::string& text)
{
    QWidget* w = ctrl(control);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(QString::fromStdString(text));
    else if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(QString::fromStdString(text));
    else
        throw tk_mail_assertion(__FILE__, __LINE__);
}

bool wizard_page::is_checked(int control) const
{
    return ctrl_as<QAbstractButton>(control)->isChecked();
}

void wizard_page::set_checked(int control, bool checked)
{
    ctrl_as<QAbstractButton>(control)->setChecked(checked);
}

void wizard_page::on_click(int control, std::function<void()> fn)
{
    connect(ctrl_as<QAbstractButton>(control), &QAbstractButton::clicked, this,
            [fn = std::move(fn)] { wizard_shell::instance().guard(fn); });
}

QLineEdit* wizard_page::add_edit(QGridLayout& grid, int row, const char* label, int control,
                                 bool password)
{
    QWidget* parent = grid.parentWidget() ? grid.parentWidget() : this;
    auto* edit = number(control, new QLineEdit(parent));
    if (password) edit->setEchoMode(QLineEdit::Password);
    auto* caption = new QLabel(QString::fromUtf8(label), parent);
    caption->setBuddy(edit);
    grid.addWidget(caption, row, 0);
    grid.addWidget(edit, row, 1);
    return edit;
}

void wizard_page::focus_first_empty(std::initializer_list<int> controls)
{
    QWidget* first = nullptr;
    for (const int control : controls) {
        QWidget* w = ctrl(control);
        if (!w->isEnabled()) continue;
        if (!first) first = w;
        const auto* edit = qobject_cast<QLineEdit*>(w);
        if (edit && edit->text().isEmpty()) {
            first = w;
            break;
        }
    }
    if (first) first->setFocus(Qt::OtherFocusReason);
}

void wizard_page::tab_to_checked_only(QButtonGroup& group)
{
    const auto apply = [&group] {
        for (QAbstractButton* b : group.buttons())
            b->setFocusPolicy(b->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    QObject::connect(&group, &QButtonGroup::buttonToggled, &group, apply);
    apply();
}
