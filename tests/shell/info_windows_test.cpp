/*
 * Tests the info windows opened from the main window: the polygon area explanation, the read-only
 * methods text with its copy button, and the About box with its feedback link. Each test builds a
 * new parent widget, calls the `show_…` or `open_…` function against it, and then reads the
 * returned window's title, size, labels and fonts. Windows are counted as direct top-level
 * children of that parent, so repeated calls can be told apart. The feedback link is checked
 * through the fake prompts' record of calls, which must stay empty until a left click.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <memory>

#include "fake_prompts.h"
#include "gui_test_app.h"
#include "info_windows.h"
#include "methods_text.h"
#include "version.h"

namespace qo {
namespace {

using test::ensure_application;

// Each test gets a new `main_window`, so windows opened by earlier tests are never counted.
// Destroying the unique_ptr also deletes the windows parented to it.
class InfoWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_application();
        main_window = std::make_unique<QWidget>();
    }

    // Looks only at direct children that are themselves top-level windows with exactly this title;
    // ordinary child widgets never match.
    QList<QWidget*> windows_titled(const QString& title) const {
        QList<QWidget*> found;
        for (QWidget* child : main_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isWindow() && child->windowTitle() == title) found << child;
        return found;
    }

    // Declared before `main_window`, so the fake is destroyed after the parent widget and every
    // window opened under it.
    test::FakePrompts fake;
    std::unique_ptr<QWidget> main_window;
};

TEST_F(InfoWindowsTest, PolygonInfoKeepsItsLineBreaksAndWrapsAt500) {
    QWidget* window = show_polygon_info(main_window.get());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Polygon Area Calculation");
    EXPECT_EQ(window->size(), QSize(520, 300));
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));

    auto* label = window->findChild<QLabel*>("polygon_info");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(),
              "AOI Surface Area Calculation:\n\n"
              "The area is computed using the Shoelace formula. It uses the (X, Y) coordinates\n"
              "of the polygon's points to calculate the area with cross-multiplication.\n\n"
              "Formula: 0.5 * |(X1*Y2 + X2*Y3 + ... + Xn*Y1) - (Y1*X2 + Y2*X3 + ... + Yn*X1)|");
    EXPECT_TRUE(label->wordWrap());
    // Word wrap and this width limit together keep the long formula line from widening the label
    // beyond 500 pixels.
    EXPECT_LE(label->width(), 500);
    EXPECT_TRUE(label->alignment().testFlag(Qt::AlignLeft));
    EXPECT_EQ(label->font().family(), "Arial");
    EXPECT_EQ(label->font().pointSize(), 10);
}

// Below the formula text, every figure explained in the methods text's words.
TEST_F(InfoWindowsTest, PolygonInfoExplainsEveryFigureInTheMethodsTextsWords) {
    QWidget* window = show_polygon_info(main_window.get());
    QStringList shown;
    // The comparison below is ordered: the labels must hold exactly the texts of
    // `figure_explanations()`, in that order, with none added or missing.
    for (auto* label : window->findChildren<QLabel*>("figure_explanation")) shown << label->text();
    QStringList expected;
    for (const auto& [heading, text] : figure_explanations()) expected << QString::fromStdString(text);
    EXPECT_EQ(shown, expected);
    // Each figure name must appear somewhere in the joined text. "n − 1" contains a non-ASCII
    // minus sign, which is why the names go through `fromUtf8`.
    for (const char* figure : {"shoelace", "Overlap (%)", "solid angle", "n − 1", "Union Coverage (%)"})
        EXPECT_TRUE(shown.join(' ').contains(QString::fromUtf8(figure))) << figure;
    EXPECT_FALSE(window->findChildren<QLabel*>("figure_formula").isEmpty());
}

TEST_F(InfoWindowsTest, MethodsWindowShowsTheTextAndCopiesIt) {
    // Quotes, an ampersand and tag-like text must come back literally, showing that the view
    // treats the text as plain text and not as markup.
    const QString text = QStringLiteral("First paragraph.\n\nSecond, with \"quotes\" & <b>no markup</b>.\n");
    QWidget* window = show_methods_text(main_window.get(), text);
    EXPECT_EQ(window->windowTitle(), "Methods");
    auto* view = window->findChild<QPlainTextEdit*>("methods_text");
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(view->toPlainText(), text);
    QPushButton* copy = nullptr;
    for (auto* button : window->findChildren<QPushButton*>())
        if (button->text() == "Copy Text") copy = button;
    ASSERT_TRUE(copy);
    // The clipboard is cleared first, so text left there by an earlier test cannot make the check
    // pass.
    QApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), text);
}

TEST_F(InfoWindowsTest, EachClickOpensAnotherWindow) {
    QWidget* first = open_about(main_window.get());
    QWidget* second = open_about(main_window.get());
    show_polygon_info(main_window.get());
    show_polygon_info(main_window.get());
    EXPECT_NE(first, second);
    EXPECT_EQ(windows_titled("About").size(), 2);
    EXPECT_EQ(windows_titled("Polygon Area Calculation").size(), 2);
    EXPECT_TRUE(first->isVisible() && second->isVisible());
    EXPECT_EQ(first->size(), QSize(420, 260));

    // Closing one leaves the other.
    first->close();
    // `close()` on a window with delete-on-close only schedules its deletion; delivering the
    // deferred-delete events removes it from the parent's children before they are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(windows_titled("About").size(), 1);
}

TEST_F(InfoWindowsTest, AboutShowsVersionAndDisclaimer) {
    QWidget* about = open_about(main_window.get());
    QStringList texts;
    for (auto* label : about->findChildren<QLabel*>()) texts << label->text();
    // Exactly three labels, in this order: the title with the version, the disclaimer, and the
    // feedback line.
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0], "Quorrel - Ostrelle v" QO_VERSION_FULL);  // as --version and the citation give it
    EXPECT_EQ(
        texts[1],
        "Areas are computed from the AOI polygons as drawn. Check the results before you rely on them.");
    EXPECT_TRUE(texts[2].startsWith("Feedback: "));
}

TEST_F(InfoWindowsTest, FeedbackLinkOpensMailtoOnLeftClickOnly) {
    QWidget* about = open_about(main_window.get());
    auto* link = about->findChild<QLabel*>("feedback_link");
    ASSERT_TRUE(link);
    // The address is whatever follows the "Feedback: " prefix; requiring an '@' makes sure it is
    // not empty or some other text.
    const QString address = link->text().mid(QStringLiteral("Feedback: ").size());
    ASSERT_TRUE(address.contains('@')) << address.toStdString();
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);

    // A right click must not reach the prompts at all, so the call record stays empty.
    QTest::mouseClick(link, Qt::RightButton);
    EXPECT_TRUE(fake.calls().empty());

    QTest::mouseClick(link, Qt::LeftButton);
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "open_url");
    // The fake records the URL in its `title` field; the About window must stay open after the
    // link is used.
    EXPECT_EQ(calls[0].title, "mailto:" + address);
    EXPECT_TRUE(about->isVisible());
}

}  // namespace
}  // namespace qo
