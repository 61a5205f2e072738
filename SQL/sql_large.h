// The text of a large value in pieces: the INSERT literal of a large byte
// array or text (exactly as get_fld_append_str writes it) or its LOAD DATA
// field (exactly as sql_load_data_field makes of that literal), rendered a
// piece at a time where it goes (a dump file, a LOAD DATA feed, a
// statement), so that no whole copy of the text is held beside the value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class udb_field;

class sql_large_text {
public:
    enum class form {
        literal,    // 0x and two hexadecimal digits a byte; a text quoted, \0 \r \\ \' escaped
        load_data,  // quoted, \0 \\ \' \n \r \t escaped (bytes and text alike)
    };

    // The text of a byte array or a text value (sql_is_large), which must
    // outlive this and stay unchanged.
    sql_large_text(const udb_field& value, form f);

    // Its exact size in bytes.
    std::size_t size() const noexcept { return m_size; }

    // Appends the next piece, rendered from at most `bytes` bytes of the
    // value, to `out`; false, with nothing appended, once all of it was.
    bool next(std::string& out, std::size_t bytes = 64 * 1024);

    // Starts again from the beginning.
    void rewind() noexcept
    {
        m_at = 0;
        m_opened = m_closed = false;
    }

private:
    std::string_view m_data;
    bool m_binary;
    form m_form;
    std::size_t m_size = 0;
    std::size_t m_at = 0;
    bool m_opened = false;
    bool m_closed = false;
};
