#include <QApplication>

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
    return qo::create_gui();
}
