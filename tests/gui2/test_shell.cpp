// The wizard's shell and page base: both page sequences with Next and Back
// against the real servers, Cancel, help topics by button and F1, message
// box captions, pages that refuse activation, exceptions that leave a page.
#include <QPushButton>
#include <QTextBrowser>

#include <thread>

#include "GUI2/g_help.h"
#include "GUI2/g_res.h"
#include "gui_env.h"

using namespace gui_test;

namespace {
std::vector<int> visited(const wizard_shell& shell)
{
    const QList<int> ids = shell.visitedIds();
    return {ids.begin(), ids.end()};
}
}  // namespace

TEST_F(WizardTest, DirectScenarioRunsItsPagesForwardAndBack)
{
    mariadb().admin_exec("DROP DATABASE IF EXISTS gui_direct_sequence");
    open();
    reach_databases_page(true);
    EXPECT_EQ(visited(shell()), (std::vector<int>{103, 104, 123, 106}));
    click_item(1317, "Northwind");
    type(1004, "gui_direct_sequence");
    next();
    ASSERT_EQ(page(), 122);

    // Back walks the same pages in reverse, each activated again.
    const std::vector<std::pair<int, std::vector<int>>> back_steps = {
        {106, {103, 104, 123, 106}}, {123, {103, 104, 123}}, {104, {103, 104}}, {103, {103}}};
    for (const auto& [expected, history] : back_steps) {
        back();
        ASSERT_EQ(page(), expected);
        EXPECT_EQ(visited(shell()), history);
    }
    EXPECT_FALSE(shell().button(QWizard::BackButton)->isEnabled());

    reach_databases_page(true);
    next();
    ASSERT_EQ(page(), 122);
    dialogs->answer(QMessageBox::Yes);  // no table selected: go on
    next();
    ASSERT_EQ(page(), 107);
    // The run (of no table) ends and the wizard moves on by itself.
    ASSERT_TRUE(wait_until([&] { return page() == 116; }));
    EXPECT_EQ(visited(shell()), (std::vector<int>{103, 104, 123, 106, 122, 107, 116}));
    QCoreApplication::processEvents();
    EXPECT_FALSE(shell().button(QWizard::CancelButton)->isEnabled());
    EXPECT_FALSE(shell().button(QWizard::HelpButton)->isEnabled());
    EXPECT_FALSE(shell().button(QWizard::BackButton)->isEnabled());
    press(QWizard::FinishButton);
    EXPECT_FALSE(shell().isVisible());
    EXPECT_EQ(shell().result(), QDialog::Accepted);
}

TEST_F(WizardTest, DumpScenarioRunsItsPagesForwardAndBack)
{
    open();
    reach_databases_page(false);
    EXPECT_EQ(visited(shell()), (std::vector<int>{103, 104, 102, 106}));
    click_item(1317, "Northwind");
    next();
    ASSERT_EQ(page(), 122);
    const std::vector<int> back_to = {106, 102, 104, 103};
    for (int expected : back_to) {
        back();
        ASSERT_EQ(page(), expected);
    }
    EXPECT_EQ(visited(shell()), (std::vector<int>{103}));
}

TEST_F(WizardTest, CancelAsksAndNoStaysOnThePage)
{
    open();
    choose_scenario(true);
    box_seen seen;
    dialogs->expect<QMessageBox>([&](QMessageBox& box) {
        seen.text = box.text().toStdString();
        seen.caption = box.windowTitle().toStdString();
        EXPECT_EQ(static_cast<QAbstractButton*>(box.defaultButton()), box.button(QMessageBox::No));
        QTest::mouseClick(box.button(QMessageBox::No), Qt::LeftButton);
    });
    press(QWizard::CancelButton);
    EXPECT_EQ(seen.text, "Are you sure you want to exit the wizard?");
    EXPECT_EQ(seen.caption, "Tabulon 3.3 Question");
    EXPECT_TRUE(shell().isVisible());
    EXPECT_EQ(page(), 104);

    dialogs->answer(QMessageBox::No);  // Escape asks the same question
    key(Qt::Key_Escape);
    EXPECT_TRUE(shell().isVisible());
    EXPECT_EQ(page(), 104);
}

TEST_F(WizardTest, CancelYesEndsTheWizardAndTheSettingsAreStored)
{
    open();
    int result = -1;
    QTimer::singleShot(0, &shell(), [&] {
        choose_scenario(false);
        enter_source_login("sqlhost,1500", "never stored");
        back();  // the MS SQL page stores its values on Back
        dialogs->answer(QMessageBox::Yes);
        press(QWizard::CancelButton);
    });
    result = program->run();
    EXPECT_EQ(result, QDialog::Rejected);
    program.reset();  // the converter stores the settings
    const std::string saved = tk_slurp(dir.file("hkcu.reg"));
    EXPECT_NE(saved.find("\"direct\"=dword:00000000"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"mssqlh\"=\"sqlhost,1500\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"sec_log\"=dword:00000000"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("never stored"), std::string::npos) << "a password reached the file";
}

TEST_F(WizardTest, HelpButtonAndF1OpenThePagesTopic)
{
    open();
    // Each page's topic; 0 is the default page.
    auto check_help = [&](int topic) {
        const std::string file = topic ? std::to_string(topic) + ".html" : "index.html";
        for (bool by_key : {false, true}) {
            if (shell().help_viewer()) shell().help_viewer()->hide();
            if (by_key)
                key(Qt::Key_F1);
            else
                press(QWizard::HelpButton);
            help_window* help = shell().help_viewer();
            ASSERT_NE(help, nullptr) << "page " << page();
            EXPECT_TRUE(help->isVisible()) << "page " << page();
            EXPECT_EQ(help->topic(), topic) << "page " << page();
            EXPECT_EQ(help->current_page(), std::string(help_folder) + "/" + file);
            EXPECT_FALSE(help->browser()->toPlainText().isEmpty());
        }
    };
    check_help(1013);
    choose_scenario(false);
    check_help(1010);
    enter_source_login(tds_host(), tds().password());
    next();
    ASSERT_EQ(page(), 102);
    check_help(1021);
    back();
    back();
    choose_scenario(true);
    enter_source_login(tds_host(), tds().password());
    next();
    check_help(1011);
    enter_mysql_login(mariadb().password());
    next();
    check_help(1016);
    click_item(1317, "Letters");
    type(1004, "gui_help_pages");
    next();
    check_help(1017);
    dialogs->answer(QMessageBox::Yes);
    // The run does not start the progress timer, so the page stays.
    init_conversion::set_start_hook({});
    next();
    ASSERT_EQ(page(), 107);
    check_help(0);
}

TEST_F(WizardTest, MissingHelpFolderIsReported)
{
    open();
    shell().set_help_folder(dir.file("no-help-here"));
    box_seen seen;
    dialogs->answer(QMessageBox::Ok, &seen);
    press(QWizard::HelpButton);
    EXPECT_EQ(seen.text, "Help file does not exist. Reinstall the program.");
    EXPECT_EQ(seen.caption, "Tabulon 3.3 Error");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_TRUE(shell().help_viewer() == nullptr || !shell().help_viewer()->isVisible());
}

TEST_F(WizardTest, BoxCaptionsAndOwnerFollowTheWindowsSetUp)
{
    program = std::make_unique<wizard_program>();  // not shown yet
    struct row {
        std::function<void()> show;
        QMessageBox::StandardButton button;
        const char* before;
        QMessageBox::Icon icon;
    };
    const std::vector<row> rows = {
        {[] { wizard_shell::error("e"); }, QMessageBox::Ok, "Error", QMessageBox::Critical},
        {[] { wizard_shell::message("m"); }, QMessageBox::Ok, "Message", QMessageBox::Information},
        {[] { EXPECT_FALSE(wizard_shell::question("q")); }, QMessageBox::No, "Question",
         QMessageBox::Question},
    };
    for (const row& r : rows) {
        box_seen seen;
        dialogs->answer(r.button, &seen);
        r.show();
        EXPECT_EQ(seen.caption, r.before);
        EXPECT_EQ(seen.parent, nullptr);
        EXPECT_EQ(seen.icon, r.icon);
    }
    EXPECT_FALSE(wizard_shell::is_initialized());

    shell().set_help_folder(help_folder);
    shell().show();
    ASSERT_TRUE(wait_until([&] { return page() == 103; }));
    EXPECT_TRUE(wizard_shell::is_initialized());
    EXPECT_EQ(shell().windowTitle().toStdString(), "Tabulon 3.3");
    EXPECT_FALSE(shell().windowIcon().isNull());
    for (const row& r : rows) {
        box_seen seen;
        dialogs->answer(r.button, &seen);
        r.show();
        EXPECT_EQ(seen.caption, std::string("Tabulon 3.3 ") + r.before);
        EXPECT_EQ(seen.parent, &shell());
    }
    box_seen yes;
    dialogs->answer(QMessageBox::Yes, &yes);
    EXPECT_TRUE(wizard_shell::question("q"));
}

TEST_F(WizardTest, ExteriorAndInteriorPagesCarryTheirPictures)
{
    open();
    const QImage watermark = res_pixmap(res_bitmap_watermark).toImage();
    const QImage header = res_pixmap(res_bitmap_header).toImage();
    ASSERT_EQ(watermark.size(), QSize(164, 314));
    ASSERT_EQ(header.size(), QSize(49, 49));
    for (int id : shell().page_order()) {
        wizard_page* p = shell().page(id);
        const bool exterior = id == 103 || id == 116;
        EXPECT_EQ(p->exterior(), exterior) << id;
        if (exterior) {
            EXPECT_EQ(p->pixmap(QWizard::WatermarkPixmap).toImage(), watermark) << id;
            EXPECT_TRUE(p->title().isEmpty()) << id;
        } else {
            EXPECT_EQ(p->pixmap(QWizard::LogoPixmap).toImage(), header) << id;
            EXPECT_TRUE(p->title().startsWith("Step ")) << id;
        }
    }
    const std::vector<std::pair<int, std::string>> headers = {
        {104, "Step 1 of 5/Connect to MS SQL server"}, {102, "Step 2 of 5/MySQL dump file settings"},
        {123, "Step 2 of 5/Connect to MySQL server"},  {106, "Step 3 of 5/Select databases"},
        {122, "Step 4 of 5/Select tables to convert"},
        {107, "Step 5 of 5/Database conversion is in progress"}};
    for (const auto& [id, text] : headers) {
        wizard_page* p = shell().page(id);
        EXPECT_EQ((p->title() + "/" + p->subTitle()).toStdString(), text);
    }
}

TEST_F(WizardTest, AnExceptionLeavingAPageClosesTheWizardForTheEntryPoint)
{
    open();
    EXPECT_FALSE(shell().guard([] { throw tk_exception("page failed", 1); }));
    EXPECT_FALSE(shell().isVisible());
    std::exception_ptr escaped = shell().take_escaped();
    ASSERT_TRUE(escaped);
    try {
        std::rethrow_exception(escaped);
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.message(), "page failed");
    }
    EXPECT_FALSE(shell().take_escaped());
}

// ---- A sheet of three pages whose middle one refuses activation ------------

namespace {
class counting_page : public wizard_page {
public:
    counting_page(int id, bool accept) : wizard_page(id, "Step", "Test"), m_accept(accept) {}
    bool page_init() override
    {
        ++inits;
        return m_accept;
    }
    int on_next() override
    {
        ++nexts;
        return 0;
    }
    void on_timer() override { ++ticks; }
    int inits = 0;
    int nexts = 0;
    int ticks = 0;

private:
    bool m_accept;
};
}  // namespace

TEST_F(WizardTest, APageThatRefusesActivationIsPassedOverBothWays)
{
    wizard_shell shell("Sheet", 0, res_bitmap_watermark, res_bitmap_header);
    // The sheet's last page offers Finish only, so a fourth page ends it.
    counting_page first(201, true), middle(202, false), last(203, true), end(204, true);
    for (wizard_page* p : {&first, &middle, &last, &end}) shell.add_page(*p);
    shell.show();
    ASSERT_TRUE(wait_until([&] { return shell.currentId() == 201; }));
    QCoreApplication::processEvents();
    QTest::mouseClick(shell.button(QWizard::NextButton), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return shell.currentId() == 203; }));
    EXPECT_EQ(middle.inits, 1);
    EXPECT_EQ(middle.nexts, 0) << "the refused page's on_next ran";
    EXPECT_EQ(first.nexts, 1);

    QCoreApplication::processEvents();
    QTest::mouseClick(shell.button(QWizard::BackButton), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return shell.currentId() == 201; }));
    EXPECT_EQ(middle.inits, 2);
    EXPECT_EQ(first.inits, 2);
    shell.begin_teardown();
    for (int id : {204, 203, 202, 201}) shell.removePage(id);
}

TEST_F(WizardTest, TheProgressTimerTicksOnTheCurrentPageWhateverThreadStartsIt)
{
    wizard_shell shell("Sheet", 0, res_bitmap_watermark, res_bitmap_header);
    counting_page first(201, true), last(202, true);
    for (wizard_page* p : {&first, &last}) shell.add_page(*p);
    shell.show();
    ASSERT_TRUE(wait_until([&] { return shell.currentId() == 201; }));

    std::thread starter([&] { shell.start_timer(10); });
    EXPECT_TRUE(wait_until([&] { return first.ticks >= 3; }));
    starter.join();
    EXPECT_TRUE(shell.timer_running());
    EXPECT_THROW(shell.start_timer(10), tk_mail_assertion);
    shell.stop_timer();
    const int ticks = first.ticks;
    QTest::qWait(50);
    EXPECT_EQ(first.ticks, ticks) << "the timer went on after stop_timer";
    EXPECT_EQ(last.ticks, 0);
    shell.begin_teardown();
    for (int id : {202, 201}) shell.removePage(id);
}
