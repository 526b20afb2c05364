#pragma once
// GUI test programs share one QApplication, made by whichever test needs it first.

namespace qo::test {

void ensure_application();

}  // namespace qo::test
