// The program's entry: everything happens in the start-up sequence.
#include "common/threads.h"
#include "ui/main.h"

#include <exception>

int main(int argc, char** argv)
{
    try {
        return ovx::main(argc, argv);
    } catch (...) {
        ovx::report_uncaught(QStringLiteral("main"), std::current_exception());
        return 1;
    }
}
