// Records: one row as an ordered list of named values (udb_field).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OLE/ole_var.h"

// One value of a row: the value, the declared size of its column and the
// column name. Sources derive from it to render values their own way
// (to_string is virtual in ole_variant).
class udb_field : public ole_variant {
public:
    std::int32_t size = 0;  // declared size of the column the value came from
    std::string name;       // column name
    // The source's own text of a date/time value whose kind keeps less of it
    // (a datetime's milliseconds past a rounded second); empty otherwise.
    std::string exact;

    udb_field() = default;
    udb_field(ole_variant value, std::int32_t size_, std::string name_)
        : ole_variant(std::move(value)), size(size_), name(std::move(name_))
    {
    }
    udb_field(const udb_field&) = default;
    udb_field(udb_field&&) = default;
    udb_field& operator=(const udb_field&) = default;
    udb_field& operator=(udb_field&&) = default;
    ~udb_field() override;

    // A copy of the same derived kind (a source's field keeps rendering its
    // value its own way in the copy).
    virtual std::unique_ptr<udb_field> clone() const;
};

// One row: the fields in column order, owned by the record.
class udb_record {
public:
    udb_record() = default;
    udb_record(udb_record&&) noexcept = default;
    udb_record& operator=(udb_record&&) noexcept = default;
    udb_record(const udb_record&) = delete;
    udb_record& operator=(const udb_record&) = delete;
    virtual ~udb_record();

    // Appends a field (the record owns it; a null pointer: tk_mail_assertion).
    void add(std::unique_ptr<udb_field> field);
    void add(udb_field field) { add(std::make_unique<udb_field>(std::move(field))); }

    // Makes this record a copy of `other`, field by field, each copy of the
    // same derived kind as its original; the fields it already holds are
    // reused when they are of that kind (a record kept for the next row
    // allocates nothing new).
    void assign(const udb_record& other);
    // Exchanges the fields of the two records (nothing is copied).
    void swap_fields(udb_record& other) noexcept { m_fields.swap(other.m_fields); }
    // Drops every field.
    void clear() noexcept { m_fields.clear(); }
    // Frees the storage of every value with room for more than `bytes`
    // bytes (ole_variant::release_storage_over), once the row is past its
    // use: a record kept for reuse does not hold on to a large value.
    void release_storage_over(std::size_t bytes) noexcept;

    // Asks the memory for every field at once, ahead of their use: the
    // fields of a record kept for reuse, or handed to another thread, are
    // mostly out of the cache, and waiting for each in turn costs more than
    // the work on it. `for_writing` when the fields are about to change.
    void prefetch(bool for_writing = false) const noexcept;

    std::size_t size() const noexcept { return m_fields.size(); }
    bool empty() const noexcept { return m_fields.empty(); }
    // Position past the end: std::out_of_range.
    const udb_field& operator[](std::size_t i) const { return *m_fields.at(i); }
    udb_field& operator[](std::size_t i) { return *m_fields.at(i); }

    // Whether a field of that name exists (case folded; first match).
    bool find_field(const std::string& name) const;
    // The first field of that name (case folded); absent: tk_mail_assertion.
    const udb_field& get_field(const std::string& name) const;
    udb_field& get_field(const std::string& name);

private:
    std::vector<std::unique_ptr<udb_field>> m_fields;
};
