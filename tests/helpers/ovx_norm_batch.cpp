// A normalisation batch in a process of its own, for tests that kill the
// program while it converts. Arguments: the program folder, then the folders
// to convert in place (every clip converted, the software encoder only).
// Prints "started" once the batch thread runs and "finished" at its end.
#include "common/app_files.h"
#include "config/encoder_choice.h"
#include "modules/asset_normalize/run_thread.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>

using namespace ovx;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    if (argc < 3)
        return 2;
    const QString home = QString::fromLocal8Bit(argv[1]);
    QStringList folders;
    for (int i = 2; i < argc; ++i)
        folders << QString::fromLocal8Bit(argv[i]);
    set_base_dir(home);
    set_force_encoder(QStringLiteral("libx264"));

    asset_normalize::RunTh th(folders, false, home, false);
    th.start();
    std::puts("started");
    std::fflush(stdout);
    th.wait();
    std::puts("finished");
    std::fflush(stdout);
    std::_Exit(0);
}
