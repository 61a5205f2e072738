// Exception family, assertion encoding, bug report and clipboard hand-off.
#include "TK/tk_errco.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <unistd.h>
#include <sys/wait.h>

#include "TK/tk_singl.h"

namespace {
const char* const k_unknown = "Unknown exception";
}

// The message is the fixed unknown text and the code stays 0.
tk_exception::tk_exception(int level) : m_message(k_unknown), m_level(level) {}

// An empty message is replaced by the unknown text, so what() never returns "". The same rule
// holds in the next constructor and in set_message.
tk_exception::tk_exception(std::string message, int level)
    : m_message(message.empty() ? std::string(k_unknown) : std::move(message)), m_level(level)
{
}

tk_exception::tk_exception(std::string message, int code, int level)
    : m_message(message.empty() ? std::string(k_unknown) : std::move(message)),
      m_code(code),
      m_level(level)
{
}

tk_exception::~tk_exception() = default;

void tk_exception::set_message(std::string message)
{
    m_message = message.empty() ? std::string(k_unknown) : std::move(message);
}

// errno is read at construction, so the object must be built before any call that could change
// errno.
tk_exception_ex::tk_exception_ex() : tk_exception_ex(errno) {}

tk_exception_ex::tk_exception_ex(int error_number) : tk_exception(1)
{
    // The code is kept even when no system text is found; the message then stays the unknown text.
    set_code(error_number);
    tk_trace(2, "tk_exception_ex::ctor");
    char buf[512];
    buf[0] = '\0';
    // GNU strerror_r returns the text, which may or may not be buf.
    const char* text = strerror_r(error_number, buf, sizeof buf);
    // A null or empty text keeps the default message. The message ends with a line break.
    if (text && *text) {
        set_message(std::string(text) + "\n");
        tk_trace(2, "GetLastError: %s", text);
    }
}

std::string tk_mail_assertion::encode(const char* source_file, int line)
{
    // Example: "a.cpp" and 7 give "a.cpp\7". A null file gives "\7".
    std::string plain = std::string(source_file ? source_file : "") + "\\" + std::to_string(line);
    std::string out;
    char piece[16];
    for (char c : plain) {
        // Signed byte widened to 32 bits, printed unsigned in radix 16.
        auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
        std::snprintf(piece, sizeof piece, "%x", v);
        out += piece;
    }
    return out;
}

tk_mail_assertion::tk_mail_assertion(const std::string& what, const char* source_file, int line)
    : tk_exception("Internal error: " + what + "\ncode=" + encode(source_file, line), 0, 2)
{
    tk_trace(2, "tk_mail_assertion::ctor(%s)", source_file ? source_file : "");
}

tk_mail_assertion::tk_mail_assertion(const char* source_file, int line)
    : tk_mail_assertion("the program reached a state it does not expect", source_file, line)
{
}

std::string tk_mail_assertion::failed_check(const char* condition, const char* function)
{
    // "static T& tk_singleton<T>::instance() [with T = x]" -> "tk_singleton<T>::instance"
    std::string_view name = function ? function : "";
    // Cuts at the first "(" and keeps what follows the last blank, dropping the return type and
    // qualifiers: "int tk_cmdli::id() const" gives "tk_cmdli::id". A name without a blank is kept
    // whole.
    name = name.substr(0, name.find('('));
    if (const std::size_t blank = name.rfind(' '); blank != std::string_view::npos)
        name.remove_prefix(blank + 1);
    return "the check \"" + std::string(condition ? condition : "") + "\" failed in " +
           std::string(name);
}

tk_final_exception::tk_final_exception() { tk_trace(2, "tk_final_exception::ctor"); }

namespace {
// Percent-encoding for a mailto: URI.
std::string uri_escape(const std::string& s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Letters, digits and "-_.~" stay as they are. Every other byte becomes "%" and two
        // uppercase hex digits: a space gives "%20", "@" gives "%40".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

tk_clipboard_handler g_clipboard = nullptr;
tk_mail_handler g_mail = nullptr;
}  // namespace

std::string tk_bug_report_url(const std::string& subject_suffix, const std::string& body)
{
    const char* address = std::getenv("TABULON_SUPPORT_ADDRESS");
    // An empty variable counts as unset.
    const std::string to = address && *address ? address : tk_bug_report_address;
    // Line breaks of a mailto: body are CR LF.
    std::string crlf_body;
    for (char c : body) {
        // A "\n" already preceded by "\r" is left alone, so "a\nb" and "a\r\nb" both give
        // "a\r\nb".
        if (c == '\n' && (crlf_body.empty() || crlf_body.back() != '\r')) crlf_body += '\r';
        crlf_body += c;
    }
    // The address keeps its '@' (allowed in a mailto: path); anything else
    // that is not plain goes encoded.
    std::string escaped_to = uri_escape(to);
    // A "%" in the input is encoded as "%25", so a literal "%40" becomes "%2540". Only an encoded
    // "@" is restored here.
    for (std::size_t at; (at = escaped_to.find("%40")) != std::string::npos;) escaped_to.replace(at, 3, "@");
    return "mailto:" + escaped_to + "?subject=" + uri_escape("Bug report on " + subject_suffix) +
           "&body=" + uri_escape(crlf_body);
}

void tk_set_mail_handler(tk_mail_handler handler) { g_mail = handler; }

void tk_send_bug_report(const std::string& subject_suffix, const std::string& body)
{
    // Every failure, including allocation and fork, is swallowed, so the function never raises.
    try {
        const std::string uri = tk_bug_report_url(subject_suffix, body);
        if (g_mail) {
            // The handler's answer is only traced. When it returns false, xdg-open is not tried.
            const bool taken = g_mail(uri);
            tk_trace(2, "Mail handler returns %d", taken ? 1 : 0);
            return;
        }
        // The desktop's mail handler; its outcome is traced and otherwise ignored.
        pid_t pid = fork();
        // In the child, exec replaces the process. If it fails, _exit(127) ends the child without
        // running the parent's exit handlers.
        if (pid == 0) {
            execlp("xdg-open", "xdg-open", uri.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = -1;
        // Waits for xdg-open to finish. If fork failed (pid -1), nothing is waited for and the
        // traced status stays -1.
        if (pid > 0) waitpid(pid, &status, 0);
        tk_trace(2, "lpfnMAPISendMail returns %d", status);
    } catch (...) {
    }
}

void tk_set_clipboard_handler(tk_clipboard_handler handler) { g_clipboard = handler; }

void tk_copy_to_clipboard(const std::string& text)
{
    try {
        // Without a handler the text is silently dropped.
        if (g_clipboard) g_clipboard(text);
        tk_trace(1, "GetLastError() returns %08X", 0u);
    } catch (...) {
    }
}
