// The relay link's warnings as message boxes on the test session's X display: on the active window
// when they may go there, otherwise in front of everything; neither blocks the caller.
#include "RelayAlertBox.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

QMessageBox *shownBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

TEST(RelayAlertBoxTest, ModalAlertComesForwardWithItsTexts)
{
    // A workspace's name is its owners' words: markup in it is shown, never applied.
    RelayAlertBox::present({RelayAlert::Presentation::modal, QStringLiteral("Stopped <b>Acme</b>."),
                            QStringLiteral("Log in to <a href=\"https://x.example\">Acme</a> again.")});
    QMessageBox *box = shownBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Stopped <b>Acme</b>."));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Log in to <a href=\"https://x.example\">Acme</a> again."));
    for (const QLabel *label : box->findChildren<QLabel *>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(box->parentWidget(), nullptr);
    QPointer<QMessageBox> closing(box);
    box->accept();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 5000)) << "the box is deleted when closed";
}

TEST(RelayAlertBoxTest, SheetGoesOnTheActiveWindow)
{
    QWidget window;
    window.resize(300, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &window; }, 5000));
    RelayAlertBox::present(
        {RelayAlert::Presentation::sheetOnKeyWindow, QStringLiteral("Lost #general."), QStringLiteral("Taken off.")});
    QMessageBox *box = window.findChild<QMessageBox *>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    box->accept();
}

} // namespace
