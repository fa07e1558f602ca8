#pragma once
// The package's assembly with its producers replaceable, so a test can make
// one of them fail or stand in for a slow one.

#include "modules/diag/diag.h"
#include "modules/diag/names.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ovx::diag {

using SnapText = std::function<QString(const std::optional<DiagSnapshot>&)>;

struct ReportParts {
    std::function<QString()> env;
    SnapText ver, cards, combos, materials, norm;
    // The failure list of these logs, naming the other sources that could not be read.
    FailList fail;
    std::function<QString(const QString& path)> tail;
    // The real producers.
    static ReportParts standard();
};

QString build_report_with(const std::optional<DiagSnapshot>& snap, const QString& out_dir,
                          const ProgressFn& progress_cb, const ReportParts& parts);

// The names and failure list of a package built with `fail`; a failure list
// that fails is "（生成失败：<why>）". The package and the feedback both take them.
PackageNames package_names(const std::optional<DiagSnapshot>& snap, const FailList& fail);

// The error's report as the package's failure texts quote it: where it
// happened, then its kind and message on the last line.
QString error_report(const QString& where, std::exception_ptr error);
// The last `n` characters (code points) of a text.
QString last_chars(const QString& s, qsizetype n);

}  // namespace ovx::diag
