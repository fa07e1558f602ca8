#pragma once
// What the operator sets outside the cards (the settings record, the effect
// parameters with their overlay rows and music, the effect presets) while
// their files cannot be written.
//
// A save that does not reach its file is not dropped: the store keeps the
// value it was asked to write and what the operator changed in it, in the
// window's words ("「自动清理记录」的勾选", "定时计划"), until a later save or
// retry() gets through. The window says what is behind (behind()), tries
// again now and then and when the operator asks, and a close asks before it
// lets it go. An end that asks nobody (a termination) writes what it lost into
// a small note (note_lost): in the program folder, or, when that cannot take
// it (its disk is full), in this user's runtime folder; the next start takes
// the note (take_lost) and says it.
//
// One spell of failures is logged at its start, when its cause changes and at
// its end, not at every try. UI thread only.

#include "common/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace ovx {

enum class KeptStore { settings = 0, params = 1, presets = 2 };

struct KeptStorePaths {
    QString settings;  // halvane_settings.json
    QString params;    // dedup_params.json
    QString presets;   // dedup_presets.json
    // The note of what an end that asked nobody lost, and where it goes when
    // the program folder cannot take it.
    QString lost_note;
    QString lost_note_elsewhere;
    static KeptStorePaths program();
    static KeptStorePaths in_folder(const QString& dir);
};

// A store whose file is older than what the program holds.
struct BehindStore {
    KeptStore store = KeptStore::settings;
    QString path;
    int err = 0;      // the failed write's errno; 0: refused or not known (see reason)
    QString reason;   // the failure in words
    QDateTime since;  // the first save of the spell that did not reach the file
    // What the operator changed since, in the window's words, oldest first;
    // empty when only the program's own bookkeeping is behind (the clean-up's
    // time), which is tried again but named to nobody.
    QStringList what;
};

// What an end that asked nobody lost, as its note holds it.
struct LostAtExit {
    QDateTime at;
    QString how;         // "程序被要求退出"
    QStringList lines;   // one per file: "设置：「自动清理记录」的勾选、定时计划"
};

class KeptStores {
public:
    using Clock = std::function<QDateTime()>;
    explicit KeptStores(KeptStorePaths paths, Clock clock = {});
    KeptStores(const KeptStores&) = delete;
    KeptStores& operator=(const KeptStores&) = delete;

    const KeptStorePaths& paths() const { return paths_; }
    QString path_of(KeptStore s) const;

    // Replaces the store's file with `value`. When that fails the value is
    // kept as the store's newest, `what` (the operator's change, "" for the
    // program's own) joins what is behind, and false is returned with the
    // reason in `error`. A save that gets through ends the spell: the file
    // then holds everything the kept values held.
    bool save(KeptStore s, const Json& value, const QString& what, QString* error = nullptr);
    // The value not yet written (none: the file holds the newest).
    std::optional<Json> held(KeptStore s) const;
    // Writes every kept value again; true when nothing is left behind.
    bool retry();
    // The stores behind their files, in the order settings, params, presets.
    std::vector<BehindStore> behind() const;
    // Something the operator changed is behind (what a close asks about).
    bool operator_behind() const;

    // `fn` runs each time behind() changes; one listener per owner.
    void listen(const void* owner, std::function<void()> fn);
    void drop_listener(const void* owner);

    // ---- what an end that asked nobody lost ----
    // Writes the note (`lines` non-empty); the path it went to, "" when
    // neither place took it (the log line is then all that is left).
    QString note_lost(const QString& how, const QStringList& lines);
    // The note a previous end left (the newer, when both places hold one),
    // removed once read. A note in the other place is taken only when it is
    // this user's own regular file.
    std::optional<LostAtExit> take_lost();

private:
    struct Kept {
        Json value;
        BehindStore trouble;
    };
    bool write(KeptStore s, const Json& value, QString* error);
    void changed();

    KeptStorePaths paths_;
    Clock clock_;
    std::map<int, Kept> kept_;
    std::map<const void*, std::function<void()>> listeners_;
};

// The stores of the program folder, made at first use and never destroyed (a
// test that moves the program folder gets its own).
KeptStores& kept_stores();

// A store's name in the window's words: "设置", "效果参数", "效果预设".
QString kept_store_title(KeptStore s);

}  // namespace ovx
