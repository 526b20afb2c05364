/*
 * Checks that each message prompt shows a real modal QMessageBox in plain-text format, with the
 * title and text unchanged and the matching icon. A zero-delay timer fires inside the box's own
 * event loop, inspects the active modal widget and accepts it, so the blocking call can return.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "gui_test_app.h"
#include "prompts.h"

namespace qo {
namespace {

// The real message boxes, answered from a timer while they wait.
TEST(QtPromptsTest, MessagesShowNamesAsTheyAreNotAsMarkup) {
    test::ensure_application();
    // Tags and an entity that rich text would render or decode; only plain-text format keeps them
    // exactly as given.
    const QString text = "Row 2: the name \"<b>Faces</b> &amp;\" is already the name of row 1.";
    using Show = void (Prompts::*)(QWidget*, const QString&, const QString&);
    for (const auto& [show, icon] :
         {std::pair<Show, QMessageBox::Icon>{&Prompts::information, QMessageBox::Information},
          {&Prompts::warning, QMessageBox::Warning},
          {&Prompts::error, QMessageBox::Critical}}) {
        bool seen = false;
        // Queued before the blocking call, so it runs only once the box's event loop is spinning.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = true;
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->text(), text);
            EXPECT_EQ(box->icon(), icon);
            EXPECT_EQ(box->windowTitle(), "Error");
            box->accept();
        });
        (prompts().*show)(nullptr, "Error", text);
        // Still false means no modal box was active when the timer fired.
        EXPECT_TRUE(seen);
    }
}

}  // namespace
}  // namespace qo
