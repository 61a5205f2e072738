// tk_cmdli: the argument scanner. Every misuse is a tk_mail_assertion.
#include "TK/tk_cmdli.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "TK/tk_errco.h"
#include "TK/tk_singl.h"

// argv[0], the program name, is skipped. With argc 0 nothing remains, so has_more() is false from
// the start and no argument is classified. Example: argc 3 leaves 2 arguments, starting at
// argv[1].
tk_cmdli::tk_cmdli(int argc, char* const* argv, std::span<const tk_cmdli_option> table)
    : m_table(table), m_cursor(argc > 0 ? argv + 1 : argv), m_remaining(argc > 0 ? argc - 1 : 0)
{
    TK_ASSERT(argv != nullptr || argc == 0);
    // Classifying here makes id(), value() and the rest valid right after construction, before any
    // next().
    if (m_remaining != 0) classify();
}

tk_cmdli::~tk_cmdli() = default;

void tk_cmdli::next()
{
    TK_ASSERT(has_more());
    // An option written "name value" uses two arguments, so the value is stepped over and never
    // classified as free: from "--dest out.sql x" the cursor moves straight to "x".
    const int step = m_value_apart ? 2 : 1;
    m_cursor += step;
    m_remaining -= step;
    // classify() requires an argument under the cursor, so nothing is classified past the end.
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

const char* tk_cmdli::argument() const
{
    TK_ASSERT(has_more());
    return *m_cursor;
}

bool tk_cmdli::value_apart() const
{
    TK_ASSERT(has_more());
    return m_value_apart;
}

tk_cmdli_problem tk_cmdli::problem() const
{
    TK_ASSERT(has_more());
    return m_problem;
}

const char* tk_cmdli::free_arg(int index) const
{
    TK_ASSERT(index >= 0 && index < free_count());
    return m_free[static_cast<std::size_t>(index)];
}

void tk_cmdli::classify()
{
    TK_ASSERT(has_more());
    const char* arg = *m_cursor;
    TK_ASSERT(arg != nullptr);
    m_value = arg;
    m_problem = tk_cmdli_problem::none;
    m_value_apart = false;
    // Anything not beginning with "--", including "-x", is free and is recorded in order for
    // free_arg().
    if (std::strncmp(arg, "--", 2) != 0) {
        m_id = free_id;
        m_free.push_back(arg);
        return;
    }
    // Only the accepting branch below replaces bad_id, so every problem leaves it.
    m_id = bad_id;
    const char* equals = std::strchr(arg, '=');
    // The name ends at the first "=" and is compared whole with each row: "--dump_syntax=old"
    // gives "--dump_syntax", which never matches "--dump".
    const std::string_view name(arg, equals ? static_cast<std::size_t>(equals - arg) : std::strlen(arg));
    const auto row = std::find_if(m_table.begin(), m_table.end(), [&](const tk_cmdli_option& o) {
        TK_ASSERT(o.name != nullptr && o.id >= 0);
        return name == o.name;
    });
    if (row == m_table.end()) {
        m_problem = tk_cmdli_problem::unknown;
    } else if (row->takes_value && !equals && !row->value_optional &&
               (m_remaining < 2 || std::strncmp(m_cursor[1], "--", 2) == 0)) {
        // "--dest" last, or followed by another option: no value.
        m_problem = tk_cmdli_problem::missing_value;
    } else if (!row->takes_value && equals) {
        m_problem = tk_cmdli_problem::unexpected_value;
    } else if (std::find(m_seen.begin(), m_seen.end(), row->id) != m_seen.end()) {
        // Only accepted occurrences enter m_seen, so a refused first try does not make a later one
        // repeated.
        m_problem = tk_cmdli_problem::repeated;
    } else {
        m_seen.push_back(row->id);
        m_id = row->id;
        // For a flag or an optional value given bare, arg + name.size() is the terminating NUL, so
        // the value is "". "--dest=" also gives "".
        m_value = equals ? equals + 1 : arg + name.size();
        if (row->takes_value && !equals && !row->value_optional) {
            // The missing_value test above guarantees a next argument here, and that it does not
            // begin with "--".
            m_value = m_cursor[1];  // "--dest out.sql"
            m_value_apart = true;
        }
    }
}
