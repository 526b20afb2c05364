#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("Quorrel - Ostrelle v2.2");
    window.resize(980, 780);
    window.show();
    return app.exec();
}
