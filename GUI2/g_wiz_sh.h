// wizard_shell: the wizard's window (a QWizard in its modern style) and the
// one place the pages reach for message boxes, help, the progress timer and
// the error list of a run. Page ids are the pages' dialog numbers; the shell
// maps the pages' on_next / on_back results onto QWizard's navigation and
// calls each page's set_active on every activation, also after Back.
#pragma once

#include <QWizard>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "GUI2/g_report.h"
#include "TK/tk_singl.h"

class QTimer;
class help_window;
class wizard_page;

// Runs fn on the user-interface thread; a worker thread waits until it has
// run (a modal dialog shown by fn: until it has been answered).
void wiz_on_ui_thread(const std::function<void()>& fn);

// Centres a dialog on its owner when the owner is visible and not
// minimised, otherwise on the screen's work area, and brings it to the top.
void wiz_center_dialog(QWidget& dialog, QWidget* owner);

// Wizard buttons a page asks for when it becomes active.
enum wizard_button_flags : unsigned {
    wiz_btn_back = 1,
    wiz_btn_next = 2,
    wiz_btn_finish = 4,
};

// Control numbers of the sheet's own buttons (enable_button).
inline constexpr int wiz_ctl_ok = 1;
inline constexpr int wiz_ctl_cancel = 2;
inline constexpr int wiz_ctl_help = 9;
inline constexpr int wiz_ctl_back = 0x3023;
inline constexpr int wiz_ctl_next = 0x3024;
inline constexpr int wiz_ctl_finish = 0x3025;

// The error list of a run holds at most this many texts.
inline constexpr std::size_t wiz_max_errors = 20;

class wizard_shell : public QWizard, public tk_singleton<wizard_shell> {
    Q_OBJECT
public:
    // Registers the single instance (a second one: tk_mail_assertion), keeps
    // the title and loads the icon, watermark and header pictures of the
    // resource numbers. The window gets its title and icon on the first page
    // activation (init_window).
    wizard_shell(std::string title, int icon, int watermark, int header);
    // Traces "wizard_shell::dtor"; stops the timer; clears the error list.
    ~wizard_shell() override;

    // Adds a page under its dialog number, in the sheet's order.
    void add_page(wizard_page& page);
    // The page of a dialog number, or null.
    wizard_page* page(int id) const;
    wizard_page* current_wizard_page() const;
    // The sheet's order of dialog numbers.
    const std::vector<int>& page_order() const noexcept { return m_order; }

    // Whether a shell exists and its window has been set up.
    static bool is_initialized();
    const std::string& title() const noexcept { return m_title; }

    // Message boxes: error icon / information icon / Yes-No question with No
    // as the default. Caption: title + " Error" (" Message", " Question")
    // once the shell is initialized, else "Error" ("Message", "Question");
    // owned by the wizard window once initialized, else by none. Callable
    // from any thread: a worker thread waits until the box on the
    // user-interface thread has been answered.
    static void error(const std::string& text);
    static void message(const std::string& text);
    static bool question(const std::string& text);

    // Opens the help window at the default topic, or at a context number.
    // A missing help page: error "Help file does not exist. Reinstall the
    // program.".
    static void display_help();
    static void display_help(int topic);
    // Folder of the help pages (default: "help" beside the program).
    void set_help_folder(std::string folder) { m_help_folder = std::move(folder); }
    const std::string& help_folder() const noexcept { return m_help_folder; }
    help_window* help_viewer() const noexcept { return m_help.get(); }

    // Enables or disables one of the sheet's buttons by control number.
    void enable_button(int control, bool enable);
    // Back / Next / Finish as a page asks when it becomes active. Applied
    // after QWizard's own button update, so a later request wins.
    void set_wizard_buttons(unsigned flags);

    // The progress timer: its ticks go to the current page's on_timer.
    // Starting it twice is tk_mail_assertion. Callable from any thread.
    void start_timer(int period_ms);
    void stop_timer();
    bool timer_running() const noexcept { return m_timer_running.load(); }

    // What the wizard saw of the run, for the finish page's report.
    run_record& record() noexcept { return m_record; }

    // Errors collected during a run for the finish page (at most 20).
    // Also kept, every one, in the run's record under `table`.
    void append_error(const std::string& text, const std::string& table = {});
    const std::vector<std::string>& errors() const noexcept { return m_errors; }
    void clear_errors() { m_errors.clear(); }

    // Runs a page operation. An exception leaving it closes the wizard
    // without asking (Qt's event handling cannot carry exceptions); run()
    // of the entry point raises it again for its handlers. False when fn
    // raised.
    bool guard(const std::function<void()>& fn);
    // The exception that closed the wizard, taken once.
    std::exception_ptr take_escaped() noexcept { return std::exchange(m_escaped, nullptr); }

    // A planning run is under way (Show plan): the run's start hook leaves
    // the progress timer and the error list alone.
    void set_planning(bool planning) noexcept { m_planning = planning; }
    bool planning() const noexcept { return m_planning.load(); }

    // Stops reacting to page changes (the pages are being taken down).
    void begin_teardown() noexcept { m_teardown = true; }

protected:
    void reject() override;  // Cancel, Escape, the close box: asks the page
    void accept() override;  // Finish: asks the page
    void keyPressEvent(QKeyEvent* event) override;  // F1 = Help

private:
    void init_window();
    void on_page_changed(int id);
    void on_back_clicked();
    void on_help_requested();
    // Skips a page whose page_init refused, in the direction of travel.
    void skip_page(bool forward);
    static QString caption(const char* suffix);
    static QWidget* owner();
    static bool show_box(int kind, const std::string& text);

    std::string m_title;
    int m_icon;
    QPixmap m_watermark;
    QPixmap m_header;
    std::atomic<bool> m_initialized{false};  // read from worker threads too
    bool m_teardown = false;
    bool m_going_back = false;    // a Back move is under way
    bool m_passing_over = false;  // Back passes over a page without activating it
    std::vector<int> m_order;
    std::vector<std::string> m_errors;
    run_record m_record;
    std::string m_help_folder;
    std::unique_ptr<help_window> m_help;
    QTimer* m_timer = nullptr;  // child of the window
    std::atomic<bool> m_timer_running{false};  // started from the run's thread
    std::atomic<bool> m_planning{false};       // read on the planning thread
    std::exception_ptr m_escaped;

    friend class wizard_page;
};
