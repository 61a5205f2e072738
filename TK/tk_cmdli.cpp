// tk_cmdli: the argument scanner. Every misuse is a tk_mail_assertion.
#include "TK/tk_cmdli.h"

#include <cstring>

#include "TK/tk_errco.h"
#include "TK/tk_singl.h"

tk_cmdli::tk_cmdli(int argc, char* const* argv, const tk_cmdli_option* table)
    : m_table(table), m_cursor(argc > 0 ? argv + 1 : argv), m_remaining(argc > 0 ? argc - 1 : 0)
{
    TK_ASSERT(table != nullptr && (argv != nullptr || argc == 0));
    if (m_remaining != 0) classify();
}

tk_cmdli::~tk_cmdli() = default;

void tk_cmdli::next()
{
    TK_ASSERT(has_more());
    ++m_cursor;
    --m_remaining;
    if (has_more()) classify();
}

int tk_cmdli::id() const
{
    TK_ASSERT(has_more());
    return m_id;
}

const char* tk_cmdli::value() const
{
    TK_ASSERT(has_more());
    return m_value;
}

const char* tk_cmdli::free_arg(int index) const
{
    TK_ASSERT(index >= 0 && index < m_free_count);
    return m_free[index];
}

void tk_cmdli::classify()
{
    TK_ASSERT(has_more());
    const char* arg = *m_cursor;
    TK_ASSERT(arg != nullptr);
    const tk_cmdli_option* row = m_table;
    std::size_t length = 0;
    for (;; ++row) {
        TK_ASSERT(row->prefix != nullptr);
        length = std::strlen(row->prefix);
        if (std::strncmp(arg, row->prefix, length) == 0) break;
    }
    m_value = arg + length;
    if (length != 0) {
        m_id = row->id;
        return;
    }
    m_id = -1;
    TK_ASSERT(m_free_count < max_free_args);
    m_free[m_free_count++] = arg;
}
