// The waiting box and its worker thread.
#include "GUI2/g_wait.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "GUI2/g_res.h"
#include "GUI2/g_wiz_sh.h"
#include "TK/tk_singl.h"

animation::animation(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_icon(new QLabel(this)),
      m_timer(new QTimer(this))
{
    setObjectName("waiting_box");
    setModal(true);
    m_icon->setObjectName(QStringLiteral("ctl_%1").arg(wait_ctl_icon));
    m_icon->setFixedSize(32, 32);
    auto* text = new QLabel(QString::fromUtf8(wait_text), this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 16, 24, 16);
    layout->setSpacing(14);
    layout->addWidget(m_icon);
    layout->addWidget(text);
    connect(m_timer, &QTimer::timeout, this, [this] { show_frame((m_frame + 1) % res_wait_frames); });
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
    m_done.store(true);
    QMetaObject::invokeMethod(this, [this] { finish(); }, Qt::QueuedConnection);
}

void animation::reset_for_run() noexcept
{
    m_done.store(false);
    m_success.store(false);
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
    // Only the end of the work closes the box.
    if (!m_done.load()) event->ignore();
}

void animation::hideEvent(QHideEvent* event)
{
    if (m_loop) m_loop->quit();
    QDialog::hideEvent(event);
}

bool run_waiting_box(animation& box, animation_thread& thread)
{
    tk_trace(1, "run_waiting_box");
    thread.stop();  // a finished earlier run is released
    box.reset_for_run();
    thread.start();
    box.exec_until_done();
    thread.stop();  // the body is at its very end: returns at once
    return box.success();
}
