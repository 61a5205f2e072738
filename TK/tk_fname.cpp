// tk_file_name: splitting and rebuilding POSIX paths.
#include "TK/tk_fname.h"

#include <unistd.h>

#include <climits>
#include <vector>

#include "TK/tk_errco.h"
#include "TK/tk_singl.h"
#include "TK/tk_utils.h"

std::string tk_full_path(const std::string& path)
{
    std::string joined = path;
    // A relative or empty path is first joined to the current folder, so "" becomes "<cwd>/" and
    // its trailing separator marks the result as a folder.
    if (joined.empty() || joined[0] != '/') {
        char cwd[PATH_MAX];
        TK_ASSERT_MSG(::getcwd(cwd, sizeof cwd) != nullptr,
                      "the current folder cannot be read (it may have been removed)");
        joined = std::string(cwd) + "/" + joined;
    }
    std::vector<std::string> parts;
    for (std::string& piece : tk_split(joined, '/')) {
        if (piece.empty() || piece == ".") continue;
        // ".." removes the last kept part; at the root there is nothing to remove, so "/../x"
        // resolves to "/x".
        if (piece == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(std::move(piece));
    }
    std::string full;
    for (const std::string& piece : parts) full += "/" + piece;
    // A trailing separator names a folder and is kept.
    if (full.empty() || joined.back() == '/') full += "/";
    TK_ASSERT_MSG(full.size() < PATH_MAX, "the path " + full.substr(0, 80) +
                                              "... is longer than the system allows");
    return full;
}

tk_file_name::tk_file_name(const char* path)
{
    TK_ASSERT(path != nullptr);
    tk_trace(1, "tk_file_name::ctor(%s)", path);
    // An empty path takes the module path instead; the name is cleared at the end, leaving only
    // its folder and extension.
    bool own = *path == '\0';
    std::string full = own ? tk_module_path() : tk_full_path(path);
    // With no slash, npos + 1 wraps to 0, giving an empty folder. Example: "/a/b.tar.gz" gives
    // folder "/a/", name "b.tar" and extension ".gz", while "/a/.rc" gives an empty name and
    // extension ".rc".
    std::size_t slash = full.rfind('/');
    m_folder = full.substr(0, slash + 1);
    std::string last = full.substr(slash + 1);
    std::size_t dot = last.rfind('.');
    if (dot == std::string::npos) {
        m_name = last;
    } else {
        m_name = last.substr(0, dot);
        m_extension = last.substr(dot);
    }
    if (own) m_name.clear();
}

std::string tk_file_name::full_path() const { return m_drive + m_folder + m_name + m_extension; }

std::string tk_file_name::folder_path() const { return m_drive + m_folder; }

void tk_file_name::set_extension(const std::string& extension)
{
    // Example: "txt" becomes ".txt", while ".txt" and "" are stored unchanged.
    m_extension = extension.empty() || extension[0] == '.' ? extension : "." + extension;
}
