/*
 * Works out the paths of the use-count store's files from the program folder anew on each call,
 * keeping nothing.
 */
#include "engine/mix_engine/engine_globals.h"

#include "common/app_files.h"
#include "engine/mix_engine/stores/used_store.h"

namespace ovx::mix {

QString USED_FILE()
{
    return UsedStorePaths::in_folder(base_dir()).used_file;
}

QString USED_CARD_BAK()
{
    return UsedStorePaths::in_folder(base_dir()).card_bak;
}

QString USED_UNDO()
{
    return UsedStorePaths::in_folder(base_dir()).undo;
}

}  // namespace ovx::mix
