// T-SQL tokenizer: names (plain, [bracketed], "quoted"), string literals
// ('...' and N'...'), numbers, 0x binary literals, @variables, operators.
// Comments (--, nested /* */) and white space are skipped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tds {

enum class tok : unsigned char { name, qname, string, nstring, number, hex, variable, op, end };

struct token {
    tok kind = tok::end;
    std::string text;   // decoded: name without quotes, string without quotes, hex digits without 0x
    size_t begin = 0;   // source span in the batch text
    size_t end = 0;
    int line = 1;       // 1-based line within the batch
};

// A syntax problem inside the lexer (unterminated string, name or comment).
struct lex_error {
    std::string message;
    int line;
};

// Splits batch text into tokens ending with one tok::end token. With
// quoted_identifier off, "..." is a string literal. Throws lex_error.
std::vector<token> tokenize(std::string_view sql, bool quoted_identifier = true);

// True when t is an unquoted name equal (case-insensitively) to word.
bool is_word(const token& t, std::string_view word);

// True for words that SQL Server reports as "the keyword '...'" in syntax errors.
bool is_reserved(std::string_view word);

} // namespace tds
