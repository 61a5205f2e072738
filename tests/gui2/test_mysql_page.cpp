// The MySQL connection page against the private MariaDB: Local and Remote,
// the port checks, a refused login, an empty port keeping the saved one,
// and Back to the MS SQL page.
#include <cstdlib>

#include <unistd.h>

#include "gui_env.h"

using namespace gui_test;

namespace {
constexpr const char* msg_access_denied =
    "Access denied. Verify the user name and password are correct, and you have\n"
    "the necessary privileges to connect to the target MySQL server.";

// Makes the client library's local server (MYSQL_UNIX_PORT, set by the
// tests' main) the private server for the scope's lifetime.
struct local_socket_scope {
    std::string link = std::getenv("MYSQL_UNIX_PORT");
    explicit local_socket_scope(const std::string& socket)
    {
        ::unlink(link.c_str());
        EXPECT_EQ(::symlink(socket.c_str(), link.c_str()), 0);
    }
    ~local_socket_scope() { ::unlink(link.c_str()); }
};
}  // namespace

class MySqlPage : public WizardTest {
protected:
    void reach(const std::function<void(tabulon_convertor&)>& seed = {})
    {
        open(seed);
        choose_scenario(true);
        enter_source_login(tds_host(), tds().password());
        next();
        ASSERT_EQ(page(), 123);
    }
};

TEST_F(MySqlPage, LocalUsesTheLocalServerOnPort3306)
{
    reach();
    EXPECT_TRUE(checked(1329));
    EXPECT_FALSE(ctl<QLineEdit>(1014)->isEnabled());
    EXPECT_FALSE(ctl<QLineEdit>(1015)->isEnabled());
    type(1012, mariadb().user());
    type(1013, mariadb().password());
    local_socket_scope local(mariadb().socket());
    next();
    ASSERT_EQ(page(), 106);
    EXPECT_EQ(conv().mysql_host, "");
    EXPECT_EQ(conv().mysql_port, "3306");
    EXPECT_TRUE(conv().mysql_engine().connected());
}

TEST_F(MySqlPage, PortTextsThatNameNoPortAreRefused)
{
    reach();
    enter_mysql_login(mariadb().password());
    for (const char* port : {"abc", "0", "65536"}) {
        type(1015, port);
        box_seen seen;
        dialogs->answer(QMessageBox::Ok, &seen);
        next();
        EXPECT_EQ(page(), 123) << port;
        EXPECT_EQ(seen.text, "Invalid port number") << port;
    }
    // Leading digits name the port.
    type(1015, std::to_string(mariadb().port()) + "x");
    next();
    EXPECT_EQ(page(), 106);
}

TEST_F(MySqlPage, ARefusedLoginKeepsThePage)
{
    reach();
    enter_mysql_login("not the password");
    box_seen seen;
    dialogs->answer(QMessageBox::Ok, &seen);
    next();
    EXPECT_EQ(page(), 123);
    EXPECT_EQ(seen.text, msg_access_denied);
    EXPECT_EQ(seen.caption, "Tabulon 3.3 Error");
    EXPECT_TRUE(shell().help_viewer() == nullptr || !shell().help_viewer()->isVisible())
        << "the authentication-protocol topic opened for a plain refusal";
}

TEST_F(MySqlPage, RemoteWithAnEmptyPortKeepsTheSavedPort)
{
    reach([](tabulon_convertor& c) {
        c.mysql_host = mariadb().host();
        c.mysql_port = std::to_string(mariadb().port());
        c.mysql_user = mariadb().user();
    });
    EXPECT_TRUE(checked(1330));
    EXPECT_EQ(text(1014), mariadb().host());
    EXPECT_EQ(text(1015), std::to_string(mariadb().port()));
    EXPECT_EQ(text(1012), mariadb().user());
    EXPECT_EQ(shell().focusWidget(), ctl<QLineEdit>(1015));
    type(1015, "");
    type(1013, mariadb().password());
    next();
    ASSERT_EQ(page(), 106);
    EXPECT_EQ(conv().mysql_port, std::to_string(mariadb().port()));

    // Back from the databases page, then Local: the boxes grey out with
    // their texts; Back to the MS SQL page stores host "" and port 3306.
    back();
    ASSERT_EQ(page(), 123);
    click(1329);
    EXPECT_FALSE(ctl<QLineEdit>(1014)->isEnabled());
    EXPECT_EQ(text(1014), mariadb().host());
    back();
    EXPECT_EQ(page(), 104);
    EXPECT_EQ(conv().mysql_host, "");
    EXPECT_EQ(conv().mysql_port, "3306");
}
