// Column descriptors (t_ftd) and table schemas (udb_schema): the neutral
// description of a table's columns that both sides of a conversion speak.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OLE/ole_var.h"

// Integer kinds: VT_I2, VT_I4, VT_BOOL, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8,
// VT_UI8 (VT_INT and VT_UINT are not in the group).
bool udb_is_integer_kind(ole_vartype vartype) noexcept;
// Numeric kinds: the integer kinds and VT_R4, VT_R8, VT_CY, VT_DECIMAL.
bool udb_is_numeric_kind(ole_vartype vartype) noexcept;

// Field type descriptor: one column. A plain record, copied by value.
struct t_ftd {
    std::uint32_t size = 0;       // characters (strings) or bytes (binary); 0 = unlimited / n.a.
    std::string name;             // column name
    ole_vartype vartype = VT_EMPTY;
    bool auto_increment = false;  // identity (auto-numbered) column
    bool not_null = false;        // the column refuses NULL
    ole_variant default_value;    // VT_EMPTY when the column has no default
    // Decimal columns: precision in bits 8-15, scale in bits 0-7. Date
    // columns: 0 character form, 1 date and time, 2 date, 3 time. Else 0.
    std::int32_t detail = 0;
    // Identity columns: the first value the source numbers from (its seed).
    std::int64_t identity_seed = 1;
    // The type as the source names it ("nvarchar(40)", "int identity"); ""
    // when the source does not say. Shown to the user, never interpreted.
    std::string source_type;
    // What the source itself says of the column, where it says it (empty or
    // -1 otherwise): its type name in lower case ("datetime2", "nvarchar",
    // "xml" ...), precision and scale (decimal digits; fraction digits of
    // the time types), collation name, a default expression that is no
    // literal as the source stores it ("(getdate())"), and the expression of
    // a computed column.
    std::string src_type;
    std::int32_t src_precision = -1;
    std::int32_t src_scale = -1;
    std::string collation;
    std::string default_expr;
    std::string computed;
    bool computed_persisted = false;  // the source stores the computed values
    // The destination computes the column itself (a generated column): rows
    // give it no value of their own.
    bool generated = false;
    // The COMMENT clause the destination gives the column (" COMMENT '...'",
    // the source's description), "" for none.
    std::string comment;

    t_ftd() = default;
    // Traces "Got field '<name>', vartype=.., size=.., b_not_null=..".
    t_ftd(std::uint32_t size_, std::string name_, ole_vartype vartype_, bool not_null_,
          bool auto_increment_, ole_variant default_value_ = {}, std::int32_t detail_ = 0);

    // Same column type: decimal and currency are equal either way round;
    // otherwise equal kinds, and for strings equal sizes. Names, flags and
    // defaults are not compared.
    bool operator==(const t_ftd& other) const;

    // Whether a value of this (source) column may be stored in the
    // destination column `dest` without loss (the merge rules).
    bool conform_to(const t_ftd& dest) const;
};

// A CHECK constraint of a table as the source stores it.
struct udb_check {
    std::string name;
    std::string definition;  // the source's own text, "([Qty]>(0))"
    // The source enforces it (it is not disabled).
    bool enforced = true;
};

// The ordered columns of a table. Column order is the table's order.
// Descriptors added as std::unique_ptr are owned and destroyed with the
// schema; descriptors added by reference (add_ref) belong to someone else
// and must outlive the schema.
class udb_schema {
public:
    using const_iterator = std::vector<t_ftd*>::const_iterator;

    // An empty schema; `owns` tells whether it owns its descriptors
    // (informative: ownership follows how each descriptor is added).
    explicit udb_schema(bool owns = true) : m_owns(owns) {}
    // A copy owns deep copies of every descriptor.
    udb_schema(const udb_schema& other);
    udb_schema& operator=(const udb_schema& other);
    udb_schema(udb_schema&&) noexcept = default;
    udb_schema& operator=(udb_schema&&) noexcept = default;
    virtual ~udb_schema();

    // Appends a descriptor the schema owns.
    void add(std::unique_ptr<t_ftd> field);
    void add(t_ftd field) { add(std::make_unique<t_ftd>(std::move(field))); }
    // Appends a descriptor owned elsewhere.
    void add_ref(t_ftd& field) { m_fields.push_back(&field); }

    std::size_t size() const noexcept { return m_fields.size(); }
    bool empty() const noexcept { return m_fields.empty(); }
    bool owns() const noexcept { return m_owns; }
    // Position past the end: std::out_of_range.
    const t_ftd& operator[](std::size_t i) const { return *m_fields.at(i); }
    t_ftd& operator[](std::size_t i) { return *m_fields.at(i); }
    // Iterates the descriptors (as pointers) in column order.
    const_iterator begin() const noexcept { return m_fields.begin(); }
    const_iterator end() const noexcept { return m_fields.end(); }

    // Whether a column of that name exists (case folded; first match).
    bool find_field(const std::string& name) const;
    // The first column of that name (case folded); absent: tk_mail_assertion.
    const t_ftd& get_field(const std::string& name) const;
    t_ftd& get_field(const std::string& name);
    // Size, kind and auto-increment flag of the named column; absent:
    // tk_mail_assertion.
    std::uint32_t get_field_size(const std::string& name) const;
    ole_vartype get_field_type(const std::string& name) const;
    bool is_field_auto(const std::string& name) const;

    // The table's CHECK constraints (source schemas; copied with the schema).
    std::vector<udb_check> checks;
    // The table's COMMENT option (" COMMENT='...'", the source's description;
    // copied with the schema), "" for none.
    std::string comment;

    // Whether every column of this (source) schema conforms to the column
    // at the same position of `dest`; column counts must be equal. Names
    // play no part.
    bool conform_to(const udb_schema& dest) const;

private:
    const t_ftd* lookup(const std::string& name) const;

    std::vector<t_ftd*> m_fields;                // column order
    std::vector<std::unique_ptr<t_ftd>> m_owned; // the descriptors this schema owns
    bool m_owns;
};
