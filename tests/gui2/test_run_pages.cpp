// The pieces of the run's pages and dialogs on their own: the progress
// bar's position, the continue dialog's answers and its box, and the
// internal-error dialog's caption, bug report link and clipboard copy.
#include "gui_env.h"

#include <QClipboard>
#include <QLabel>
#include <QUrlQuery>

#include "GUI2/g_err_dlg.h"
#include "GUI2/g_progress.h"

using namespace gui_test;

TEST(ProgressPosition, FollowsTablesAndRowsInIntegerSteps)
{
    struct row {
        std::int32_t tables, index, records, record;
        int position;
    };
    const row rows[] = {
        {4, 2, 200, 50, 56},  // 2*100/4 + (50*100/200)/4 = 50 + 6
        {0, 0, 0, 0, 0},      // before the run, and during the foreign keys after it
        {3, 1, 0, 0, 33},     // a table whose row count is not known yet
        {1, 0, 3, 2, 66},
        {2, 1, 7, 7, 100},
    };
    for (const row& r : rows)
        EXPECT_EQ(progress_position(r.tables, r.index, r.records, r.record), r.position)
            << r.tables << " " << r.index << " " << r.records << " " << r.record;
}

namespace {
QAbstractButton* button_of(QDialog& d, int control)
{
    return d.findChild<QAbstractButton*>(QStringLiteral("ctl_%1").arg(control));
}

void click_box(QAbstractButton* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }
}  // namespace

TEST_F(WizardTest, ContinueDialogGivesItsResultAndTheBoxState)
{
    struct row {
        const char* what;
        std::function<void(dlg_error_continue&)> act;
        int result;
        bool quiet;
    };
    const std::vector<row> rows = {
        {"box ticked, Continue",
         [](dlg_error_continue& d) {
             click_box(button_of(d, 1222));
             QTest::mouseClick(button_of(d, 2), Qt::LeftButton);
         },
         2, true},
        {"Escape", [](dlg_error_continue& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 2, false},
        {"Abort", [](dlg_error_continue& d) { QTest::mouseClick(button_of(d, 1), Qt::LeftButton); }, 1, false},
        {"box ticked twice, Abort",
         [](dlg_error_continue& d) {
             click_box(button_of(d, 1222));
             click_box(button_of(d, 1222));
             QTest::mouseClick(button_of(d, 1), Qt::LeftButton);
         },
         1, false},
        {"box ticked, Abort",
         [](dlg_error_continue& d) {
             click_box(button_of(d, 1222));
             QTest::mouseClick(button_of(d, 1), Qt::LeftButton);
         },
         1, true},
    };
    for (const row& r : rows) {
        dlg_error_continue dialog("Orders, record #5: Duplicate key");
        std::string caption, text;
        dialogs->expect<dlg_error_continue>([&](dlg_error_continue& d) {
            caption = d.windowTitle().toStdString();
            text = d.findChild<QLabel*>("ctl_1320")->text().toStdString();
            EXPECT_TRUE(button_of(d, 2)->property("default").toBool()) << "Continue is the default";
            r.act(d);
        });
        EXPECT_EQ(dialog.show_modal(), r.result) << r.what;
        EXPECT_EQ(dialog.do_not_show_again(), r.quiet) << r.what;
        EXPECT_EQ(caption, "Error") << "no wizard window yet";
        EXPECT_EQ(text, "Orders, record #5: Duplicate key");
    }
}

TEST_F(WizardTest, InternalErrorDialogSendsTheReportOrCopiesTheText)
{
    mail_catcher mail;
    const std::string text = "Internal error: \ncode=612e6370705c37";

    // Before the wizard window exists: caption "Error", no title after the
    // subject; Escape does nothing.
    {
        dlg_error_ex dialog(text);
        std::string caption;
        bool open_after_escape = false;
        dialogs->expect<dlg_error_ex>([&](dlg_error_ex& d) {
            caption = d.windowTitle().toStdString();
            QTest::keyClick(&d, Qt::Key_Escape);
            open_after_escape = d.isVisible();
            QTest::mouseClick(button_of(d, 1112), Qt::LeftButton);
        });
        EXPECT_EQ(dialog.show_modal(), 1112);
        EXPECT_EQ(caption, "Error");
        EXPECT_TRUE(open_after_escape);
        ASSERT_EQ(mail.urls.size(), 1u);
        EXPECT_EQ(mail.urls[0].toString(QUrl::FullyEncoded).toStdString(),
                  "mailto:support@quillmarch.example?subject=Bug%20report%20on%20"
                  "&body=Internal%20error%3A%20%0D%0Acode%3D612e6370705c37");
    }

    // With the wizard window: the title completes the subject; a text that
    // looks like more of the link stays in the body.
    open();
    const std::string tricky = "table 'a&cc=x@y.example?b'\nsecond line";
    {
        dlg_error_ex dialog(tricky);
        std::string caption;
        dialogs->expect<dlg_error_ex>([&](dlg_error_ex& d) {
            caption = d.windowTitle().toStdString();
            QTest::mouseClick(button_of(d, 1112), Qt::LeftButton);
        });
        EXPECT_EQ(dialog.show_modal(), 1112);
        EXPECT_EQ(caption, "Tabulon 3.3 Error");
        ASSERT_EQ(mail.urls.size(), 2u);
        const QUrl& url = mail.urls[1];
        EXPECT_EQ(url.scheme(), "mailto");
        EXPECT_EQ(url.path().toStdString(), tk_bug_report_address);
        const QUrlQuery query(url);
        EXPECT_EQ(query.queryItems().size(), 2);
        EXPECT_EQ(query.queryItemValue("subject", QUrl::FullyDecoded).toStdString(), "Bug report on Tabulon 3.3");
        EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded).toStdString(),
                  "table 'a&cc=x@y.example?b'\r\nsecond line");
    }
    {
        QGuiApplication::clipboard()->setText("before");
        dlg_error_ex dialog(text);
        dialogs->expect<dlg_error_ex>(
            [&](dlg_error_ex& d) { QTest::mouseClick(button_of(d, 1108), Qt::LeftButton); });
        EXPECT_EQ(dialog.show_modal(), 1108);
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
    }
    {
        dlg_error_ex dialog(text);
        dialogs->expect<dlg_error_ex>([&](dlg_error_ex& d) { QTest::mouseClick(button_of(d, 1), Qt::LeftButton); });
        EXPECT_EQ(dialog.show_modal(), 1);
    }
    EXPECT_EQ(mail.urls.size(), 2u) << "only Send bug mails";
}
