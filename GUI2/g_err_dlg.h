// The run's error dialogs. dlg_error_continue (dialog 115) shows a
// recoverable error and asks whether the conversion goes on: "Continue"
// (result 2; also Escape and the close box) or "Abort" (result 1), with the
// box "&Do not show this dialog box again". dlg_error_ex (dialog 114)
// reports an internal error and offers "Send bug" (result 1112: the bug
// report goes to the mail program), "OK" (1) and "Copy to clipboard"
// (1108); Escape and the close box do nothing. The caption is the wizard's
// title + " Error", or "Error" before the wizard window has been set up.
#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QLayout;

inline constexpr int err_dlg_abort = 1;
inline constexpr int err_dlg_continue = 2;
inline constexpr int err_dlg_ok = 1;
inline constexpr int err_dlg_copied = 1108;
inline constexpr int err_dlg_sent = 1112;

// What both dialogs share: the error icon and text, the caption, centring.
class error_dialog : public QDialog {
    Q_OBJECT
public:
    // Runs the dialog modally (owner: none, or the given window) and
    // returns its result.
    int show_modal(QWidget* owner = nullptr);

protected:
    error_dialog(const char* name, std::string text);
    virtual void on_init() = 0;  // traces; the texts and the caption
    void init_texts();
    QLabel* text_control() const noexcept { return m_text_ctl; }
    const std::string& error_text() const noexcept { return m_text; }
    QLayout* button_column() const noexcept { return m_buttons; }
    QLayout* below_text() const noexcept { return m_below_text; }

private:
    std::string m_text;
    QLabel* m_text_ctl;
    QLayout* m_buttons;
    QLayout* m_below_text = nullptr;
};

class dlg_error_continue : public error_dialog {
    Q_OBJECT
public:
    explicit dlg_error_continue(std::string text);
    // The box's state when the dialog closed, whatever the result.
    bool do_not_show_again() const noexcept { return m_quiet; }

protected:
    void on_init() override;
    void reject() override;  // Escape, the close box: Continue

private:
    bool m_quiet = false;
};

class dlg_error_ex : public error_dialog {
    Q_OBJECT
public:
    explicit dlg_error_ex(std::string text);

protected:
    void on_init() override;
    void reject() override {}  // one of the three buttons must be pressed
};

// The text of an internal error as the dialog shows it: its closing
// "code=<hex>" line (the source file and line, encoded for the bug report)
// becomes "Where: <folder>/<file>, line <n>". Other texts stay as they are.
std::string wiz_readable_internal_error(const std::string& text);
