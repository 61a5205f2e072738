// T-SQL script loader: BULK INSERT of character data files, as SQL Server
// reads them: field and row terminators (escapes, hex, several characters),
// FIRSTROW/LASTROW, KEEPIDENTITY/KEEPNULLS, CSV with FIELDQUOTE, code pages
// and widechar (UTF-16) files, MAXERRORS. A relative path is taken from the
// script's folder.
#include "tds_script.h"

#include <fstream>
#include <iostream>
#include <sstream>

#include "tds_compute.h"
#include "tds_text.h"

namespace tds {
namespace {

// A terminator as written in WITH: \t \n \r \0 \\ escapes, or 0xNN hex.
std::string terminator(const std::string& s)
{
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        std::string out;
        for (size_t k = 2; k + 1 < s.size(); k += 2) out += static_cast<char>(std::stoi(s.substr(k, 2), nullptr, 16));
        return out;
    }
    std::string out;
    for (size_t k = 0; k < s.size(); ++k) {
        if (s[k] == '\\' && k + 1 < s.size()) {
            const char c = s[++k];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
        } else {
            out += s[k];
        }
    }
    return out;
}

struct bulk_options {
    std::string field = "\t", row = "\n", quote = "\"";
    int64_t first = 1, last = 0, max_errors = 10;
    bool keep_identity = false, keep_nulls = false, csv = false, widechar = false;
    int codepage = 0;  // 0: UTF-8 when the file is valid UTF-8, else 1252
};

bool is_utf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Splits text into records of fields. A row terminator ending in \n also
// ends a row at \r\n (SQL Server's rule for \n; Windows data files).
class record_reader {
public:
    record_reader(std::string_view text, const bulk_options& o) : s_(text), o_(o)
    {
        row_ = o.row;
        if (!row_.empty() && row_.back() == '\n') {
            row_cr_ = row_;
            row_cr_.insert(row_cr_.size() - 1, "\r");
        }
    }

    bool at_end() const { return at_ >= s_.size(); }

    // The next record's fields; false at the end of the text.
    bool next(std::vector<std::string>& fields)
    {
        fields.clear();
        if (at_ >= s_.size()) return false;
        std::string cur;
        for (;;) {
            if (o_.csv && s_.compare(at_, o_.quote.size(), o_.quote) == 0 && cur.empty()) {
                at_ += o_.quote.size();
                for (;;) {
                    if (at_ >= s_.size()) break;
                    if (s_.compare(at_, o_.quote.size(), o_.quote) == 0) {
                        if (s_.compare(at_ + o_.quote.size(), o_.quote.size(), o_.quote) == 0) {
                            cur += o_.quote;
                            at_ += 2 * o_.quote.size();
                            continue;
                        }
                        at_ += o_.quote.size();
                        break;
                    }
                    cur += s_[at_++];
                }
            }
            if (at_ >= s_.size()) {
                fields.push_back(std::move(cur));
                return true;
            }
            if (!row_cr_.empty() && s_.compare(at_, row_cr_.size(), row_cr_) == 0) {
                at_ += row_cr_.size();
                fields.push_back(std::move(cur));
                return true;
            }
            if (s_.compare(at_, row_.size(), row_) == 0) {
                at_ += row_.size();
                fields.push_back(std::move(cur));
                return true;
            }
            if (s_.compare(at_, o_.field.size(), o_.field) == 0) {
                at_ += o_.field.size();
                fields.push_back(std::move(cur));
                cur.clear();
                continue;
            }
            // Plain characters up to the next possible terminator start.
            const size_t stop = s_.find_first_of(stops(), at_ + 1);
            const size_t e = stop == std::string_view::npos ? s_.size() : stop;
            cur.append(s_.substr(at_, e - at_));
            at_ = e;
        }
    }

private:
    const std::string& stops()
    {
        if (stops_.empty()) {
            stops_ += o_.field[0];
            stops_ += row_[0];
            if (!row_cr_.empty()) stops_ += '\r';
            if (o_.csv) stops_ += o_.quote[0];
        }
        return stops_;
    }

    std::string_view s_;
    const bulk_options& o_;
    std::string row_, row_cr_, stops_;
    size_t at_ = 0;
};

} // namespace

void script_loader::bulk_insert()
{
    expect("BULK");
    expect("INSERT");
    table_def& t = table_of(object());
    expect("FROM");
    const token file_tok = next();
    if (file_tok.kind != tok::string && file_tok.kind != tok::nstring)
        fail_at(file_tok, "Incorrect syntax near '" + file_tok.text + "'.");
    bulk_options o;
    bool field_given = false;
    if (accept("WITH")) {
        expect_op('(');
        do {
            const std::string opt = upper(name());
            std::string value;
            if (accept_op('=')) {
                const token& v = next();
                value = v.text;
            }
            if (opt == "FIELDTERMINATOR") o.field = terminator(value), field_given = true;
            else if (opt == "ROWTERMINATOR") o.row = terminator(value);
            else if (opt == "FIRSTROW") o.first = std::atoll(value.c_str());
            else if (opt == "LASTROW") o.last = std::atoll(value.c_str());
            else if (opt == "MAXERRORS") o.max_errors = std::atoll(value.c_str());
            else if (opt == "KEEPIDENTITY") o.keep_identity = true;
            else if (opt == "KEEPNULLS") o.keep_nulls = true;
            else if (opt == "FIELDQUOTE") o.quote = value;
            else if (opt == "FORMAT") o.csv = ci_equal(value, "CSV");
            else if (opt == "DATAFILETYPE") {
                if (ci_equal(value, "widechar")) o.widechar = true;
                else if (!ci_equal(value, "char"))
                    fail("DATAFILETYPE '" + value + "' is not read by this server (char and widechar are)");
            } else if (opt == "CODEPAGE") {
                if (ci_equal(value, "ACP") || ci_equal(value, "RAW") || ci_equal(value, "OEM")) o.codepage = 1252;
                else o.codepage = std::atoi(value.c_str());
                if (o.codepage != 1252 && o.codepage != 65001 && o.codepage != 28591)
                    fail("CODEPAGE '" + value + "' is not read by this server (65001, 1252/ACP/RAW, 28591 are)");
            } else if (opt == "FORMATFILE" || opt == "ERRORFILE") {
                fail(opt + " is not supported by this server");
            }
            // CHECK_CONSTRAINTS, FIRE_TRIGGERS, TABLOCK, BATCHSIZE, ROWS_PER_BATCH,
            // KILOBYTES_PER_BATCH, ORDER: accepted.
            if (opt == "ORDER" && at_op('(')) group_skip();
        } while (accept_op(','));
        expect_op(')');
    }
    if (o.csv && !field_given) o.field = ",";
    if (o.field.empty() || o.row.empty() || o.quote.empty()) fail("a terminator may not be empty");

    // The file: relative to the script's folder.
    std::string path = file_tok.text;
    if (path.empty() || path[0] != '/') {
        const size_t slash = file_.find_last_of('/');
        if (slash != std::string::npos) path = file_.substr(0, slash + 1) + path;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail_at(file_tok, "Cannot bulk load. The file \"" + file_tok.text +
                              "\" does not exist or you don't have file access rights.");
    std::stringstream buf;
    buf << in.rdbuf();
    std::string raw = buf.str();
    std::string text;
    if (o.widechar) {
        if (raw.substr(0, 2) == "\xFF\xFE") raw.erase(0, 2);
        text = utf16le_to_utf8(raw);
    } else {
        if (raw.substr(0, 3) == "\xEF\xBB\xBF") raw.erase(0, 3);
        if (o.codepage == 65001 || (o.codepage == 0 && is_utf8(raw))) text = std::move(raw);
        else text = decode_script(raw, o.codepage == 0 ? 1252 : o.codepage, path);
    }

    // The file's fields go to the columns in order (computed columns have none).
    std::vector<int> file_cols;
    for (size_t k = 0; k < t.cols.size(); ++k)
        if (t.cols[k].computed.empty()) file_cols.push_back(static_cast<int>(k));
    std::vector<int> targets;
    for (int k : file_cols)
        if (!t.cols[static_cast<size_t>(k)].identity || o.keep_identity) targets.push_back(k);
    table_def* saved_identity = identity_insert_;
    if (o.keep_identity) identity_insert_ = &t;

    record_reader reader(text, o);
    std::vector<std::string> fields;
    std::vector<row> pending;
    int64_t number = 0, errors = 0;
    const std::string where = file_ + ":" + std::to_string(batch_line_ + toks_[stmt_start_].line - 1) + ": ";
    try {
        while (reader.next(fields)) {
            ++number;
            if (number < o.first) continue;
            if (o.last > 0 && number > o.last) break;
            if (fields.size() == 1 && fields[0].empty() && reader.at_end()) break;  // a last empty line
            std::string problem;
            std::vector<std::optional<cell>> vals;
            if (fields.size() != file_cols.size()) {
                problem = "has " + std::to_string(fields.size()) + " fields, the table " + std::to_string(file_cols.size()) +
                          " columns";
            }
            for (size_t f = 0; problem.empty() && f < file_cols.size(); ++f) {
                const column_def& c = t.cols[static_cast<size_t>(file_cols[f])];
                if (c.identity && !o.keep_identity) continue;
                const std::string& v = fields[f];
                if (v.empty()) {
                    // Empty: NULL with KEEPNULLS, else the column's default.
                    if (o.keep_nulls) vals.emplace_back(cell{});
                    else vals.emplace_back();
                    continue;
                }
                literal lit;
                if (is_binary_kind(c.type.t) || is_clr_kind(c.type.t)) {
                    lit.kind = literal::hex;
                    lit.text = v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X') ? v.substr(2) : v;
                } else {
                    lit.kind = is_unicode_kind(c.type.t) || c.type.t == sql_type::xml ? literal::nstring : literal::string;
                    lit.text = v;
                }
                std::string err;
                auto cv = convert_literal(lit, c.type, date_order::ymd, err);
                if (!cv) {
                    problem = "column " + std::to_string(f + 1) + " (" + c.name + "): " + err;
                    break;
                }
                vals.emplace_back(std::move(*cv));
            }
            if (problem.empty()) {
                try {
                    pending.push_back(build_row(t, targets, vals, toks_[stmt_start_]));
                } catch (const statement_error& e) {
                    problem = e.message;
                }
            }
            if (!problem.empty()) {
                std::cerr << where << "Bulk load data conversion error, row " << number << ": " << problem << "\n";
                if (++errors > o.max_errors) {
                    identity_insert_ = saved_identity;
                    fail_at(toks_[stmt_start_], "The bulk load failed: more than " + std::to_string(o.max_errors) +
                                                    " rows with errors (MAXERRORS).");
                }
            }
        }
    } catch (...) {
        identity_insert_ = saved_identity;
        throw;
    }
    identity_insert_ = saved_identity;
    t.rows.reserve(t.rows.size() + pending.size());
    for (auto& r : pending) t.rows.push_back(std::move(r));
    rowcount_ = static_cast<int64_t>(pending.size());
}

} // namespace tds
