// The ordered list behind a table's indexes and a database's foreign keys:
// members in the order they were added, reached by position or by name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "TK/tk_fold.h"

// T has a public `name`; names compare case folded.
template <class T>
class udb_named_list {
public:
    using container = std::vector<T>;
    using const_iterator = typename container::const_iterator;
    using iterator = typename container::iterator;

    // Appends a copy (no name check here).
    void add(T item) { m_items.push_back(std::move(item)); }
    void clear() noexcept { m_items.clear(); }
    std::size_t size() const noexcept { return m_items.size(); }
    bool empty() const noexcept { return m_items.empty(); }
    // Position past the end: std::out_of_range.
    const T& operator[](std::size_t i) const { return m_items.at(i); }
    T& operator[](std::size_t i) { return m_items.at(i); }
    const_iterator begin() const noexcept { return m_items.begin(); }
    const_iterator end() const noexcept { return m_items.end(); }
    iterator begin() noexcept { return m_items.begin(); }
    iterator end() noexcept { return m_items.end(); }

protected:
    // The first member named `name` (case folded), or null.
    const T* find_named(const std::string& name) const
    {
        auto it = std::find_if(m_items.begin(), m_items.end(),
                               [&](const T& item) { return tk_iequal(item.name, name); });
        return it == m_items.end() ? nullptr : &*it;
    }

    container m_items;
};
