// Records: field ownership and case-folded name lookups.
#include "UDB/udb_rec.h"

#include <typeinfo>

#include "TK/tk_errco.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"

udb_field::~udb_field() = default;

std::unique_ptr<udb_field> udb_field::clone() const
{
    return std::make_unique<udb_field>(*this);
}

udb_record::~udb_record() = default;

void udb_record::add(std::unique_ptr<udb_field> field)
{
    TK_ASSERT(field != nullptr);
    m_fields.push_back(std::move(field));
}

void udb_record::assign(const udb_record& other)
{
    // Shrinking drops the surplus fields; growing adds null slots, which the clone branch below
    // then fills.
    m_fields.resize(other.size());
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        const udb_field& from = other[i];
        // typeid compares the dynamic kinds of the held field and the original. On a match the
        // held field object is assigned in place; a null slot or a field of another kind is
        // replaced by a clone, so the slot ends up of the original's kind.
        if (m_fields[i] && typeid(*m_fields[i]) == typeid(from))
            *m_fields[i] = from;
        else
            m_fields[i] = from.clone();
    }
}

void udb_record::release_storage_over(std::size_t bytes) noexcept
{
    // The call reaches every field; add refuses null fields, and assign fills every slot it
    // creates.
    for (const auto& field : m_fields) field->release_storage_over(bytes);
}

bool udb_record::find_field(const std::string& name) const
{
    tk_trace(1, "udb_record::find_field(%s)", name.c_str());
    for (const auto& f : m_fields) {
        tk_trace(1, "Processing %s", f->name.c_str());
        // The first case-folded match wins, so of the fields "Name" and "NAME", the first added is
        // the one found.
        if (tk_iequal(f->name, name)) return true;
    }
    return false;
}

const udb_field& udb_record::get_field(const std::string& name) const
{
    tk_trace(1, "udb_schema::find_field(%s)", name.c_str());
    for (const auto& f : m_fields)
        if (tk_iequal(f->name, name)) return *f;
    // There is no fallback field: a missing name always fails here through TK_FAIL.
    TK_FAIL("the record has no field \"" + name + "\"");
}

udb_field& udb_record::get_field(const std::string& name)
{
    return const_cast<udb_field&>(static_cast<const udb_record&>(*this).get_field(name));
}

void udb_record::prefetch(bool for_writing) const noexcept
{
    for (const auto& field : m_fields) {
        const char* p = reinterpret_cast<const char*>(field.get());
        // One prefetch is issued every 64 bytes across the field object itself; if the object were
        // 150 bytes, the offsets would be 0, 64 and 128. Heap storage the value points to is not
        // touched.
        for (std::size_t at = 0; at < sizeof(udb_field); at += 64) {
            // The read/write argument of __builtin_prefetch must be a compile-time constant, so
            // the flag chooses between two calls instead of being passed through.
            if (for_writing)
                __builtin_prefetch(p + at, 1);
            else
                __builtin_prefetch(p + at, 0);
        }
    }
}
