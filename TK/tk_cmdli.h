// tk_cmdli: one pass over a program's arguments, classifying each against a
// caller's table of options. An option is matched by its whole name, up to
// the "=" that introduces its value: "--dumpfile" is not "--dump", and
// "--dump_syntax=old" is not "--dump". Arguments that break the table (an
// unknown name, a value missing or not expected, an option given twice) are
// reported as such, never taken for a near neighbour.
#pragma once

#include <span>
#include <vector>

// One row of the caller's option table.
struct tk_cmdli_option {
    int id;            // reported for an argument naming this option (>= 0)
    const char* name;  // e.g. "--dest"; the argument is "--dest=VALUE" or, for a flag, "--dump"
    bool takes_value;  // true: "name=value" (the value may be empty) or "name value"; false: the bare name
    // With takes_value: the bare name is accepted too (its value is "").
    bool value_optional = false;
};

// What is wrong with an argument that looks like an option but breaks the table.
enum class tk_cmdli_problem {
    none,
    unknown,           // begins with "--" and names no option of the table
    missing_value,     // an option that takes a value, given without "=" and without a value after it
    unexpected_value,  // a flag given with "=..."
    repeated,          // an option met before in the same arguments
};

class tk_cmdli {
public:
    static constexpr int free_id = -1;  // an argument that does not begin with "--"
    static constexpr int bad_id = -2;   // an option argument that breaks the table (see problem())

    // Positions on the first argument after the program name and classifies
    // it. The argument vector and the table must outlive the scanner: values
    // point into the arguments.
    tk_cmdli(int argc, char* const* argv, std::span<const tk_cmdli_option> table);
    virtual ~tk_cmdli();

    // Moves to the next argument and classifies it (past the value of an
    // option written "name value"). Requires has_more().
    virtual void next();
    // True while an argument is under the cursor.
    virtual bool has_more() const { return m_remaining > 0; }

    // Identifier of the matched row, free_id or bad_id. Requires has_more().
    int id() const;
    // Text after "=" for a matched option ("" for a flag); the whole
    // argument for a free or bad one. Requires has_more().
    const char* value() const;
    // The whole argument under the cursor. Requires has_more().
    const char* argument() const;
    // True when the current option's value is the argument after it
    // ("--dest out.sql"). Requires has_more().
    bool value_apart() const;
    // Why a bad_id argument was refused (none otherwise). Requires has_more().
    tk_cmdli_problem problem() const;

    // Free arguments met so far, in order.
    int free_count() const { return static_cast<int>(m_free.size()); }
    const char* free_arg(int index) const;

private:
    void classify();

    std::span<const tk_cmdli_option> m_table;
    const char* m_value = nullptr;
    int m_id = free_id;
    tk_cmdli_problem m_problem = tk_cmdli_problem::none;
    bool m_value_apart = false;  // the value is the next argument, skipped by next()
    std::vector<const char*> m_free;
    std::vector<int> m_seen;  // identifiers met so far
    char* const* m_cursor;
    int m_remaining;
};
