// One row of a SQL Server result as a udb_record of odb_field values, and the
// OLE DB type -> variant kind table the schema and the values share.
#pragma once

#include <memory>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "MSS/odb_coli.h"
#include "OLE/ole_var.h"
#include "UDB/udb_rec.h"

// A value as the driver delivered it: text (UTF-8) or raw bytes, or NULL.
// A long binary value read in chunks is in `bytes` (`in_bytes`), ready to
// become the field's byte array without a copy.
struct odb_value {
    odb_value() = default;
    odb_value(bool null_, std::string data_) : null(null_), data(std::move(data_)) {}

    bool null = true;
    std::string data;
    std::vector<std::uint8_t> bytes;
    bool in_bytes = false;
};

// A value of at least this many bytes moves from the buffer it was read
// into to its field (no copy), and a buffer left with more room than this
// is freed rather than kept for the next row.
inline constexpr std::size_t odb_large_value = 64 * 1024;

// A field whose text form turns the empty date of a pure time (1899-12-30)
// into "0000-00-00" (with a time) or "00:00:00" (date alone).
// A date/time text with its year written in four digits: "1-01-01" ->
// "0001-01-01"; other texts unchanged.
std::string odb_four_digit_year(const std::string& text);

class odb_field : public udb_field {
public:
    using udb_field::udb_field;
    ~odb_field() override;
    std::string to_string() const override;
    std::unique_ptr<udb_field> clone() const override;
};

class odb_record : public udb_record {
public:
    // No fields yet.
    odb_record();
    // Builds one field per column from the row's values (same positions).
    odb_record(const std::vector<odb_column_info>& columns, std::vector<odb_value> values);
    ~odb_record() override;

    // Takes the values of another row of the same columns, reusing the
    // fields this record holds (a record kept for the next row allocates
    // nothing new); a record whose fields are not one per column gets new
    // ones. A large value (odb_large_value) changes places with the field's
    // storage instead of being copied: `values` keeps buffers to read the
    // next row into, none larger than odb_large_value.
    void refill(const std::vector<odb_column_info>& columns, std::vector<odb_value>& values);

    // The variant kind of an OLE DB type number (VT_BLOB for every type
    // without a kind of its own: bytes, GUID, variant, date, time...).
    static ole_vartype get_vartype(int oledb_type);

    // The field of a non-NULL value of the column: dates parsed (an
    // unparsable date is the all-zero date), binary kinds from hexadecimal
    // text, a uniqueidentifier's 32 digits in text order as 16 bytes, the
    // empty text an empty string for string columns and VT_EMPTY otherwise.
    static std::unique_ptr<odb_field> get_field(const odb_column_info& column, const std::string& text);
    // The value get_field holds.
    static ole_variant get_value(const odb_column_info& column, const std::string& text);

private:
    // Sets the field to the value of one column of a row (its size, its
    // exact text).
    static void set_value(udb_field& field, const odb_column_info& column, odb_value& value, std::size_t at);
};
