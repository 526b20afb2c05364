#include "info_windows.h"

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "dialog_parts.h"
#include "methods_text.h"
#include "prompts.h"
#include "version.h"

namespace qo {
namespace {

const QString kPolygonInfoText = QStringLiteral(
    "AOI Surface Area Calculation:\n\n"
    "The area is computed using the Shoelace formula. It uses the (X, Y) coordinates\n"
    "of the polygon's points to calculate the area with cross-multiplication.\n\n"
    "Formula: 0.5 * |(X1*Y2 + X2*Y3 + ... + Xn*Y1) - (Y1*X2 + Y2*X3 + ... + Yn*X1)|");

// A label as wide as its longest line, up to `wrap_width`; longer lines wrap at
// word boundaries and the explicit line breaks stay.
QLabel* make_wrapped_label(const QString& text, const QFont& font, int wrap_width, Qt::Alignment align) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(align);
    label->setWordWrap(true);
    // Fractional advances, rounded up, so the longest line does not wrap by a rounding error.
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    label->setFixedWidth(std::min(static_cast<int>(std::ceil(widest)) + 1, wrap_width));
    return label;
}

QFont arial(int points, bool bold = false) {
    QFont font(QStringLiteral("Arial"), points);
    font.setBold(bold);
    return font;
}

// The feedback address; a left click hands its mailto URL to the desktop.
class MailLink : public QLabel {
public:
    explicit MailLink(const QString& address)
        : QLabel(QStringLiteral("Feedback: ") + address), address_(address) {
        setTextFormat(Qt::PlainText);
        setObjectName(QStringLiteral("feedback_link"));
        QFont font = arial(10);
        font.setUnderline(true);
        setFont(font);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, Qt::blue);
        setPalette(palette);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) prompts().open_url(QStringLiteral("mailto:") + address_);
        QLabel::mousePressEvent(event);
    }

private:
    QString address_;
};

// Read-only text that can be selected and copied, in the windows' font.
QPlainTextEdit* make_text_view(QWidget* window, const QString& name, const QString& text) {
    auto* view = new QPlainTextEdit(window);
    view->setObjectName(name);
    view->setReadOnly(true);
    view->setFont(arial(10));
    view->setPlainText(text);
    return view;
}

// Formulas beside the explanations they make exact, keyed by heading.
QString formula_for(const std::string& heading) {
    if (heading.starts_with("Width"))
        return QStringLiteral(
            "Width (°) = atan(Xmax / D) − atan(Xmin / D), Height (°) likewise with Y;\n"
            "X, Y in mm from the screen's centre, D the viewing distance in mm.");
    if (heading == "Area (%)") return QStringLiteral("Area (%) = Surface Area (px) ÷ (Width × Height) × 100");
    if (heading == "AOI Statistics")
        return QStringLiteral("SD = √(Σ (x − mean)² ÷ (n − 1)),   CV (% of Mean) = SD ÷ Mean × 100");
    return {};
}

}  // namespace

QWidget* show_polygon_info(QWidget* parent) {
    QWidget* window = make_window(parent, QStringLiteral("Polygon Area Calculation"), 520, 300);
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    // The formula text first, as it always read; every other figure below it,
    // scrolled within the window's size.
    auto* scroll = new QScrollArea(window);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* label = make_wrapped_label(kPolygonInfoText, arial(10), 480, Qt::AlignLeft | Qt::AlignTop);
    label->setObjectName(QStringLiteral("polygon_info"));
    layout->addWidget(label, 0, Qt::AlignLeft | Qt::AlignTop);  // in line with the explanations below
    for (const auto& [heading, text] : figure_explanations()) {
        layout->addSpacing(6);
        auto* title =
            make_wrapped_label(QString::fromStdString(heading), arial(10, true), 480, Qt::AlignLeft);
        layout->addWidget(title);
        auto* body = make_wrapped_label(QString::fromStdString(text), arial(10), 480, Qt::AlignLeft);
        body->setObjectName(QStringLiteral("figure_explanation"));
        body->setFixedWidth(480);
        layout->addWidget(body);
        if (const QString formula = formula_for(heading); !formula.isEmpty()) {
            QFont mono(QStringLiteral("DejaVu Sans Mono"), 9);
            auto* shown = make_wrapped_label(formula, mono, 480, Qt::AlignLeft);
            shown->setObjectName(QStringLiteral("figure_formula"));
            layout->addWidget(shown);
        }
    }
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    window->show();
    return window;
}

QWidget* show_methods_text(QWidget* parent, const QString& text) {
    QWidget* window = make_window(parent, QStringLiteral("Methods"), 640, 480);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 10, 10, 10);
    auto* view = make_text_view(window, QStringLiteral("methods_text"), text);
    layout->addWidget(view);
    auto* copy = new QPushButton(QStringLiteral("Copy Text"), window);
    copy->setFont(arial(10));
    QObject::connect(copy, &QPushButton::clicked, window,
                     [text] { QApplication::clipboard()->setText(text); });
    layout->addWidget(copy, 0, Qt::AlignRight);
    window->show();
    return window;
}

QWidget* open_about(QWidget* parent) {
    QWidget* window = make_window(parent, QStringLiteral("About"), 420, 260);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(10);  // neighbouring pads of 5 add up

    // The version --version reports and the citation names.
    auto* title = new QLabel(QStringLiteral("Quorrel - Ostrelle v" QO_VERSION_FULL));
    title->setFont(arial(12, true));
    layout->addWidget(title, 0, Qt::AlignHCenter);

    auto* disclaimer = make_wrapped_label(
        QStringLiteral("Areas are computed from the AOI polygons as drawn. Check the results before you "
                       "rely on them."),
        arial(9), 380, Qt::AlignHCenter | Qt::AlignTop);
    layout->addWidget(disclaimer, 0, Qt::AlignHCenter);

    layout->addWidget(new MailLink(QStringLiteral(QO_FEEDBACK_ADDRESS)), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    window->show();
    return window;
}

QWidget* show_skipped_files(QWidget* parent, const QStringList& reasons) {
    QWidget* window = make_window(parent, QStringLiteral("Skipped Files"), 720, 320);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 10, 10, 10);
    // Plain text that lays out only what it shows: a batch may skip thousands
    // of files, and the lines can be selected and copied.
    auto* list = make_text_view(window, QStringLiteral("skipped_files"), reasons.join('\n'));
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(list);
    window->show();
    return window;
}

}  // namespace qo
