// wizard_shell: the window, its navigation rules, message boxes, help and
// the progress timer.
#include "GUI2/g_wiz_sh.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include "GUI2/g_help.h"
#include "GUI2/g_res.h"
#include "GUI2/g_wiz_pg.h"
#include "TK/tk_utils.h"

namespace {
constexpr const char* msg_no_help = "Help file does not exist. Reinstall the program.";

enum box_kind { box_error, box_message, box_question };

// The help pages' folder beside the program.
std::string default_help_folder()
{
    std::string path = tk_module_path();
    const std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/help";
}

// Whether every line of a text is short enough to stand unwrapped.
bool lines_fit(const std::string& text)
{
    constexpr std::size_t longest = 90;
    std::size_t from = 0;
    for (;;) {
        const std::size_t end = text.find('\n', from);
        const std::size_t length = (end == std::string::npos ? text.size() : end) - from;
        if (length > longest) return false;
        if (end == std::string::npos) return true;
        from = end + 1;
    }
}

// Writes the wizard window's activation changes into the journal: whether
// the keyboard reaches the wizard, for a look at a session afterwards.
class activation_tracer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ActivationChange)
            if (auto* w = qobject_cast<QWidget*>(watched))
                tk_trace(1, w->isActiveWindow() ? "wizard_shell: window activated"
                                                : "wizard_shell: window deactivated");
        return false;
    }
};

}  // namespace

void wiz_on_ui_thread(const std::function<void()>& fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

void wiz_center_dialog(QWidget& dialog, QWidget* owner)
{
    dialog.adjustSize();
    QRect area;
    if (owner && owner->isVisible() && !owner->isMinimized())
        area = owner->window()->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid()) dialog.move(area.center() - dialog.rect().center());
    dialog.raise();
}

wizard_shell::wizard_shell(std::string title, int icon, int watermark, int header)
    : m_title(std::move(title)),
      m_icon(icon),
      m_watermark(res_pixmap(watermark)),
      m_header(res_pixmap(header)),
      m_help_folder(default_help_folder())
{
    tk_trace(1, "wizard_shell::ctor");
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::HaveHelpButton, true);
    setOption(QWizard::NoDefaultButton, false);
    installEventFilter(new activation_tracer(this));
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_teardown) return;
        if (wizard_page* p = current_wizard_page()) guard([p] { p->on_timer(); });
    });
    connect(this, &QWizard::currentIdChanged, this, &wizard_shell::on_page_changed);
    connect(this, &QWizard::helpRequested, this, &wizard_shell::on_help_requested);
    // Back asks the page first (on_back); QWizard's own Back only moves.
    QAbstractButton* back = button(QWizard::BackButton);
    disconnect(back, SIGNAL(clicked()), this, SLOT(back()));
    connect(back, &QAbstractButton::clicked, this, &wizard_shell::on_back_clicked);
}

wizard_shell::~wizard_shell()
{
    tk_trace(1, "wizard_shell::dtor");
    m_teardown = true;
    stop_timer();
    m_errors.clear();
}

void wizard_shell::add_page(wizard_page& page)
{
    TK_ASSERT(!this->page(page.dialog()));
    if (page.exterior())
        page.setPixmap(QWizard::WatermarkPixmap, m_watermark);
    else
        page.setPixmap(QWizard::LogoPixmap, m_header);
    setPage(page.dialog(), &page);
    if (m_order.empty()) setStartId(page.dialog());
    m_order.push_back(page.dialog());
}

wizard_page* wizard_shell::page(int id) const
{
    return qobject_cast<wizard_page*>(QWizard::page(id));
}

wizard_page* wizard_shell::current_wizard_page() const
{
    return qobject_cast<wizard_page*>(currentPage());
}

bool wizard_shell::is_initialized()
{
    tk_trace(1, "wizard_shell::is_initialized");
    if (exists()) {
        tk_trace(1, "Singleton has been initialized");
        return instance().m_initialized.load();
    }
    tk_trace(1, "Before return false");
    return false;
}

void wizard_shell::init_window()
{
    if (m_initialized) return;
    tk_trace(1, "wizard_shell::init_window");
    setWindowTitle(QString::fromStdString(m_title));
    if (m_icon) setWindowIcon(QIcon(res_pixmap(m_icon)));
    adjustSize();
    // One size for every page: the window is made as large as its largest
    // page needs, so it never changes its width or height between pages.
    if (QWidget* shown = currentPage()) {
        QSize largest = shown->sizeHint();
        for (const int id : m_order)
            if (QWizardPage* p = QWizard::page(id)) largest = largest.expandedTo(p->sizeHint());
        const QSize extra = largest - shown->sizeHint();
        resize(size() + extra.expandedTo(QSize(0, 0)));
        setMinimumSize(size());
    }
    QWidget* parent = parentWidget();
    QRect area;
    if (parent && parent->isVisible() && !parent->isMinimized())
        area = parent->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    if (area.isValid()) move(area.center() - rect().center());
    m_initialized = true;
}

// ---- Navigation ----------------------------------------------------------

void wizard_shell::on_page_changed(int id)
{
    if (m_teardown || m_passing_over || id < 0) return;
    wizard_page* p = page(id);
    if (!p) return;
    const bool forward = !m_going_back;
    p->m_next_target = 0;
    p->m_skip = false;
    bool active = true;
    if (guard([&] { active = p->set_active(); }) && !active) skip_page(forward);
}

bool wizard_shell::guard(const std::function<void()>& fn)
{
    try {
        fn();
        return true;
    } catch (...) {
        tk_trace(2, "wizard_shell::guard: an exception closes the wizard");
        if (!m_escaped) m_escaped = std::current_exception();
        QWizard::done(QDialog::Rejected);
        return false;
    }
}

void wizard_shell::skip_page(bool forward)
{
    // After QWizard has finished switching to the refused page.
    QMetaObject::invokeMethod(
        this,
        [this, forward] {
            wizard_page* p = current_wizard_page();
            if (!p) return;
            if (forward) {
                p->m_skip = true;  // no on_next for a page the user never saw
                next();
            } else {
                m_going_back = true;
                back();
                m_going_back = false;
            }
        },
        Qt::QueuedConnection);
}

void wizard_shell::on_back_clicked()
{
    wizard_page* p = current_wizard_page();
    if (!p) return;
    int result = -1;
    if (!guard([&] { result = p->on_back(); }) || result == -1) return;
    bool leave = false;
    if (!guard([&] { leave = p->on_kill_active(); }) || !leave) return;
    const QList<int> history = visitedIds();
    const auto pos = std::find(m_order.begin(), m_order.end(), p->dialog());
    const int target = result != 0 ? result
                       : (pos == m_order.begin() || pos == m_order.end()) ? -1
                                                                            : *(pos - 1);
    // The page tables only ever send Back to a page visited before; the
    // pages between are passed over without being activated.
    TK_ASSERT(target != -1 && history.contains(target) && target != p->dialog());
    m_going_back = true;
    while (currentId() != target) {
        const QList<int> now = visitedIds();
        m_passing_over = !(now.size() >= 2 && now.at(now.size() - 2) == target);
        back();
    }
    m_passing_over = false;
    m_going_back = false;
}

void wizard_shell::on_help_requested()
{
    if (wizard_page* p = current_wizard_page()) guard([p] { p->on_help(); });
}

void wizard_shell::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::HelpContents)) {
        on_help_requested();
        return;
    }
    QWizard::keyPressEvent(event);
}

void wizard_shell::reject()
{
    bool leave = true;
    if (wizard_page* p = current_wizard_page())
        if (!guard([&] { leave = p->on_cancel(); })) return;
    if (leave) QWizard::reject();
}

void wizard_shell::accept()
{
    bool leave = true;
    if (wizard_page* p = current_wizard_page())
        if (!guard([&] { leave = p->on_finish(); })) return;
    if (leave) QWizard::accept();
}

void wizard_shell::enable_button(int control, bool enable)
{
    tk_trace(1, "wizard_shell::enable_button(%08X)", control);
    QWizard::WizardButton which;
    switch (control) {
    case wiz_ctl_cancel: which = QWizard::CancelButton; break;
    case wiz_ctl_help: which = QWizard::HelpButton; break;
    case wiz_ctl_back: which = QWizard::BackButton; break;
    case wiz_ctl_next: which = QWizard::NextButton; break;
    case wiz_ctl_finish: which = QWizard::FinishButton; break;
    default: throw tk_mail_assertion(__FILE__, __LINE__);
    }
    button(which)->setEnabled(enable);
}

void wizard_shell::set_wizard_buttons(unsigned flags)
{
    QMetaObject::invokeMethod(
        this,
        [this, flags] {
            button(QWizard::BackButton)->setEnabled((flags & wiz_btn_back) != 0);
            button(QWizard::NextButton)->setEnabled((flags & wiz_btn_next) != 0);
            button(QWizard::FinishButton)->setEnabled((flags & wiz_btn_finish) != 0);
        },
        Qt::QueuedConnection);
}

// ---- Timer and error list --------------------------------------------------

void wizard_shell::start_timer(int period_ms)
{
    TK_ASSERT(!m_timer_running.exchange(true));
    wiz_on_ui_thread([this, period_ms] { m_timer->start(period_ms); });
}

void wizard_shell::stop_timer()
{
    if (!m_timer_running.exchange(false)) return;
    wiz_on_ui_thread([this] { m_timer->stop(); });
}

void wizard_shell::append_error(const std::string& text, const std::string& table)
{
    if (m_errors.size() < wiz_max_errors) m_errors.push_back(text);
    m_record.loss(table, text);
}

// ---- Message boxes ---------------------------------------------------------

QString wizard_shell::caption(const char* suffix)
{
    if (is_initialized()) return QString::fromStdString(instance().m_title + " " + suffix);
    return QString::fromUtf8(suffix);
}

QWidget* wizard_shell::owner()
{
    return is_initialized() ? &instance() : nullptr;
}

bool wizard_shell::show_box(int kind, const std::string& text)
{
    bool yes = false;
    wiz_on_ui_thread([&] {
        if (!QApplication::instance()) return;
        static const char* const suffixes[] = {"Error", "Message", "Question"};
        static const QMessageBox::Icon icons[] = {QMessageBox::Critical, QMessageBox::Information,
                                                  QMessageBox::Question};
        QMessageBox box(icons[kind], caption(suffixes[kind]), QString::fromStdString(text),
                        kind == box_question ? QMessageBox::Yes | QMessageBox::No
                                             : QMessageBox::Ok,
                        owner());
        box.setTextFormat(Qt::PlainText);
        // A text broken into short lines by its own line feeds keeps them
        // as they are: wrapped again, every line would break twice.
        if (auto* label = box.findChild<QLabel*>("qt_msgbox_label"); label && lines_fit(text))
            label->setWordWrap(false);
        if (kind == box_question) box.setDefaultButton(QMessageBox::No);
        yes = box.exec() == QMessageBox::Yes;
    });
    return yes;
}

void wizard_shell::error(const std::string& text)
{
    tk_trace(1, "wizard_shell::error(%s)", text.c_str());
    show_box(box_error, text);
    tk_trace(3, "%s", text.c_str());
}

void wizard_shell::message(const std::string& text)
{
    tk_trace(1, "wizard_shell::message(%s)", text.c_str());
    show_box(box_message, text);
    tk_trace(3, "%s", text.c_str());
}

bool wizard_shell::question(const std::string& text)
{
    return show_box(box_question, text);
}

// ---- Help ------------------------------------------------------------------

void wizard_shell::display_help()
{
    tk_trace(1, "wizard_shell::display_help");
    wizard_shell& shell = instance();
    const std::string page = shell.m_help_folder + "/" + help_default_page;
    if (!tk_is_file_exist(page, tk_open_read)) {
        error(msg_no_help);
        return;
    }
    if (!shell.m_help) shell.m_help = std::make_unique<help_window>();
    shell.m_help->show_topic(page, 0);
}

void wizard_shell::display_help(int topic)
{
    tk_trace(1, "wizard_shell::display_help(%d)", topic);
    wizard_shell& shell = instance();
    const std::string page = shell.m_help_folder + "/" + std::to_string(topic) + ".html";
    if (!tk_is_file_exist(page, tk_open_read)) {
        error(msg_no_help);
        return;
    }
    if (!shell.m_help) shell.m_help = std::make_unique<help_window>();
    shell.m_help->show_topic(page, topic);
}
