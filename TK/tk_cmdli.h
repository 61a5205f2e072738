// tk_cmdli: one pass over a program's arguments, classifying each against a
// caller's table of option prefixes (first prefix match in table order).
#pragma once

// One row of the caller's option table. The table ends with a row whose
// prefix is "" (its identifier is never reported).
struct tk_cmdli_option {
    int id;
    const char* prefix;  // includes the "=" of options that take a value
};

class tk_cmdli {
public:
    static constexpr int max_free_args = 20;

    // Positions on the first argument after the program name and classifies
    // it. The argument vector and the table must outlive the scanner: values
    // point into the arguments.
    tk_cmdli(int argc, char* const* argv, const tk_cmdli_option* table);
    virtual ~tk_cmdli();

    // Moves to the next argument and classifies it. Requires has_more().
    virtual void next();
    // True while an argument is under the cursor.
    virtual bool has_more() const { return m_remaining > 0; }

    // Identifier of the matched row, or -1 for a free (non-option) argument.
    // Requires has_more().
    int id() const;
    // Text after the matched prefix; the whole argument for a free one.
    // Requires has_more().
    const char* value() const;

    // Free arguments met so far, in order.
    int free_count() const { return m_free_count; }
    const char* free_arg(int index) const;

private:
    void classify();

    const tk_cmdli_option* m_table;
    const char* m_value = nullptr;
    int m_id = -1;
    int m_free_count = 0;
    const char* m_free[max_free_args] = {};
    char* const* m_cursor;
    int m_remaining;
};
