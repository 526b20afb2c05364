/*
 * Creates a QApplication only if none exists; argc and argv are static because Qt needs them to
 * outlive it.
 */
#include "gui_test_app.h"

#include <QApplication>

namespace qo::test {

void ensure_application() {
    if (QApplication::instance()) return;
    static int argc = 1;
    static char name[] = "qo_gui_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

}  // namespace qo::test
