// The waiting box (dialog 101): a modal box with the text "Connecting to MS
// SQL server. Please wait..." (or the page's own), an icon turning through
// eight frames and a Cancel button, shown while a worker thread does a
// page's slow work. The box is at the same time the thread's body: run()
// does the work (work()), then closes the box, also when the work ends
// before the box has appeared. Cancel (or Escape) abandons the attempt at
// once: the box closes, the page stays, and the work, when it ends later,
// sees abandoned() and discards its result (nothing shown, nothing left
// connected). When the box closes, the page's window gets the activation
// and the keyboard focus back.
#pragma once

#include <QDialog>

#include <atomic>
#include <string>

#include "TK/tk_threa.h"

class QEventLoop;
class QLabel;
class QTimer;

inline constexpr int wait_ctl_icon = 1301;
inline constexpr const char* wait_text = "Connecting to MS SQL server. Please wait...";
inline constexpr const char* wait_text_mysql = "Connecting to MySQL server. Please wait...";

class animation : public QDialog, public tk_thread_body {
    Q_OBJECT
public:
    // The box is a window of its parent (the page).
    explicit animation(QWidget* parent, const char* text = wait_text);
    ~animation() override;

    // The body: work(), then the box is closed. Runs on the worker thread.
    void run() override;
    // Whether the last work succeeded (set by work()).
    bool success() const noexcept { return m_success.load(); }

    // Whether the attempt was given up by Cancel (read by the work).
    bool abandoned() const noexcept { return m_abandoned.load(); }
    // Whether the last exec_until_done ended by Cancel.
    bool cancelled() const noexcept { return m_cancelled; }
    // Cancel: abandons the attempt and closes the box at once.
    void cancel();

    // Clears the done, success and abandoned flags before the thread starts
    // (a new attempt).
    void reset_for_run() noexcept;
    // Shows the box modally until the work has ended or Cancel is pressed
    // (the caller started the thread). Returns at once when the work ended
    // already.
    void exec_until_done();

    // The animation: frame 0 to 7, advanced every frame period (500 ms).
    int frame() const noexcept { return m_frame; }
    int frame_period() const noexcept { return m_period_ms; }
    void set_frame_period(int ms) { m_period_ms = ms; }
    QLabel* icon_control() const noexcept { return m_icon; }

protected:
    // The page's slow work, on the worker thread; must not throw. Sets the
    // success flag through set_success.
    virtual void work() = 0;
    void set_success(bool ok) noexcept { m_success.store(ok); }

    void reject() override { cancel(); }  // Escape: Cancel
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;  // a hidden box ends its loop

private:
    void show_frame(int k);
    void finish();  // user-interface thread: stop the timer, close the box

    QLabel* m_icon;
    QTimer* m_timer;
    QEventLoop* m_loop = nullptr;
    int m_frame = 0;
    int m_period_ms = 500;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_success{false};
    std::atomic<bool> m_abandoned{false};
    std::atomic<unsigned> m_attempt{0};  // a late close request of an earlier attempt is ignored
    bool m_cancelled = false;
};

// The page's worker thread over its waiting box (the box is not owned).
class animation_thread : public tk_thread {
public:
    explicit animation_thread(animation& box) : tk_thread(false), m_box(box) {}
    ~animation_thread() override { stop(); }

protected:
    tk_thread_body* create_body() override { return &m_box; }

private:
    animation& m_box;
};

// Starts the thread on the box's work, shows the box modally and returns
// the work's success once the box has closed and the thread has ended;
// false at once after Cancel (the abandoned work ends on its own). An
// abandoned attempt still running is waited for first, behind the box.
// Afterwards the page's window is activated and its focus restored.
bool run_waiting_box(animation& box, animation_thread& thread);

// A connection page's text for a server that did not answer the login in
// time: "The <server> did not answer within N seconds. Check the host name
// and the port number."
std::string wiz_no_answer_text(const char* server, unsigned seconds);

// Gives the activation and the keyboard focus back to a window after one of
// its boxes has closed (a window manager may leave the focus nowhere):
// `focus` gets it when it is still a usable control of the window.
void wiz_give_back_keyboard(QWidget* window, QWidget* focus);
