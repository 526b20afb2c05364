#include <QApplication>
#include <QIcon>

#include "app_log.h"
#include "main_window.h"
#include "settings_store.h"
#include "shared_state.h"

int main(int argc, char** argv) {
    qo::open_log();
    qo::reset_settings_to_defaults();
    qo::load_config();
    qo::cancel_event().store(false);  // nothing cancelled yet; the preview registry starts empty by itself

    QApplication app(argc, argv);
    // Ties the windows to the installed desktop entry and its icon (Wayland app id, task bars).
    QGuiApplication::setDesktopFileName(QStringLiteral("quorrel-ostrelle"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorrel-ostrelle")));
    return qo::create_gui();
}
