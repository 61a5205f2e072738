// wizard_page: the base of every page of the wizard. The shell calls its
// operations as the sheet's notifications arrive: set_active on every
// activation (page_init; false skips the page), on_next / on_back with the
// results 0 (the neighbouring page in the sheet's order), -1 (stay) or a
// dialog number (that page), on_kill_active, on_cancel, on_finish, on_help
// and on_timer. Controls are found by their dialog control numbers.
#pragma once

#include <QFont>
#include <QWizardPage>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "TK/tk_errco.h"

class QButtonGroup;
class QGridLayout;
class QLineEdit;
class wizard_shell;

class wizard_page : public QWizardPage {
    Q_OBJECT
public:
    // An interior page has a header: step (e.g. "Step 1 of 5") and subtitle;
    // an exterior page (welcome, finish) gives neither and shows the
    // watermark.
    wizard_page(int dialog, const char* step = nullptr, const char* subtitle = nullptr);
    // Traces "wizard_page::dtor".
    ~wizard_page() override;

    int dialog() const noexcept { return m_dialog; }
    bool exterior() const noexcept { return m_exterior; }

    // ---- The page's operations (defaults as the base page has them) ----
    // Called on every activation, also after Back; false skips the page.
    virtual bool page_init() { return true; }
    // Leaving the page; false keeps it.
    virtual bool on_kill_active() { return true; }
    // Finish pressed; false refuses.
    virtual bool on_finish() { return true; }
    // Help button or F1.
    virtual void on_help() {}
    virtual int on_next() { return 0; }
    virtual int on_back() { return 0; }
    // Cancel: asks "Are you sure you want to exit the wizard?"; true leaves.
    virtual bool on_cancel();
    // A tick of the shell's progress timer while this page is current.
    virtual void on_timer() {}

    // The activation: traces "wizard_page::OnSetActive", asks for the
    // page's wizard buttons, sets the window up on the first activation and
    // returns page_init().
    bool set_active();

    // ---- Control helpers (control = the control's number) ----
    // The control of a number; tk_mail_assertion when the page has none.
    QWidget* ctrl(int control) const;
    template <class W>
    W* ctrl_as(int control) const
    {
        W* w = qobject_cast<W*>(ctrl(control));
        TK_ASSERT(w != nullptr);
        return w;
    }
    // Enables or disables it; an enabled control also gets the focus.
    void enable_ctrl(int control, bool enable);
    void show_ctrl(int control, bool show);
    // Toggles a plain check box; returns its new state.
    bool invert_chbox(int control);
    // The text of an edit or label control, cut to 259 characters (the
    // dialogs read texts into 260-character buffers).
    std::string text_of(int control) const;
    void set_text(int control, const std::string& text);
    bool is_checked(int control) const;
    void set_checked(int control, bool checked);
    // Gives the control the page's title font (bold, larger than the
    // dialog's font; made on first use and kept).
    void set_title_font(int control);
    // Gives the keyboard focus to the first of the controls (edit boxes)
    // that is enabled and empty; none: to the first enabled one.
    void focus_first_empty(std::initializer_list<int> controls);

protected:
    // Names a control with its number so the helpers and tests find it.
    template <class W>
    W* number(int control, W* widget)
    {
        widget->setObjectName(QStringLiteral("ctl_%1").arg(control));
        return widget;
    }
    // A labelled edit control in a row of a grid: the label (its mnemonic
    // leads to the edit) in column 0, the edit in column 1.
    QLineEdit* add_edit(QGridLayout& grid, int row, const char* label, int control,
                        bool password = false);
    // Tab reaches a group of radio buttons at its checked button only (the
    // arrow keys move within the group), so Space never switches the choice.
    static void tab_to_checked_only(QButtonGroup& group);
    // Runs fn when the button of the number is clicked; an exception
    // leaving fn closes the wizard for the entry point to report.
    void on_click(int control, std::function<void()> fn);
    // The wizard buttons this page asks for on activation: Next on the
    // first page of the sheet, Finish on the last, Back and Next elsewhere.
    virtual unsigned wizard_buttons() const;

    bool validatePage() override;  // Next: on_next, on_kill_active
    int nextId() const override;   // where Next leads

private:
    // The neighbour of this page in the sheet's order; -1 at the end.
    int neighbour() const;

    int m_dialog;
    bool m_exterior;
    std::unique_ptr<QFont> m_title_font;
    int m_next_target = 0;  // set by a passed on_next until the next activation
    bool m_skip = false;    // page_init refused: Next passes without on_next

    friend class wizard_shell;
};
