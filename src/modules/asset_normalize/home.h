#pragma once
// The normalisation's home folder: "ui" inside the program folder. The page
// keeps its state there, and the reference fingerprints live there when it is
// writable.

#include <QString>

namespace ovx::asset_normalize {

QString norm_home();

}  // namespace ovx::asset_normalize
