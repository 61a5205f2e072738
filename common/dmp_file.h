// The dump file: buffered output whose every failure is reported, written
// so that nothing incomplete ever stands at the destination.
//
// The dump is written to "<destination>.XXXXXX.incomplete" in the
// destination's folder (created exclusively under a name of its own, the
// destination's name cut to fit the folder's name limit) and renamed over
// the destination only when close() has written it whole and made it
// durable; until then a previous file at the destination stays untouched.
// A failure, a stop or a fatal end of the process removes the unfinished
// file and says so (a SIGKILL leaves it under its name, which says it is
// incomplete). The destination's name is locked for the whole run (an
// advisory lock on ".<name>.tabulon-lock" beside it, removed at the end): a
// second writer of the same destination is refused. A destination that is
// another conversion's unfinished dump or lock file, or that exists and is
// no regular file (a device, a FIFO, a socket), is refused and never
// touched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The suffix of the name a dump is written under until it is complete.
inline constexpr const char* dmp_unfinished_suffix = ".incomplete";

// Raises tk_exception level 1 when `path` names something that exists and
// is no regular file (a symbolic link counts as what it points to).
// Nothing is opened.
void dmp_refuse_special_file(const std::string& path);

// True when `path` is a regular file another process holds its dump lock
// on (an unfinished dump or a destination's lock file being used).
bool dmp_is_unfinished_elsewhere(const std::string& path);

// The advisory lock on a destination's name, held from the dump's opening
// to its end; the lock file is removed when released.
class dmp_name_lock {
public:
    dmp_name_lock() = default;
    ~dmp_name_lock();
    dmp_name_lock(const dmp_name_lock&) = delete;
    dmp_name_lock& operator=(const dmp_name_lock&) = delete;
    // Locks the name `target`; `shown` is the destination as the user gave
    // it. tk_exception level 1 when another conversion holds it or the lock
    // file cannot be made.
    void take(const std::string& target, const std::string& shown);
    void release() noexcept;

private:
    std::string m_path;
    int m_fd = -1;
    int m_ticket = -1;
};

class dmp_file {
public:
    // Locks the destination's name and creates its unfinished file.
    // Failures: tk_exception level 1 — a destination that is no regular
    // file or is another run's unfinished file, another run writing the
    // same dump, or the system's refusal (code errno).
    explicit dmp_file(std::string path);
    // Fallback when close() did not complete: removes the unfinished file
    // and reports that it did (tk_report notice); nothing else can be
    // reported here, so the rest goes to the journal.
    ~dmp_file();
    dmp_file(const dmp_file&) = delete;
    dmp_file& operator=(const dmp_file&) = delete;

    // Appends the text. A write failure (now or of earlier buffered text)
    // raises tk_exception level 1, and so does every later call once the
    // file has failed; writing to a closed file is an internal error
    // (tk_mail_assertion).
    void write(std::string_view text);
    // Remembers the size of one statement written; the largest is
    // largest_statement().
    void note_statement(std::size_t size) noexcept
    {
        if (size > m_largest_statement) m_largest_statement = size;
    }
    // Completes the dump: writes out what is buffered, puts `head` (when not
    // empty) before the whole text, makes the file durable and renames it
    // over the destination. Only a close() that returns means the dump
    // stands at the destination. Failure: tk_exception level 1 (the
    // unfinished file is removed, the destination untouched).
    void close(const std::string& head = {});

    bool is_open() const noexcept { return m_fd >= 0; }
    bool failed() const noexcept { return m_failed; }
    // The destination as given.
    const std::string& path() const noexcept { return m_path; }
    // Where the dump is written until it is complete.
    const std::string& unfinished_path() const noexcept { return m_temp; }
    std::size_t largest_statement() const noexcept { return m_largest_statement; }

private:
    int create_unique(std::string& name);
    void flush();
    void write_all(int fd, const char* data, std::size_t size);
    void copy_behind(int to_fd, std::size_t head_size);
    void put_in_place(const std::string& from);
    void discard() noexcept;
    std::string removed_note() const;
    [[noreturn]] void fail(const char* action, int error_number);

    std::string m_path;     // the destination as given
    std::string m_target;   // what is replaced: the destination, or the file its link names
    std::string m_temp;     // the unfinished file: m_target cut to fit + ".XXXXXX.incomplete"
    dmp_name_lock m_lock;   // the destination's name, locked until the end
    std::string m_buffer;
    std::string m_error;    // the failure's message, repeated by later calls
    int m_error_code = 0;
    int m_fd = -1;
    int m_ticket = -1;      // registration of the unfinished file (tk_unfinished_add)
    unsigned m_mode = 0;    // permission bits of the file replaced (0: none existed)
    bool m_failed = false;
    std::size_t m_largest_statement = 0;
};
