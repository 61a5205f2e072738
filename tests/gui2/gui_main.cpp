// The main of the wizard's tests: an offscreen Qt application and a private
// settings file for the process.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {
QtMessageHandler g_standard_handler = nullptr;

// The offscreen platform says what it cannot do (window raising, size
// hints) on every dialog: that is no news for a test log.
void quiet_platform_notes(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.startsWith("This plugin does not support")) return;
    if (g_standard_handler) g_standard_handler(type, context, text);
}
}  // namespace

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string runtime = "/tmp/tabulon-test-xdg-" + std::to_string(::getuid());
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 0);
    const std::string hkcu = "/tmp/tabulon-test-hkcu-" + std::to_string(::getpid()) + ".reg";
    ::setenv("TABULON_HKCU", hkcu.c_str(), 1);
    ::unsetenv("TABULON_TRACE");
    // The client library's local server: its socket is named by an option
    // file of this process (read after the system's, so it wins) and the
    // environment; a test links the private server's socket to that path.
    const std::string local_socket = "/tmp/tabulon-gui-local-" + std::to_string(::getpid()) + ".sock";
    const std::string options_home = "/tmp/tabulon-gui-home-" + std::to_string(::getpid());
    ::mkdir(options_home.c_str(), 0700);
    std::ofstream(options_home + "/my.cnf") << "[client-server]\nsocket=" << local_socket << "\n";
    ::setenv("MARIADB_HOME", options_home.c_str(), 1);
    ::setenv("MYSQL_UNIX_PORT", local_socket.c_str(), 1);
    g_standard_handler = qInstallMessageHandler(quiet_platform_notes);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::remove(hkcu.c_str());
    std::remove((hkcu + ".lock").c_str());
    std::remove(local_socket.c_str());
    std::remove((options_home + "/my.cnf").c_str());
    ::rmdir(options_home.c_str());
    return status;
}
