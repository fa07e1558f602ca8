#pragma once
// Result file names. Names are planned to the second, so two tasks (or a task
// and a result whose record "清记录" removed) can share one; a result must
// never replace or remove another, so each is made unique against the queue
// and the results folder on disk.
//
// A record holds its result's name in a folder once the watch pass reserved
// it there (`out_folder`, written before the download starts) or, for records
// saved before reservations existed, once it is "done" (then in any folder).

#include "common/json.h"

#include <QString>

#include <functional>

namespace ovx {

// `name`, else "<stem>_2<ext>", "_3"…: the first that `taken` does not hold.
QString free_result_name(const QString& name, const std::function<bool(const QString&)>& taken);

// Something (a file, a folder, a link, even a broken one) has that name in `dir`.
bool name_on_disk(const QString& dir, const QString& name);

// The folder the result of `rec` was reserved in; empty when none was.
QString reserved_folder(const Json& rec);

// The folder that holds the result of `rec`: the one it was reserved in, else
// (a record saved before reservations existed) `current`, the results folder
// in force. After a change of the results folder a task keeps its own file.
QString result_folder(const Json& rec, const QString& current);

// `rec` holds the result name `name` in the folder `dir`.
bool holds_result_name(const Json& rec, const QString& name, const QString& dir);

}  // namespace ovx
