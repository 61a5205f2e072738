// The dump file: buffered output to one file whose every failure is reported.
// A write error, a failing flush or close raises tk_exception level 1 with the
// system's message, and a regular file that could not be written whole is
// removed so that nothing incomplete is left looking like a finished dump.
#pragma once

#include <string>
#include <string_view>

class dmp_file {
public:
    // Creates or truncates the file. Failure: tk_exception level 1, code errno.
    explicit dmp_file(std::string path);
    // Fallback only: closes the file when close() was not called; a failure
    // here cannot be reported and is written to the trace journal.
    ~dmp_file();
    dmp_file(const dmp_file&) = delete;
    dmp_file& operator=(const dmp_file&) = delete;

    // Appends the text. A write failure (now or of earlier buffered text)
    // raises tk_exception level 1, and so does every later call once the
    // file has failed; writing to a closed file is an internal error
    // (tk_mail_assertion).
    void write(std::string_view text);
    // Writes out what is buffered, makes it durable and closes the file.
    // Failure: tk_exception level 1 (and the file is removed).
    void close();

    bool is_open() const noexcept { return m_fd >= 0; }
    bool failed() const noexcept { return m_failed; }
    const std::string& path() const noexcept { return m_path; }

private:
    void flush();
    void write_all(const char* data, std::size_t size);
    [[noreturn]] void fail(const char* action, int error_number);

    std::string m_path;
    std::string m_buffer;
    std::string m_error;  // the failure's message, repeated by later calls
    int m_error_code = 0;
    int m_fd = -1;
    bool m_regular = false;
    bool m_failed = false;
};
