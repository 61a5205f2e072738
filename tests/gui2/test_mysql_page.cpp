// The MySQL connection page against the private MariaDB: Local and Remote,
// the port checks, a refused login, an empty port keeping the saved one,
// and Back to the MS SQL page.
#include <QElapsedTimer>
#include <QPushButton>

#include <cstdlib>

#include <unistd.h>

#include "GUI2/g_mysql.h"
#include "gui_env.h"
#include "support/loopback.h"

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
    // The focus waits in the first empty field.
    EXPECT_EQ(shell().focusWidget(), ctl<QLineEdit>(1013));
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

namespace {
// Counts the paint events of a widget.
struct paint_counter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};
}  // namespace

// The connection runs behind the waiting box: while a silent server keeps
// the login waiting, the window goes on painting, and Cancel returns to the
// page at once without a message. The abandoned attempt ends on its own; the
// next Next waits for it behind the box and then connects.
TEST_F(MySqlPage, CancelInTheWaitingBoxLeavesASilentServerAtOnce)
{
    tabulon_test::silent_loopback_server silent;
    ASSERT_NE(silent.port(), 0u);
    reach([](tabulon_convertor& c) {
        tab_timeouts waits;
        waits.connect_s = 3;
        waits.read_s = 3;
        c.set_timeouts(waits);
    });
    enter_mysql_login(mariadb().password());
    type(1015, std::to_string(silent.port()));

    auto& box = qobject_cast<sql_settings_page2*>(&current())->waiting_box();
    paint_counter painted;
    current().installEventFilter(&painted);
    QTimer ticker;
    int paints_before_cancel = -1;
    QElapsedTimer shown;
    QElapsedTimer since_cancel;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        current().update();
        if (!box.isVisible() || paints_before_cancel >= 0) return;
        if (!shown.isValid()) shown.start();
        if (shown.elapsed() < 800) return;
        paints_before_cancel = painted.paints;
        since_cancel.start();
        QTest::mouseClick(box.findChild<QPushButton*>("waiting_cancel"), Qt::LeftButton);
    });
    ticker.start(20);
    next();
    const qint64 cancel_took = since_cancel.isValid() ? since_cancel.elapsed() : -1;
    ticker.stop();
    current().removeEventFilter(&painted);

    ASSERT_GE(paints_before_cancel, 0) << "the waiting box never showed";
    EXPECT_GE(paints_before_cancel, 10) << "the window did not paint while the login waited";
    EXPECT_GE(cancel_took, 0);
    EXPECT_LT(cancel_took, 1000) << "Cancel did not return to the page at once";
    EXPECT_EQ(page(), 123);
    EXPECT_FALSE(box.isVisible());
    EXPECT_TRUE(box.abandoned());

    // The real server now: Next waits for the abandoned attempt, then connects.
    type(1015, std::to_string(mariadb().port()));
    next();
    EXPECT_EQ(page(), 106);
    EXPECT_TRUE(conv().mysql_engine().connected());
    EXPECT_TRUE(dialogs->unexpected().empty()) << dialogs->unexpected().front();
}

// A login the server does not answer in time: the page's own words, no
// conversion named.
TEST_F(MySqlPage, ALoginTimeOutSaysTheServerDidNotAnswer)
{
    tabulon_test::silent_loopback_server silent;
    ASSERT_NE(silent.port(), 0u);
    reach([](tabulon_convertor& c) {
        tab_timeouts waits;
        waits.connect_s = 1;
        waits.read_s = 1;
        c.set_timeouts(waits);
    });
    enter_mysql_login(mariadb().password());
    type(1015, std::to_string(silent.port()));
    box_seen seen;
    dialogs->answer(QMessageBox::Ok, &seen);
    next();
    EXPECT_EQ(page(), 123);
    EXPECT_EQ(seen.text, "The MySQL server did not answer within 1 second.\nCheck the host name and the port number.");
}
