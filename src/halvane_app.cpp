// The program's entry: everything happens in the start-up sequence.
#include <QApplication>
#include <QMainWindow>

#include "common/app_files.h"
#include "version/version.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle(ovx::APP_NAME + QStringLiteral(" v") + ovx::APP_VERSION);
    w.resize(1200, 800);
    w.show();
    return app.exec();
}
