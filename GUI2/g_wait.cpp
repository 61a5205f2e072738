// The waiting box and its worker thread.
#include "GUI2/g_wait.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QApplication>
#include <QTimer>
#include <QWindow>

#include "GUI2/g_res.h"
#include "GUI2/g_wiz_sh.h"
#include "TK/tk_singl.h"

#if defined(TABWIZ_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

animation::animation(QWidget* parent, const char* text_of_box)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_icon(new QLabel(this)),
      m_timer(new QTimer(this))
{
    setObjectName("waiting_box");
    setModal(true);
    m_icon->setObjectName(QStringLiteral("ctl_%1").arg(wait_ctl_icon));
    m_icon->setFixedSize(32, 32);
    auto* text = new QLabel(QString::fromUtf8(text_of_box), this);
    auto* cancel_button = new QPushButton("Cancel", this);
    cancel_button->setObjectName("waiting_cancel");
    cancel_button->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(m_icon);
    row->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_button);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 24, 12);
    layout->addLayout(row);
    layout->addLayout(buttons);
    connect(m_timer, &QTimer::timeout, this, [this] { show_frame((m_frame + 1) % res_wait_frames); });
    connect(cancel_button, &QPushButton::clicked, this, [this] { cancel(); });
}

animation::~animation() = default;

void animation::show_frame(int k)
{
    m_frame = k;
    m_icon->setPixmap(res_pixmap(res_icon_wait_first + k));
}

void animation::run()
{
    try {
        work();
    } catch (const std::exception& e) {
        // work() catches its own failures; this only keeps the box closing.
        tk_trace(3, "animation::run: %s", e.what());
    }
    const unsigned attempt = m_attempt.load();
    m_done.store(true);
    QMetaObject::invokeMethod(
        this, [this, attempt] {
            if (attempt == m_attempt.load()) finish();
        },
        Qt::QueuedConnection);
}

void animation::reset_for_run() noexcept
{
    m_done.store(false);
    m_success.store(false);
    m_abandoned.store(false);
    ++m_attempt;
}

void animation::cancel()
{
    tk_trace(1, "animation::cancel");
    m_cancelled = true;
    m_abandoned.store(true);
    finish();
}

void animation::finish()
{
    m_timer->stop();
    hide();
    if (m_loop) m_loop->quit();
}

void animation::exec_until_done()
{
    if (wizard_shell::exists())
        setWindowTitle(QString::fromStdString(wizard_shell::instance().title()));
    m_cancelled = false;
    if (m_done.load()) return;  // ended already; its close request finds no loop
    show_frame(0);
    m_timer->start(m_period_ms);
    show();
    if (QWidget* p = parentWidget()) {
        const QRect area = p->window()->frameGeometry();
        move(area.center() - rect().center());
    }
    raise();
    // The work may have ended already: its close request then waits in the
    // queue and ends the loop as soon as the loop runs (had it run, the box
    // would be hidden now).
    QEventLoop loop;
    m_loop = &loop;
    if (isVisible()) loop.exec(QEventLoop::DialogExec);
    m_loop = nullptr;
    m_timer->stop();
    hide();
}

void animation::closeEvent(QCloseEvent* event)
{
    // Only the end of the work or Cancel closes the box.
    if (!m_done.load() && !m_cancelled) event->ignore();
}

void animation::hideEvent(QHideEvent* event)
{
    if (m_loop) m_loop->quit();
    QDialog::hideEvent(event);
}

std::string wiz_no_answer_text(const char* server, unsigned seconds)
{
    return std::string("The ") + server + " did not answer within " + std::to_string(seconds) +
           (seconds == 1 ? " second" : " seconds") + ".\nCheck the host name and the port number.";
}

namespace {
// Whether no visible window of the program is the active one (a box just
// hidden may still be it for a moment).
bool no_window_active()
{
    const QWidget* active = QApplication::activeWindow();
    return active == nullptr || !active->isVisible();
}

// Under X11: the X server's input focus onto the window itself. A window
// manager's late focus for a box already hidden leaves the toolkit sending
// every key to that hidden box; the focus event this call brings makes the
// window the one that gets the keys again.
void give_x_focus(QWidget& window)
{
#if defined(TABWIZ_HAVE_XCB) && QT_CONFIG(xcb)
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection() || !window.isVisible()) return;
    tk_trace(1, "give_x_focus");
    // Through no window: the X server then sends the window its focus event
    // also when it holds the input focus already.
    xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
    xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window.winId()),
                        XCB_CURRENT_TIME);
    xcb_flush(x11->connection());
#else
    (void)window;
#endif
}

// Makes a window the active one, for the window manager, the X server and
// the toolkit.
void activate(QWidget& window)
{
    window.raise();
    window.activateWindow();
    give_x_focus(window);
    if (no_window_active()) QApplication::setActiveWindow(&window);
}

// Keeps the activation with a window for a moment after one of its boxes
// closed. A window manager may hand the focus to the box after the box is
// gone (a box that was shown only briefly); the window then loses the
// activation to no window at all, no focus event ever comes back, and every
// key is dropped until the user leaves the window and returns. Such a loss
// within the moment is undone; a switch to another window of the program
// (a message box) is not one.
class activation_keeper : public QObject {
public:
    explicit activation_keeper(QWidget& window) : QObject(&window), m_window(window)
    {
        window.installEventFilter(this);
        // The toolkit's focus window turning to a hidden one (the box):
        // the keys would go there.
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focus) {
            if (!focus || focus == m_window.windowHandle() || focus->isVisible() || !m_window.isVisible()) return;
            tk_trace(1, "wiz_give_back_keyboard: the keyboard given to a hidden window is taken back");
            give_x_focus(m_window);
        });
        QTimer::singleShot(3000, this, [this] { deleteLater(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::ActivationChange && !m_window.isActiveWindow())
            QTimer::singleShot(0, this, [this] {
                if (!m_window.isVisible() || m_window.isActiveWindow() || !no_window_active()) return;
                tk_trace(1, "wiz_give_back_keyboard: the activation lost to no window is taken back");
                activate(m_window);
            });
        return false;
    }

private:
    QWidget& m_window;
};
}  // namespace

void wiz_give_back_keyboard(QWidget* window, QWidget* focus)
{
    if (!window || !window->isVisible()) return;
    activate(*window);
    new activation_keeper(*window);
    if (focus && focus->window() == window && focus->isVisible() && focus->isEnabled())
        focus->setFocus(Qt::ActiveWindowFocusReason);
}

bool run_waiting_box(animation& box, animation_thread& thread)
{
    tk_trace(1, "run_waiting_box");
    QWidget* window = box.parentWidget() ? box.parentWidget()->window() : nullptr;
    const QPointer<QWidget> focus = QApplication::focusWidget();
    bool success = false;
    // An attempt abandoned earlier may still be ending: it is waited for
    // behind the box (Cancel gives up waiting).
    bool gave_up = false;
    if (thread.is_running()) {
        box.exec_until_done();
        gave_up = box.cancelled();
    }
    if (!gave_up) {
        thread.stop();  // a finished earlier run is released
        box.reset_for_run();
        thread.start();
        box.exec_until_done();
        if (!box.cancelled()) {
            thread.stop();  // the body is at its very end: returns at once
            success = box.success();
        }
    }
    wiz_give_back_keyboard(window, focus);
    tk_trace(1, "run_waiting_box: closed");
    return success;
}
