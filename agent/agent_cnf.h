// Option files as the MySQL clients read them: the [client] and [tabrun]
// groups of /etc/my.cnf, /etc/mysql/my.cnf and ~/.my.cnf (or only the file
// of --defaults-file=, with the file of --defaults-extra-file= read after
// the global ones and before the user's own; none with --no-defaults).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// Which files are read.
struct agent_cnf_choice {
    std::optional<std::string> defaults_file;        // --defaults-file=: only this one
    std::optional<std::string> defaults_extra_file;  // --defaults-extra-file=
    bool no_defaults = false;                        // --no-defaults
};

// The files read for the choice, in order (later ones win). A missing
// standard file is skipped; a missing --defaults-file or
// --defaults-extra-file is an error of the caller's (agent_cnf_read).
std::vector<std::string> agent_cnf_files(const agent_cnf_choice& choice);

// The values of the [client] and [tabrun] groups ([tabrun] wins), names
// with "_" read as "-" ("ssl_ca" is "ssl-ca"), quotes around a value
// removed, "!include FILE" and "!includedir DIR" (its *.cnf files) followed.
// Files are read as regular files of at most 1 MiB. A given file that is
// missing or cannot be read: the returned error text (the values are
// then empty).
struct agent_cnf_values {
    std::map<std::string, std::string> client, tabrun;  // the two groups' values
    std::string error;  // "" when every file that had to be read was read
    // The value of [tabrun], else of [client]; none when neither has it.
    std::optional<std::string> get(const std::string& name) const
    {
        for (const auto* group : {&tabrun, &client}) {
            const auto it = group->find(name);
            if (it != group->end()) return it->second;
        }
        return std::nullopt;
    }
};
agent_cnf_values agent_cnf_read(const agent_cnf_choice& choice);

// Parses the text of one option file into `out` (the groups' values), for
// agent_cnf_read and its tests; includes are read relative to nothing
// (their paths as written).
void agent_cnf_parse(const std::string& text, agent_cnf_values& out, int depth = 0);
