/*
 * Builds the General, Label and AOI settings windows. Each window lays out its rows with
 * PaddedGrid and fills its fields from the stored settings: entries through make_entry, lists
 * through make_choice or make_captioned_choice, colours through Swatch. Its Save button checks
 * what was entered, writes it with set_setting and hands over to store_and_close. Widget pointers
 * are gathered in a Fields struct and copied by value into the Save lambda, so they need no
 * storage of their own. In the viewing geometry group, entered_geometry is both the live
 * pixels-per-degree line and the check Save makes, so the two always agree.
 */
#include "settings_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "aoi_conditions_dialog.h"
#include "aoi_groups_dialog.h"
#include "dialog_parts.h"
#include "int_entry.h"
#include "prompts.h"
#include "settings_store.h"
#include "visual_angle.h"

namespace qo {
namespace {

// The fixed font list, shown in this order; a stored family outside it shows as a placeholder and
// is saved back unchanged.
const QStringList kFontFamilies = {"Arial",       "Calibri", "Times New Roman", "Verdana", "Tahoma",
                                   "Courier New", "Georgia", "Comic Sans MS",   "Impact",  "Trebuchet MS"};

// Passes the length explicitly, since a string_view need not end in a null; the bytes are read as
// UTF-8.
QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The table's value for `key` as the dialogs show it: a value of the wrong kind
// as it stands, so the user sees what config.json holds.
template <typename Key>
QString shown_text(const Key& key) {
    // A string shows as its text; any other non-null JSON shows as its dump, e.g. a stored 3 for a
    // text key shows "3" and a stored true shows "true".
    const SettingValue value = setting_value(key.name);
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (!value.is_null()) return QString::fromStdString(value.dump());
    // Only a missing (null) value falls back to the key's default: text for a TextSetting, a
    // number for the numeric keys.
    if constexpr (std::is_same_v<Key, TextSetting>)
        return qtext(key.fallback);
    else
        return QString::number(key.fallback);
}

// The key's own allowed values, in its order, used as-is for lists whose stored words are also
// their captions.
QStringList choice_list(const TextSetting& key) {
    QStringList items;
    for (const std::string_view choice : key.choices) items << qtext(choice);
    return items;
}

// A grid whose cells carry their own padding, so neighbouring pads add up and
// the whole grid keeps to the window's top-left corner.
class PaddedGrid {
public:
    // Spacing and margins are zeroed so that place's per-cell padding is the only gap; with
    // row_pad 10, two stacked rows sit 20 pixels apart.
    PaddedGrid(QWidget* window, int row_pad) : grid_(new QGridLayout(window)), row_pad_(row_pad) {
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setSpacing(0);
    }

    // Captions sit in column 0, right-aligned against their inputs in column 1, with 10 pixels of
    // horizontal pad.
    void caption(int row, const QString& text) {
        place(new QLabel(text), row, 0, 1, Qt::AlignRight | Qt::AlignVCenter, 10, row_pad_);
    }
    void input(int row, QWidget* widget, Qt::Alignment align = Qt::AlignCenter) {
        place(widget, row, 1, 1, align, 10, row_pad_);
    }
    // An input that brings its own caption (a check box), over `columns` columns.
    void captioned_input(int row, int columns, QWidget* widget) {
        place(widget, row, 0, columns, Qt::AlignLeft | Qt::AlignVCenter, 10, row_pad_);
    }
    // Column 2, with only 5 pixels of horizontal pad so the swatch stays close to its Choose
    // button.
    void swatch(int row, QWidget* widget) {
        place(widget, row, 2, 1, Qt::AlignLeft | Qt::AlignVCenter, 5, row_pad_);
    }
    // Must be placed last: stretching the row below the button and column 3 takes up the spare
    // space, keeping the rows above against the top-left corner.
    void button(int row, int columns, int pad_y, QPushButton* button) {
        place(button, row, 0, columns, Qt::AlignCenter, 0, pad_y);
        grid_->setRowStretch(row + 1, 1);
        grid_->setColumnStretch(3, 1);
    }

private:
    // Each widget is wrapped in its own cell widget whose layout margins carry the padding,
    // because the grid itself has no spacing. The widget always takes one row, `span` columns.
    void place(QWidget* widget, int row, int column, int span, Qt::Alignment align, int pad_x, int pad_y) {
        auto* cell = new QWidget;
        auto* box = new QHBoxLayout(cell);
        box->setContentsMargins(pad_x, pad_y, pad_x, pad_y);
        box->addWidget(widget, 0, align);
        grid_->addWidget(cell, row, column, 1, span);
    }

    QGridLayout* grid_;
    int row_pad_;
};

// An entry as wide as `chars` digits of its font.
template <typename Key>
QLineEdit* make_entry(const Key& key, int chars) {
    // The entry is named after its key so it can be found by object name; its text is what
    // config.json holds, as shown_text gives it.
    auto* entry = new QLineEdit(shown_text(key));
    entry->setObjectName(qtext(key.name));
    QStyleOptionFrame option;
    option.initFrom(entry);
    // The frame width must be filled in before sizeFromContents, which adds frame and style
    // margins around `contents`.
    option.lineWidth = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry);
    const QFontMetrics metrics = entry->fontMetrics();
    // QLineEdit keeps two pixels of text margin on either side.
    const QSize contents(metrics.horizontalAdvance(QString(chars, '0')) + 4, metrics.height());
    // E.g. chars 7 measures "0000000" plus 4 pixels and lets the style add its frame; only the
    // width is fixed, the height is left to the style.
    entry->setFixedWidth(
        entry->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, entry).width());
    return entry;
}

// The value a list stores while it shows a placeholder for it.
constexpr const char* kStoredValue = "stored_value";

// A read-only list showing `current`. A current value outside the list shows
// as the placeholder until the user picks a listed one; it cannot be picked
// again afterwards.
QComboBox* make_choice(const TextSetting& key, const QStringList& items, const QString& current) {
    // The list is not editable, so its value can only be a listed item or the placeholder set
    // below.
    auto* combo = new QComboBox;
    combo->setObjectName(qtext(key.name));
    combo->setEditable(false);
    combo->addItems(items);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // An exact match selects that item; anything else, including a wrong-kind value shown as its
    // JSON dump, goes to the placeholder branch.
    const int index = static_cast<int>(items.indexOf(current));
    if (index >= 0) {
        combo->setCurrentIndex(index);
    } else {
        // The placeholder is recoloured like normal button text so the stored value does not look
        // greyed out.
        QPalette palette = combo->palette();
        palette.setColor(QPalette::PlaceholderText, palette.color(QPalette::ButtonText));
        combo->setPalette(palette);
        combo->setPlaceholderText(current);
        // Index -1 shows the placeholder; once the user picks a real item, nothing in the list
        // returns to it.
        combo->setCurrentIndex(-1);
    }
    return combo;
}

// For lists whose words are their own captions: the current text is shown_text of the key.
QComboBox* make_choice(const TextSetting& key, const QStringList& items) {
    return make_choice(key, items, shown_text(key));
}

// Where a stored value is a word for the program, the list shows the user a
// caption for it and stores the word.
struct Choice {
    std::string_view value;
    const char* caption;
};
// Value words are what is stored; captions are only shown. make_captioned_choice relies on their
// order matching the list's item order.
constexpr Choice kColorModeChoices[] = {
    {"single", "One colour for all AOIs"},
    {"palette", "Colour-blind-safe palette"},
    {"file", "Each AOI's own colour"},
};
constexpr Choice kExportScaleChoices[] = {
    {"display", "As shown in the preview"},
    {"original", "Stimulus's own pixel size"},
};

constexpr Choice kKeyFrameCaptions[] = {
    {"first", "First key frame only"},
    {"all", "Every key frame as well"},
};

// A read-only list of captions for `choices`. A stored value outside them
// shows as itself, marked unknown, with the caption of the value it is read as
// in the tool tip; it is stored back unchanged until the user picks a listed one.
QComboBox* make_captioned_choice(const TextSetting& key, std::span<const Choice> choices) {
    // The list holds only captions; the stored words are attached afterwards as item data.
    QStringList captions;
    for (const Choice& choice : choices) captions << QString::fromUtf8(choice.caption);
    const QString current = shown_text(key);
    // Compared against shown_text, so a stored value of the wrong kind (e.g. a number) never
    // matches and is shown as its dump.
    const auto known = std::find_if(choices.begin(), choices.end(),
                                    [&](const Choice& choice) { return qtext(choice.value) == current; });
    QComboBox* combo = nullptr;
    if (known != choices.end()) {
        // A known value is passed as its caption, which is then found among the items and
        // selected.
        combo = make_choice(key, captions, QString::fromUtf8(known->caption));
    } else {
        // The tool tip names what the value is read as: the key's fallback, by its caption when
        // the fallback is one of the choices, else the fallback word itself.
        QString read_as = qtext(key.fallback);
        for (const Choice& choice : choices)
            if (choice.value == key.fallback) read_as = QString::fromUtf8(choice.caption);
        // E.g. a stored "grey" for the colour mode shows "grey (unknown)" as the placeholder,
        // while the property below keeps plain "grey" for Save.
        combo = make_choice(key, captions, QStringLiteral("%1 (unknown)").arg(current));
        combo->setToolTip(QStringLiteral("Not one of the choices: \"%1\" is used").arg(read_as));
        combo->setProperty(kStoredValue, current);
    }
    // The placeholder adds no item, so item i is choice i and the index cast stays in range of
    // `choices`.
    for (int i = 0; i < combo->count(); ++i)
        combo->setItemData(i, qtext(choices[static_cast<std::size_t>(i)].value));
    return combo;
}

// A selected item gives its data (the stored word) when it has one, else its own text.
QString choice_value(const QComboBox* combo) {
    if (combo->currentIndex() >= 0) {
        const QVariant value = combo->currentData();
        return value.isValid() ? value.toString() : combo->currentText();
    }
    // With nothing selected, the raw stored value wins over the placeholder, so "grey (unknown)"
    // is saved back as "grey"; plain lists have no property, and their placeholder already is the
    // value.
    const QVariant stored = combo->property(kStoredValue);
    return stored.isValid() ? stored.toString() : combo->placeholderText();
}

// A colour field: five blanks painted in the colour, which the tool tip names.
class Swatch : public QLabel {
public:
    // The blank text gives the label its size; the colour comes from the background, which
    // autoFill paints.
    Swatch(const QString& name, const QString& colour) : QLabel(QStringLiteral("     ")) {
        setObjectName(name);
        setAutoFillBackground(true);
        set_colour(colour);
    }

    // The text as given, even when it names no colour; this is what Save writes back.
    const QString& colour() const { return colour_; }

    void set_colour(const QString& text) {
        colour_ = text;
        setToolTip(text);
        QPalette palette = this->palette();
        // QColor accepts names and hex forms; whatever it cannot read gives an invalid colour.
        const QColor resolved(text);
        // An unknown name keeps the window's own background rather than failing the dialog.
        palette.setColor(QPalette::Window,
                         resolved.isValid() ? resolved : QPalette().color(QPalette::Window));
        setPalette(palette);
    }

private:
    QString colour_;
};

bool is_hex_colour(const QString& text) {
    // Exactly '#' and six hex digits, e.g. "#1a2B3c"; "#abc", "red" and an empty answer all fail.
    // Compiled once, on first use.
    static const QRegularExpression pattern(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    return pattern.match(text).hasMatch();
}

// Changing a window flag hides a shown window, so it is shown again.
void set_on_top(QWidget* window, bool on_top) {
    // Visibility is read before the flag changes, because the change itself hides the window.
    const bool visible = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
    if (visible) window->show();
}

// Keeps the dialog above other windows while the colour prompt is open, and lowers it again
// afterwards.
void choose_color(QWidget* dialog, Swatch* swatch) {
    // The prompt can run an event loop during which the dialog may be closed and deleted; the
    // guarded pointer turns null if so.
    const QPointer<QWidget> alive(dialog);
    set_on_top(dialog, true);
    const QString chosen = prompts().choose_color(dialog, swatch->colour());
    // Nothing is touched once the dialog is gone, not even its on-top flag.
    if (!alive) return;
    set_on_top(dialog, false);
    // Anything but #RRGGBB leaves the swatch and its stored value as they were.
    if (!is_hex_colour(chosen)) return;
    swatch->set_colour(chosen);
    // Brought forward and focused again once the prompt has closed.
    dialog->raise();
    dialog->activateWindow();
}

// Fills three cells of `row`: caption, a Choose button and the swatch. The swatch is returned so
// Save can read its colour.
Swatch* add_colour_row(QWidget* dialog, PaddedGrid& grid, int row, const QString& caption,
                       const TextSetting& key) {
    grid.caption(row, caption);
    // Names follow the key: "<key>_swatch" and "<key>_choose".
    auto* swatch = new Swatch(qtext(key.name) + QStringLiteral("_swatch"), shown_text(key));
    auto* choose = new QPushButton(QStringLiteral("Choose"));
    choose->setObjectName(qtext(key.name) + QStringLiteral("_choose"));
    // The dialog is the context, so the connection dies with it.
    QObject::connect(choose, &QPushButton::clicked, dialog,
                     [dialog, swatch] { choose_color(dialog, swatch); });
    grid.input(row, choose, Qt::AlignLeft | Qt::AlignVCenter);
    grid.swatch(row, swatch);
    return swatch;
}

// The viewing geometry's fields; 0 leaves sizes in degrees unset.
struct GeometryFields {
    QLineEdit* width_px;
    QLineEdit* height_px;
    QLineEdit* width_mm;
    QLineEdit* height_mm;
    QLineEdit* distance_mm;
    QComboBox* placement;
    QLabel* degree;       // pixels per degree at the screen's centre, live
    QLineEdit* accuracy;  // "tracker_accuracy_deg"; 0 checks nothing
};

struct GeneralFields {
    QLineEdit* decimal_places;
    QLineEdit* sheet_name_max_length;
    QCheckBox* coverage_checks;
    QCheckBox* aoi_statistics;
    QCheckBox* methods_sheet;
    GeometryFields geometry;
};

// A whole number of 0 or more.
std::optional<std::int64_t> parse_pixels(const QString& text) {
    // Negative values are refused here; what else parse_int_entry refuses is up to it.
    const auto value = parse_int_entry(text);
    if (!value || *value < 0) return std::nullopt;
    return value;
}

// A finite number of 0 or more, with a point for decimals whatever the locale.
std::optional<double> parse_non_negative(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

// The five numbers' fields with the names messages give them, in the dialog's order.
struct GeometryEntry {
    QLineEdit* entry;
    const char* name;
    bool whole;  // pixels
};

// Order matters: entered_geometry uses each entry's index both for its slot in `values` and for
// its place in the ViewingGeometry it builds.
std::array<GeometryEntry, 5> geometry_entries(const GeometryFields& fields) {
    return {{{fields.width_px, "screen resolution width", true},
             {fields.height_px, "screen resolution height", true},
             {fields.width_mm, "screen size width", false},
             {fields.height_mm, "screen size height", false},
             {fields.distance_mm, "viewing distance", false}}};
}

// What the fields describe: the geometry when every one of them reads, else
// the first that does not; and the fields left at 0.
struct EnteredGeometry {
    // Set only when all five fields read.
    std::optional<ViewingGeometry> geometry;
    QString unreadable;  // the first field's name
    // Says whether the first unreadable field wanted a whole number (a pixel count), so messages
    // can say "whole".
    bool unreadable_whole = false;
    // The names of fields that read as exactly 0, in field order.
    QStringList missing;
};

// Reads every field, even after one has failed, so `unreadable` names the first bad field in
// dialog order.
EnteredGeometry entered_geometry(const GeometryFields& fields) {
    EnteredGeometry out;
    // Zero-initialised; a slot left by an unreadable field is never used, since no geometry is
    // built then.
    std::array<double, 5> values{};
    const auto entries = geometry_entries(fields);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const GeometryEntry& e = entries[i];
        std::optional<double> value;
        // Pixel counts go through parse_pixels, so "1920.5" is unreadable here although it would
        // pass as millimetres.
        if (e.whole) {
            if (const auto pixels = parse_pixels(e.entry->text())) value = static_cast<double>(*pixels);
        } else {
            value = parse_non_negative(e.entry->text());
        }
        if (!value) {
            if (out.unreadable.isEmpty()) {
                out.unreadable = QString::fromLatin1(e.name);
                out.unreadable_whole = e.whole;
            }
            continue;
        }
        values[i] = *value;
        // Zero is a valid entry but is noted as missing for degree_text.
        if (*value == 0) out.missing << QString::fromLatin1(e.name);
    }
    if (!out.unreadable.isEmpty()) return out;
    // Placement is "fit" only when the list yields exactly that word; "centre" and any unknown
    // stored word both read as centre.
    out.geometry =
        ViewingGeometry{values[0],
                        values[1],
                        values[2],
                        values[3],
                        values[4],
                        choice_value(fields.placement) == QStringLiteral("fit") ? StimulusPlacement::fit
                                                                                : StimulusPlacement::centre};
    return out;
}

// The live line under the geometry fields, rebuilt on every edit.
QString degree_text(const GeometryFields& fields) {
    const EnteredGeometry entered = entered_geometry(fields);
    const QString lead = QStringLiteral("One degree at the screen's centre: ");
    // E.g. "abc" as the resolution width gives "not set (screen resolution width is not a whole
    // number of 0 or more)".
    if (!entered.geometry)
        return lead +
               QStringLiteral("not set (%1 is not a %2number of 0 or more)")
                   .arg(entered.unreadable, entered.unreadable_whole ? QStringLiteral("whole ") : QString());
    // Once viewing_geometry_is_set accepts the geometry, the pixels per degree are shown to one
    // decimal, e.g. "One degree at the screen's centre: 43.2 px".
    if (viewing_geometry_is_set(*entered.geometry))
        return lead + QString::number(pixels_per_degree_at_centre(*entered.geometry), 'f', 1) +
               QStringLiteral(" px");
    // All at 0 is the geometry left unset; only some at 0 is one still being filled in.
    if (entered.missing.size() == static_cast<qsizetype>(geometry_entries(fields).size()))
        return lead + QStringLiteral("not set");
    // E.g. only the distance at 0 gives "not set (missing: viewing distance)".
    return lead + QStringLiteral("not set (missing: %1)").arg(entered.missing.join(QStringLiteral(", ")));
}

// Every field is checked before any is stored, so a refused Save changes nothing.
void save_settings(QWidget* dialog, const GeneralFields& fields) {
    // Both integers are read first; only then are they checked together, so either failing gives
    // the same single message.
    const auto decimal_places = parse_int_entry(fields.decimal_places->text());
    const auto sheet_name_max_length = parse_int_entry(fields.sheet_name_max_length->text());
    if (!decimal_places || !sheet_name_max_length) {
        prompts().error(dialog, QStringLiteral("Error"), QStringLiteral("Please enter valid integers."));
        return;
    }
    const GeometryFields& g = fields.geometry;
    const EnteredGeometry entered = entered_geometry(g);
    // A geometry that reads but is partly 0 is still saved; only a field that does not read at all
    // blocks Save.
    if (!entered.geometry) {
        prompts().error(dialog, QStringLiteral("Error"),
                        QStringLiteral("Please enter a number of 0 or more for the viewing geometry's %1 "
                                       "(whole pixels for the resolution; 0 leaves the geometry unset).")
                            .arg(entered.unreadable));
        return;
    }
    const std::optional<double> accuracy = parse_non_negative(g.accuracy->text());
    if (!accuracy) {
        prompts().error(dialog, QStringLiteral("Error"),
                        QStringLiteral("Please enter a number of 0 or more for the tracker accuracy "
                                       "(0 checks nothing)."));
        return;
    }
    // Safe to dereference: the check above returned whenever no geometry was built.
    const ViewingGeometry* geometry = &*entered.geometry;
    set_setting(kDecimalPlaces, *decimal_places);
    set_setting(kSheetNameMaxLength, *sheet_name_max_length);
    set_setting(kCoverageChecks, fields.coverage_checks->isChecked());
    set_setting(kAoiStatistics, fields.aoi_statistics->isChecked());
    set_setting(kMethodsSheet, fields.methods_sheet->isChecked());
    // The pixel counts came from whole numbers, so casting them back loses nothing for
    // screen-sized values.
    set_setting(kScreenWidthPx, static_cast<std::int64_t>(geometry->screen_width_px));
    set_setting(kScreenHeightPx, static_cast<std::int64_t>(geometry->screen_height_px));
    set_setting(kScreenWidthMm, geometry->screen_width_mm);
    set_setting(kScreenHeightMm, geometry->screen_height_mm);
    set_setting(kViewingDistanceMm, geometry->viewing_distance_mm);
    // Stores the word, or an unknown stored word unchanged, not the caption shown.
    set_setting(kStimulusPlacement, choice_value(g.placement).toStdString());
    set_setting(kTrackerAccuracyDeg, *accuracy);
    // Reached only after every check above has passed.
    store_and_close(dialog);
}

constexpr Choice kPlacementChoices[] = {
    {"centre", "Centred at its own pixel size"},
    {"fit", "Scaled to fit the screen, centred"},
};

// "Viewing geometry (sizes in degrees)": two sizes as W × H with a unit, the
// distance, the placement, and the live pixels-per-degree line.
QGroupBox* make_geometry_group(QWidget* dialog, GeometryFields& fields) {
    // The group has its own six-column grid: caption, first value, "×", second value, unit, and a
    // stretching column 5.
    auto* group = new QGroupBox(QStringLiteral("Viewing geometry (sizes in degrees)"));
    auto* grid = new QGridLayout(group);
    const Qt::Alignment right = Qt::AlignRight | Qt::AlignVCenter;
    // A row without a second entry skips the "×" and column 3, so its unit still lands in column
    // 4.
    const auto row = [grid, right](int at, const QString& caption, QLineEdit* first, QLineEdit* second,
                                   const QString& unit) {
        grid->addWidget(new QLabel(caption), at, 0, right);
        grid->addWidget(first, at, 1);
        if (second != nullptr) {
            grid->addWidget(new QLabel(QStringLiteral("×")), at, 2, Qt::AlignCenter);
            grid->addWidget(second, at, 3);
        }
        grid->addWidget(new QLabel(unit), at, 4);
    };
    // All five entries are made before the rows, because `row` only places existing widgets.
    fields.width_px = make_entry(kScreenWidthPx, 7);
    fields.height_px = make_entry(kScreenHeightPx, 7);
    fields.width_mm = make_entry(kScreenWidthMm, 7);
    fields.height_mm = make_entry(kScreenHeightMm, 7);
    fields.distance_mm = make_entry(kViewingDistanceMm, 7);
    row(0, QStringLiteral("Screen resolution:"), fields.width_px, fields.height_px, QStringLiteral("px"));
    row(1, QStringLiteral("Screen size:"), fields.width_mm, fields.height_mm, QStringLiteral("mm"));
    row(2, QStringLiteral("Viewing distance:"), fields.distance_mm, nullptr, QStringLiteral("mm"));
    grid->addWidget(new QLabel(QStringLiteral("Stimulus placement:")), 3, 0, right);
    // Unknown stored placements show as "<word> (unknown)" and are saved back unchanged.
    fields.placement = make_captioned_choice(kStimulusPlacement, kPlacementChoices);
    grid->addWidget(fields.placement, 3, 1, 1, 4, Qt::AlignLeft | Qt::AlignVCenter);
    // The label's text is left empty here; the first update() call below fills it.
    fields.degree = new QLabel;
    fields.degree->setObjectName(QStringLiteral("pixels_per_degree"));
    grid->addWidget(fields.degree, 4, 0, 1, 5);
    // The accuracy field is not part of the geometry and is not connected to update; Save checks
    // it on its own.
    fields.accuracy = make_entry(kTrackerAccuracyDeg, 7);
    row(5, QStringLiteral("Tracker accuracy:"), fields.accuracy, nullptr, QStringLiteral("°"));
    auto* accuracy_note = new QLabel(QStringLiteral(
        "Flags AOIs narrower than twice this, closer than it or off the screen; 0 checks none."));
    accuracy_note->setObjectName(QStringLiteral("tracker_accuracy_note"));
    accuracy_note->setWordWrap(true);
    // The note spans all six columns, so word wrap breaks it at the group's full width.
    grid->addWidget(accuracy_note, 6, 0, 1, 6);
    grid->setColumnStretch(5, 1);

    // A copy, made after every pointer has been set: `fields` refers to the caller's local struct,
    // which is gone once the window is open, while the lambda lives on with its connections.
    const GeometryFields shown = fields;
    // Captures by value for the same reason; the copied pointers stay valid as long as the dialog
    // owns the widgets.
    const auto update = [shown] { shown.degree->setText(degree_text(shown)); };
    for (QLineEdit* entry :
         {fields.width_px, fields.height_px, fields.width_mm, fields.height_mm, fields.distance_mm})
        QObject::connect(entry, &QLineEdit::textChanged, dialog, update);
    // A change of placement affects the degree figure too, so it also triggers the update.
    QObject::connect(fields.placement, &QComboBox::currentIndexChanged, dialog, update);
    // Run once now so the line is filled before the first edit.
    update();
    return group;
}

struct LabelFields {
    QComboBox* family;
    QLineEdit* size;
    QComboBox* weight;
    Swatch* font_color;
    Swatch* bg_color;
};

void save_label_settings(QWidget* dialog, const LabelFields& fields) {
    // Only the size needs checking; the lists and swatches can only hold listed, placeholder or
    // stored values.
    const auto size = parse_int_entry(fields.size->text());
    if (!size) {
        prompts().error(dialog, QStringLiteral("Error"), QStringLiteral("Please enter valid values."));
        return;
    }
    set_setting(kLabelFontFamily, choice_value(fields.family).toStdString());
    set_setting(kLabelFontSize, *size);
    set_setting(kLabelFontWeight, choice_value(fields.weight).toStdString());
    // A swatch still holds its stored text unless Choose set a new one, so an unreadable stored
    // colour is written back as it was.
    set_setting(kLabelFontColor, fields.font_color->colour().toStdString());
    set_setting(kLabelBgColor, fields.bg_color->colour().toStdString());
    store_and_close(dialog);
}

struct AoiFields {
    Swatch* line_color;
    QLineEdit* line_width;
    QComboBox* line_style;
    QCheckBox* fill;
    QComboBox* color_mode;
    QComboBox* export_scale;
    QComboBox* key_frames;
};

// A check box named after its key, showing the value in effect.
QCheckBox* make_setting_box(const BoolSetting& key, const char* text) {
    // The object name is the key's name, as with the other fields.
    auto* box = new QCheckBox(QString::fromUtf8(text));
    box->setObjectName(qtext(key.name));
    // setting() gives the value the program uses, so a stored value of the wrong kind shows as the
    // one in effect.
    box->setChecked(setting(key));
    return box;
}

void save_aoi_settings(QWidget* dialog, const AoiFields& fields) {
    // The line width is the only field here that can fail to read.
    const auto width = parse_int_entry(fields.line_width->text());
    if (!width) {
        prompts().error(dialog, QStringLiteral("Error"), QStringLiteral("Please enter valid values."));
        return;
    }
    set_setting(kAoiLineColor, fields.line_color->colour().toStdString());
    set_setting(kAoiLineWidth, *width);
    // The line style's list uses its stored words as captions, so choice_value returns the word
    // itself.
    set_setting(kAoiLineStyle, choice_value(fields.line_style).toStdString());
    set_setting(kAoiFill, fields.fill->isChecked());
    set_setting(kAoiColorMode, choice_value(fields.color_mode).toStdString());
    set_setting(kExportScale, choice_value(fields.export_scale).toStdString());
    set_setting(kKeyFrames, choice_value(fields.key_frames).toStdString());
    store_and_close(dialog);
}

}  // namespace

QWidget* open_settings(QWidget* parent) {
    // Larger than the two entries alone need: the three check boxes have a row of
    // their own each, and the viewing geometry a group.
    QWidget* dialog = make_window(parent, QStringLiteral("General Settings"), 440, 530);
    // A 10-pixel pad above and below each row.
    PaddedGrid grid(dialog, 10);

    // Zero-initialised so that every pointer is null until its widget is made.
    GeneralFields fields{};
    grid.caption(0, QStringLiteral("Decimal Places:"));
    fields.decimal_places = make_entry(kDecimalPlaces, 6);
    grid.input(0, fields.decimal_places);

    grid.caption(1, QStringLiteral("Sheet Name Max Length:"));
    fields.sheet_name_max_length = make_entry(kSheetNameMaxLength, 6);
    grid.input(1, fields.sheet_name_max_length);

    fields.coverage_checks = make_setting_box(kCoverageChecks, "Overlap-aware coverage and geometry checks");
    grid.captioned_input(2, 2, fields.coverage_checks);
    fields.aoi_statistics = make_setting_box(kAoiStatistics, "AOI size statistics across files");
    grid.captioned_input(3, 2, fields.aoi_statistics);
    fields.methods_sheet = make_setting_box(kMethodsSheet, "A \"Methods\" sheet in the workbook");
    grid.captioned_input(4, 2, fields.methods_sheet);
    // The geometry group spans four columns and writes its widget pointers into fields.geometry
    // before the Save lambda copies `fields`.
    grid.captioned_input(5, 4, make_geometry_group(dialog, fields.geometry));

    auto* save = make_save_button();
    // Row 6, after the group; grid.button then stretches row 7 so everything sits at the top.
    grid.button(6, 2, 10, save);
    // `fields` is copied into the lambda, and the dialog is its context, so the copy lives exactly
    // as long as the dialog.
    QObject::connect(save, &QPushButton::clicked, dialog,
                     [dialog, fields] { save_settings(dialog, fields); });

    dialog->show();
    return dialog;
}

// Same pattern as open_settings: the rows are filled, then Save, then the window is shown and
// returned.
QWidget* open_label_settings(QWidget* parent) {
    QWidget* dialog = make_window(parent, QStringLiteral("Label Settings"), 520, 420);
    PaddedGrid grid(dialog, 5);
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;

    LabelFields fields{};
    grid.caption(0, QStringLiteral("Font Family:"));
    // Uses the fixed font list; the family in effect is shown even when it is not in that list.
    fields.family = make_choice(kLabelFontFamily, kFontFamilies);
    grid.input(0, fields.family);

    grid.caption(1, QStringLiteral("Font Size:"));
    fields.size = make_entry(kLabelFontSize, 8);
    grid.input(1, fields.size, left);

    grid.caption(2, QStringLiteral("Font Weight:"));
    // The weight's allowed words come from the key itself and are stored as shown.
    fields.weight = make_choice(kLabelFontWeight, choice_list(kLabelFontWeight));
    grid.input(2, fields.weight);

    // Rows 3 and 4 each get a caption, a Choose button and a swatch; the swatch pointers are kept
    // for Save.
    fields.font_color = add_colour_row(dialog, grid, 3, QStringLiteral("Font Color:"), kLabelFontColor);
    fields.bg_color = add_colour_row(dialog, grid, 4, QStringLiteral("Background Color:"), kLabelBgColor);

    auto* save = make_save_button();
    // Spans three columns so the button is centred under the swatch column as well.
    grid.button(5, 3, 12, save);
    QObject::connect(save, &QPushButton::clicked, dialog,
                     [dialog, fields] { save_label_settings(dialog, fields); });

    dialog->show();
    return dialog;
}

QWidget* open_aoi_settings(QWidget* parent) {
    QWidget* dialog = make_window(parent, QStringLiteral("AOI Settings"), 420, 360);
    PaddedGrid grid(dialog, 5);
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;

    AoiFields fields{};
    // Row 0 is the line colour, built like the label colours.
    fields.line_color = add_colour_row(dialog, grid, 0, QStringLiteral("AOI Line Color:"), kAoiLineColor);

    grid.caption(1, QStringLiteral("AOI Line Width:"));
    fields.line_width = make_entry(kAoiLineWidth, 8);
    grid.input(1, fields.line_width, left);

    grid.caption(2, QStringLiteral("AOI Line Style:"));
    fields.line_style = make_choice(kAoiLineStyle, choice_list(kAoiLineStyle));
    grid.input(2, fields.line_style, left);

    grid.caption(3, QStringLiteral("Fill AOI (50% transparent):"));
    // Built by hand rather than with make_setting_box, because its caption sits in column 0 like
    // the other rows.
    fields.fill = new QCheckBox;
    fields.fill->setObjectName(qtext(kAoiFill.name));
    // Shown as the preview will read it, so a hand-edited value of the wrong kind does not mislead.
    fields.fill->setChecked(setting(kAoiFill));
    grid.input(3, fields.fill, left);

    grid.caption(4, QStringLiteral("AOI Color Mode:"));
    // The three captioned lists store their value words, and keep an unknown stored word as it was
    // until the user picks another.
    fields.color_mode = make_captioned_choice(kAoiColorMode, kColorModeChoices);
    grid.input(4, fields.color_mode, left);

    grid.caption(5, QStringLiteral("Export Scale:"));
    fields.export_scale = make_captioned_choice(kExportScale, kExportScaleChoices);
    grid.input(5, fields.export_scale, left);

    grid.caption(6, QStringLiteral("Key Frames:"));
    fields.key_frames = make_captioned_choice(kKeyFrames, kKeyFrameCaptions);
    grid.input(6, fields.key_frames, left);

    // The groups and the conditions have windows of their own, siblings of this one,
    // so they and their unsaved rows outlive this dialog's Save.
    const auto window_button = [&grid, dialog, left](int row, const QString& caption, const QString& text,
                                                     const char* name, QWidget* (*open)(QWidget*)) {
        grid.caption(row, caption);
        auto* button = new QPushButton(text);
        button->setObjectName(QString::fromLatin1(name));
        // Opened on this dialog's parent, so closing or saving this dialog does not take the
        // groups or conditions windows with it.
        QObject::connect(button, &QPushButton::clicked, dialog,
                         [dialog, open] { open(dialog->parentWidget()); });
        grid.input(row, button, left);
    };
    // The caption "Groups" is followed by a Unicode ellipsis.
    window_button(7, QStringLiteral("AOI Groups:"), QStringLiteral("Groups\u2026"), "aoi_groups_open",
                  &open_aoi_groups);
    window_button(8, QStringLiteral("AOI Conditions:"), QStringLiteral("Conditions\u2026"),
                  "aoi_conditions_open", &open_aoi_conditions);

    auto* save = make_save_button();
    grid.button(9, 3, 12, save);
    // Save covers only the fields above; the groups and conditions windows save on their own.
    QObject::connect(save, &QPushButton::clicked, dialog,
                     [dialog, fields] { save_aoi_settings(dialog, fields); });

    dialog->show();
    return dialog;
}

}  // namespace qo
