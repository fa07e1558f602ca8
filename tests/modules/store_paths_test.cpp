// The files that mark a folder as one the operator worked in hold every
// store the program keeps there: each store's path, as the store itself forms
// it, is in the list (or is a dated file of one of its patterns), the login
// with them; what the program seeds, fetches or logs on its own is not.
#include "common/app_files.h"
#include "common/store_names.h"
#include "config/encoder_kept.h"
#include "engine/mix_engine/stores/combo_history.h"
#include "engine/mix_engine/stores/combo_takeover.h"
#include "engine/mix_engine/stores/ov_used.h"
#include "engine/mix_engine/stores/rounds.h"
#include "engine/mix_engine/stores/used_store.h"
#include "engine/normalize/ref_fps.h"
#include "history/history_store.h"
#include "modules/asset_normalize/home.h"
#include "modules/service/token_store.h"
#include "modules/video_engine/context.h"
#include "modules/video_engine/paths.h"
#include "session/card_store.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace ovx;

namespace {

bool listed(const QString& rel)
{
    return PROGRAM_STORE_FILES().contains(rel) || QDir::match(PROGRAM_STORE_PATTERNS(), rel);
}

}  // namespace

TEST(ProgramStores, EveryStoreTheProgramWritesIsAmongItsFiles)
{
    const QDir base(base_dir());
    // The generation client's folder where the login is kept: below the
    // pages' home, as the window gives it to the generation page.
    const GenContext kept = *gen_context();
    init_paths(base.filePath(QLatin1String(store_name::PAGES_HOME)));
    const GenPaths gen = _paths();
    const QString login = _token_file();
    set_gen_context(kept);

    struct Store {
        const char* name;
        QString path;
    };
    const mix::UsedStorePaths used = mix::used_store().paths();
    const Store stores[] = {
        {"cards", CardStorePaths::program().cards_file},
        {"the cards' clip caches", CardStorePaths::program().cache_file},
        {"settings", SETTINGS_FILE()},
        {"effect parameters", PARAMS_FILE()},
        {"effect presets", PRESETS_FILE()},
        {"run history", history::HISTORY_FILE()},
        {"encoder choice", KEPT_ENCODER_FILE()},
        {"clip use counts", used.used_file},
        {"a card's reset, kept for undo", used.card_bak},
        {"the reset of all, kept for undo", used.undo},
        {"today's combination records", mix::combo_history().day_path()},
        {"the older combination records", mix::combo_history().combo_file()},
        {"the publication journal", mix::combo_history().journal_file()},
        {"what was taken from another folder's records", mix::combos_taken_file(mix::combo_history())},
        {"rounds", mix::round_store().file()},
        {"overlay uses", mix::ov_used_store().file()},
        {"the normalisation page's state", QDir(asset_normalize::norm_home()).filePath(normalize::STATE_FILE_NAME)},
        {"the login", login},
        {"the API key", gen.key},
        {"generation tasks", gen.queue},
        {"the points ledger", gen.ledger},
        {"credits", gen.credits},
        {"submissions under way", gen.submit_journal()},
    };
    for (const Store& s : stores) {
        const QString rel = base.relativeFilePath(s.path);
        EXPECT_FALSE(rel.startsWith(QStringLiteral(".."))) << s.name << " is kept in the program folder";
        EXPECT_TRUE(listed(rel)) << s.name << ": " << rel.toStdString();
    }
    EXPECT_EQ(base.relativeFilePath(login), QStringLiteral("ui/video_data/token.json"));

    // What the program writes there on its own marks no folder as worked in.
    for (const QString& own : {gen.config, gen.user_pricing, gen.pricing, UI_LOG_FILE()})
        EXPECT_FALSE(listed(base.relativeFilePath(own))) << own.toStdString();
}
