// A path split into drive, folder, name and extension (POSIX paths: the drive
// is always empty, folders use '/').
#pragma once

#include <string>

class tk_file_name {
public:
    // Splits the full form of path (made absolute against the current
    // directory, "." and ".." resolved without touching the disk). An empty
    // path gives the program's own folder and extension with an empty name.
    // A null path, or a full path longer than the system limit, raises
    // tk_mail_assertion.
    explicit tk_file_name(const char* path);
    explicit tk_file_name(const std::string& path) : tk_file_name(path.c_str()) {}

    // drive + folder + name + extension.
    std::string full_path() const;
    // drive + folder, e.g. "/data/".
    std::string folder_path() const;
    // "" or ".x" are taken unchanged; "x" becomes ".x".
    void set_extension(const std::string& extension);

    const std::string& drive() const { return m_drive; }
    const std::string& folder() const { return m_folder; }
    const std::string& name() const { return m_name; }
    const std::string& extension() const { return m_extension; }

private:
    std::string m_drive;
    std::string m_folder;
    std::string m_name;
    std::string m_extension;
};

// The absolute, lexically normalised form of path against the current
// directory ("a/../b" -> "<cwd>/b"). Raises tk_mail_assertion when the
// current directory cannot be read or the result exceeds the system limit.
std::string tk_full_path(const std::string& path);
