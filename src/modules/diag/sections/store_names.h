#pragma once
// The names our own stores in the program folder still keep of cards, those
// deleted since included: products (the run history's keys), the name prefix
// and operator heading each output name (combination files), the clips and
// their folders (use records, combination files) and output folders (run
// history, combination files, round records). Old logs name those cards too, so the
// package's name scrubber takes them along.
//
// The stores are read as bytes, their strings picked out without building a
// document: use records and combination files can be large.

#include "modules/diag/text_read.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace ovx::diag {

struct StoreNames {
    QStringList names;        // in the order found, without repeats
    QStringList clip_dirs;    // distinct folders that hold a clip
    QStringList clips;        // the distinct file names of those clips
    QStringList folders;      // other distinct folder paths
    std::vector<UnreadSource> unread;  // the stores that are there and cannot be read
};

// From history.json, mix_used*.json (the kept days' files included),
// mix_rounds.json and the newest combination day files in `base`. A store
// that is missing or cannot be read gives nothing (one that cannot be read is
// named in `unread`); nothing throws.
StoreNames gather_store_names(const QString& base);

// The name prefix and the operator at the head of an output name
// ("<prefix>-<date>-拼<operator>-…"); empty parts where the name has none.
struct OutputNameHead {
    QString prefix;
    QString operator_;
};
OutputNameHead output_name_head(const QString& name);

}  // namespace ovx::diag
