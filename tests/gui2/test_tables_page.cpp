// The table page against the test server's databases: both lists sorted
// without regard to case, the four move buttons and the double click with
// the selection and focus they leave, the empty-selection question, and the
// selection becoming the converter's table list.
#include "gui_env.h"

using namespace gui_test;

namespace {
using names = std::vector<std::string>;
enum : int { available = 1317, selected = 1318, btn_add = 1101, btn_add_all = 1102, btn_remove = 1111, btn_remove_all = 1110 };
}  // namespace

class TablesPage : public WizardTest {
protected:
    // Through the dump scenario to the table page of the database.
    void reach(const std::string& database)
    {
        open();
        reach_databases_page(false);
        click_item(1317, database);
        type(1004, dir.file("tables.sql"));
        next();
        ASSERT_EQ(page(), 122);
    }
    std::string current_of(int list) const
    {
        QListWidgetItem* item = ctl<QListWidget>(list)->currentItem();
        return item && item->isSelected() ? item->text().toStdString() : "";
    }
    bool has_focus(int list) const { return shell().focusWidget() == ctl<QListWidget>(list); }
};

TEST_F(TablesPage, NorthwindTablesAreListedWithoutRegardToCase)
{
    reach("Northwind");
    EXPECT_EQ(text(1337), "Select MS SQL tables to convert into MySQL format.");
    EXPECT_EQ(text(1334), "&Available tables:");
    EXPECT_EQ(text(1312), "&Selected tables:");
    EXPECT_EQ(rows(available),
              (names{"Categories", "CustomerCustomerDemo", "CustomerDemographics", "Customers",
                     "Employees", "EmployeeTerritories", "Order Details", "Orders", "Products",
                     "Region", "Shippers", "Suppliers", "Territories"}));
    EXPECT_TRUE(rows(selected).empty());
    EXPECT_EQ(current_of(available), "Categories");
}

TEST_F(TablesPage, MoveButtonsKeepTheSortedOrderSelectionAndFocus)
{
    reach("Letters");
    EXPECT_EQ(rows(available), (names{"A", "b", "c"}));
    click(btn_add_all);
    EXPECT_EQ(rows(available), names{});
    EXPECT_EQ(rows(selected), (names{"A", "b", "c"}));
    EXPECT_EQ(current_of(selected), "A");
    EXPECT_TRUE(has_focus(selected));

    // Removing the middle one selects the one that took its place.
    click_item(selected, "b");
    click(btn_remove);
    EXPECT_EQ(rows(selected), (names{"A", "c"}));
    EXPECT_EQ(current_of(selected), "c");
    EXPECT_EQ(rows(available), names{"b"});
    click(btn_remove);
    click(btn_remove);  // the last one: the focus goes back to the available list
    EXPECT_EQ(rows(selected), names{});
    EXPECT_EQ(rows(available), (names{"A", "b", "c"}));
    EXPECT_TRUE(has_focus(available));
    EXPECT_EQ(current_of(available), "A");

    click_item(available, "c");
    click(btn_add);
    EXPECT_EQ(current_of(available), "b");  // min(k, n - 1)
    QListWidget* list = ctl<QListWidget>(available);
    QListWidgetItem* a = list->findItems("A", Qt::MatchExactly).first();
    const QPoint at = list->visualItemRect(a).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);  // the first click of the two
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(rows(selected), (names{"A", "c"}));
    EXPECT_EQ(rows(available), names{"b"});
    click(btn_add);  // the last available one: the focus moves to the selected list
    EXPECT_TRUE(has_focus(selected));
    EXPECT_EQ(current_of(selected), "A");

    click(btn_remove_all);
    EXPECT_EQ(rows(available), (names{"A", "b", "c"}));
    EXPECT_EQ(current_of(available), "A");
    EXPECT_TRUE(has_focus(available));
}

TEST_F(TablesPage, TheSelectionBecomesTheTableListInItsOrder)
{
    reach("Letters");
    conv().tables = {"before"};
    click_item(available, "c");
    click(btn_add);
    click_item(available, "A");
    click(btn_add);

    // Back to the databases page and on again: everything available anew,
    // and the list changes only on Next.
    back();
    ASSERT_EQ(page(), 106);
    EXPECT_EQ(conv().tables, names{"before"});
    next();
    ASSERT_EQ(page(), 122);
    EXPECT_EQ(rows(available), (names{"A", "b", "c"}));
    EXPECT_EQ(rows(selected), names{});

    click_item(available, "c");
    click(btn_add);
    click_item(available, "A");
    click(btn_add);
    next();
    ASSERT_EQ(page(), 107);
    EXPECT_EQ(conv().tables, (names{"A", "c"}));
}

TEST_F(TablesPage, AnEmptySelectionIsAskedAbout)
{
    reach("Letters");
    box_seen seen;
    dialogs->answer(QMessageBox::No, &seen);
    next();
    EXPECT_EQ(page(), 122);
    EXPECT_EQ(seen.text, "There are no tables selected. Continue anyway?");
    dialogs->answer(QMessageBox::Yes);
    conv().tables = {"stale"};
    next();
    EXPECT_EQ(page(), 107);
    EXPECT_TRUE(conv().tables.empty());
}

TEST_F(TablesPage, ADatabaseWithoutTablesGoesOnWithoutAQuestion)
{
    reach("model");
    EXPECT_TRUE(rows(available).empty());
    next();
    EXPECT_EQ(page(), 107);
    EXPECT_TRUE(conv().tables.empty());
}
