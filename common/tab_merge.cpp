// Merging into existing tables: the conformity of a source table with an
// existing one, and the foreign-key order of the tables.
#include "common/tab_merge.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "SQL/sql_init.h"
#include "SQL/sql_util.h"
#include "TK/tk_fold.h"
#include "TK/tk_singl.h"
#include "common/tab_plan.h"

namespace {

// The destination column's type as its server names it; for a destination
// that does not say, the type this engine writes for its kind.
std::string dest_type(const t_ftd& d)
{
    if (!d.source_type.empty()) return d.source_type;
    std::string text = get_native_type(d.vartype, d.size, d.detail);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string tab_merge_refusal(const udb_schema& source, const udb_indexes& indexes, const udb_schema& dest)
{
    tk_trace(2, "tab_merge_refusal");
    if (source.size() != dest.size())
        return "the source has " + std::to_string(source.size()) + (source.size() == 1 ? " column" : " columns") +
               ", the destination table " + std::to_string(dest.size());
    const std::vector<std::string> created = sql_created_types(source, indexes);
    for (std::size_t i = 0; i < source.size(); ++i) {
        const t_ftd& s = source[i];
        const t_ftd& d = dest[i];
        if (s.conform_to(d)) continue;
        if (!d.source_type.empty() && i < created.size() && sql_same_type(d.source_type, created[i])) continue;
        tk_trace(2, "Column #%d doesn't conform", static_cast<int>(i + 1));
        std::string text = "column '" + s.name + "' is " + plan_source_type(s) + " in the source, " + dest_type(d) +
                           " in the destination";
        if (!tk_iequal(s.name, d.name)) text += " (column '" + d.name + "')";
        return text;
    }
    return {};
}

namespace {

// Tarjan's strongly connected components of the graph child -> parents.
class cycle_finder {
public:
    explicit cycle_finder(const std::vector<std::vector<std::size_t>>& parents)
        : component(parents.size(), 0), m_parents(parents), m_index(parents.size(), -1), m_low(parents.size(), 0),
          m_on_stack(parents.size(), false)
    {
        for (std::size_t v = 0; v < parents.size(); ++v)
            if (m_index[v] < 0) visit(v);
    }

    std::vector<std::size_t> component;  // the component of each entry

private:
    void visit(std::size_t v)
    {
        m_index[v] = m_low[v] = m_next++;
        m_stack.push_back(v);
        m_on_stack[v] = true;
        for (std::size_t p : m_parents[v]) {
            if (m_index[p] < 0) {
                visit(p);
                m_low[v] = std::min(m_low[v], m_low[p]);
            } else if (m_on_stack[p]) {
                m_low[v] = std::min(m_low[v], m_index[p]);
            }
        }
        if (m_low[v] != m_index[v]) return;
        for (;;) {
            const std::size_t w = m_stack.back();
            m_stack.pop_back();
            m_on_stack[w] = false;
            component[w] = m_components;
            if (w == v) break;
        }
        ++m_components;
    }

    const std::vector<std::vector<std::size_t>>& m_parents;
    std::vector<int> m_index;
    std::vector<int> m_low;
    std::vector<bool> m_on_stack;
    std::vector<std::size_t> m_stack;
    int m_next = 0;
    std::size_t m_components = 0;
};

}  // namespace

tab_copy_order tab_order_by_keys(std::size_t count, const std::vector<std::pair<std::size_t, std::size_t>>& links)
{
    tk_trace(2, "tab_order_by_keys(%d entries, %d links)", static_cast<int>(count), static_cast<int>(links.size()));
    std::vector<std::vector<std::size_t>> all(count);
    std::vector<bool> self(count, false);
    for (const auto& [child, parent] : links) {
        if (child >= count || parent >= count) continue;
        if (child == parent) self[child] = true;
        else if (std::find(all[child].begin(), all[child].end(), parent) == all[child].end())
            all[child].push_back(parent);
    }
    const cycle_finder finder(all);
    const std::vector<std::size_t>& component = finder.component;

    tab_copy_order out;
    out.parents.resize(count);
    std::vector<std::vector<std::size_t>> children(count);
    std::vector<std::size_t> waiting(count, 0);
    for (std::size_t c = 0; c < count; ++c)
        for (std::size_t p : all[c]) {
            if (component[p] == component[c]) continue;  // the cycle is broken here
            out.parents[c].push_back(p);
            children[p].push_back(c);
            ++waiting[c];
        }
    // The cycles: components of several entries, and entries that refer to
    // themselves.
    std::vector<std::size_t> members(count, 0);
    for (std::size_t v = 0; v < count; ++v) ++members[component[v]];
    std::vector<bool> listed(count, false);
    for (std::size_t v = 0; v < count; ++v) {
        const std::size_t c = component[v];
        if (listed[c] || (members[c] == 1 && !self[v])) continue;
        listed[c] = true;
        std::vector<std::size_t> cycle;
        for (std::size_t w = v; w < count; ++w)
            if (component[w] == c) cycle.push_back(w);
        out.cycles.push_back(std::move(cycle));
    }
    // Parents first, else list order.
    std::set<std::size_t> ready;
    for (std::size_t v = 0; v < count; ++v)
        if (waiting[v] == 0) ready.insert(v);
    while (!ready.empty()) {
        const std::size_t v = *ready.begin();
        ready.erase(ready.begin());
        out.order.push_back(v);
        for (std::size_t c : children[v])
            if (--waiting[c] == 0) ready.insert(c);
    }
    TK_ASSERT(out.order.size() == count);
    return out;
}
