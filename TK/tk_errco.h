// The exception family: every failure travels as a tk_exception carrying a
// message for the user, a code the message tables translate and a level.
//   level 0: recoverable (the record or table is skipped, the run may go on)
//   level 1: stopping (the current operation ends)
//   level 2: internal error (reported, then the program ends)
#pragma once

#include <exception>
#include <string>

class tk_exception : public std::exception {
public:
    explicit tk_exception(int level);
    tk_exception(std::string message, int level);
    tk_exception(std::string message, int code, int level);
    ~tk_exception() override;

    const char* what() const noexcept override { return m_message.c_str(); }
    const std::string& message() const noexcept { return m_message; }
    int code() const noexcept { return m_code; }
    int level() const noexcept { return m_level; }

protected:
    void set_message(std::string message);
    void set_code(int code) noexcept { m_code = code; }

private:
    std::string m_message;
    int m_code = 0;
    int m_level = 0;
};

// A failure of the operating system: code = errno at construction (or the
// number given), message = the system's text for it; level 1.
class tk_exception_ex : public tk_exception {
public:
    tk_exception_ex();
    explicit tk_exception_ex(int error_number);
};

// A failed consistency check. Message "Internal error: " + what went wrong
// in words + "\ncode=" + the hexadecimal encoding of "<file>\<line>";
// level 2, code 0.
class tk_mail_assertion : public tk_exception {
public:
    // `what` says in words what went wrong ("no error handler exists").
    tk_mail_assertion(const std::string& what, const char* source_file, int line);
    // For a site that gives no words of its own: "the program reached a
    // state it does not expect".
    tk_mail_assertion(const char* source_file, int line);
    // The encoded position alone ("a.cpp", 7 -> "612e6370705c37").
    static std::string encode(const char* source_file, int line);
    // The words of a failed check: the condition and the function it is in
    // ("virtual void tk_cmdli::next()" is named "tk_cmdli::next").
    static std::string failed_check(const char* condition, const char* function);
};

// Ends a run quietly after the user chose to abort. Outside the family on
// purpose: handlers for tk_exception let it pass.
class tk_final_exception : public std::exception {
public:
    tk_final_exception();
};

// Raises tk_mail_assertion at the calling line when the condition is false;
// its words name the condition and the function.
#define TK_ASSERT(cond)                                                                     \
    do {                                                                                    \
        if (!(cond))                                                                        \
            throw tk_mail_assertion(tk_mail_assertion::failed_check(#cond, __PRETTY_FUNCTION__), \
                                    __FILE__, __LINE__);                                    \
    } while (0)

// The same with the words given by the caller.
#define TK_ASSERT_MSG(cond, what)                                           \
    do {                                                                    \
        if (!(cond)) throw tk_mail_assertion((what), __FILE__, __LINE__);   \
    } while (0)

// Raises tk_mail_assertion with the caller's words at the calling line.
#define TK_FAIL(what) throw tk_mail_assertion((what), __FILE__, __LINE__)

// Hands a bug report to the desktop's mail handler (a mailto: link with
// subject "Bug report on <suffix>" and the body). Never raises; the outcome
// is only traced.
void tk_send_bug_report(const std::string& subject_suffix, const std::string& body);
// Where bug reports go unless TABULON_SUPPORT_ADDRESS names another address.
inline constexpr const char* tk_bug_report_address = "support@quillmarch.example";
// The report's link: "mailto:" + the address, "?subject=" + "Bug report on "
// + suffix, "&body=" + the body with CR LF line breaks; every part
// percent-encoded, so no text of the error adds a header or a recipient.
std::string tk_bug_report_url(const std::string& subject_suffix, const std::string& body);
// A program with a desktop toolkit hands the link over itself (true when
// the desktop took it); without a handler xdg-open gets it.
using tk_mail_handler = bool (*)(const std::string& url);
void tk_set_mail_handler(tk_mail_handler handler);

// Puts the text on the clipboard where one is reachable. Never raises.
// The console build has no clipboard; the wizard installs a handler.
void tk_copy_to_clipboard(const std::string& text);
using tk_clipboard_handler = void (*)(const std::string&);
void tk_set_clipboard_handler(tk_clipboard_handler handler);
