#pragma once
// The generation client's data folder video_data and its nine paths.
//
// Start-up calls init_paths with the program folder, the generation page's
// constructor again with the program's ui folder; every call repoints the
// process-wide paths, so the later call wins (start-up's call leaves only
// config.json and user_pricing.json in <program folder>/video_data).

#include "common/json.h"
#include "modules/video_engine/context.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace ovx {

// The built-in user prices in points, in their order: "768P", "1080P" (per
// second of video), "image", "image_tt-image-2", "image_tt-image-2.5" (per
// image). They seed user_pricing.json and stand behind a price it lacks.
const std::vector<std::pair<const char*, double>>& _USER_PRICE_FALLBACK();

// Creates `app_dir`/video_data (parents too), sets the nine paths of `ctx`,
// adds to user_pricing.json every built-in price it lacks (rewriting it only
// then; every error of this step is ignored) and, when the configuration's
// out_dir is absent, empty or null, stores the default results folder
// $HOME/Desktop/AI出片 (not created here; a configuration that cannot be read
// or written only costs a "[WARN]"). Throws GenError (io) only when the folder
// cannot be made (`ctx` unchanged).
void init_paths(GenContext& ctx, const QString& app_dir);
// The same for the process-wide context.
void init_paths(const QString& app_dir);

// The process-wide paths (empty before init_paths).
GenPaths _paths();
// The data folder ("" before init_paths).
QString video_data_dir();

// The files of the data folder that are there but cannot be read (no
// permission, a folder in their place), each as "name（why）"; empty when
// every one can be read or is missing, or before init_paths.
QStringList unreadable_data_files(const GenContext& ctx);
// The generation page's word on them: what cannot be read and what to do;
// "" when nothing.
QString data_trouble_text(const GenContext& ctx);

// The default results folder: `home`/Desktop/AI出片.
QString default_out_dir(const QString& home);

// The vendor service's base address of the process-wide context.
QString SRV();

}  // namespace ovx
