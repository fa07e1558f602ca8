#pragma once
// The name scrubber: product and track names, operators, name prefixes and
// the operator's folder and file names, gathered once per package from the
// card editors, the saved cards file, the side list's cards, the
// normalisation page (its rows and its saved state), the logs and the
// program's stores, each replaced in a text (plain or as our writers escape
// it) by a neutral placeholder ("<产品%d>", "<目录>"). The clip file names
// (the cards' clip lists, picks and exclusions, the page's rotation clips,
// the clips the normalisation's lines name, the clips the stores still
// record) go first, wherever they stand: our own logs name clips without
// their folders, and a clip name often holds the product's or a client's
// name. So do their stems where the output names join them ("a1+b2.mp4").

#include "modules/diag/snapshot.h"
#include "modules/diag/text_read.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ovx::diag {

class NameScrubber {
public:
    NameScrubber() = default;
    NameScrubber(QStringList prods, QStringList dirs, QSet<QString> files = {});

    // Every gathered clip file name ending at a media extension, whole
    // whatever it holds (blanks, tabs, brackets, "、") and whatever stands
    // before or after it, in each of its written forms, by "<目录>"; the
    // clips' stems where the program's output names put them (see
    // replace_files); and the value of every "文件=" and "文件夹=" field of the
    // normalisation's lines; then the names and folder pieces in the forms
    // our writers escape them to (written_forms; hex digits in either case),
    // then every gathered name by its placeholder (longest name first), then
    // every folder piece by "<目录>" (longest first); plain, case-sensitive.
    QString operator()(const QString& s) const;

    const QStringList& prods() const { return prods_; }
    const QStringList& dirs() const { return dirs_; }
    const QSet<QString>& files() const { return files_; }

private:
    struct ClipMasks;  // the clips' names and stems, ready to be found
    // The clips' file names and stems, blanks, brackets and all, by "<目录>".
    QString replace_files(const QString& t) const;

    QStringList prods_;
    QStringList dirs_;
    QSet<QString> files_;  // the clips' names as gathered
    std::shared_ptr<const ClipMasks> clips_;
    std::vector<std::pair<QString, QString>> pmap_;
    struct Escaped {
        QString form;         // a name as a writer escaped it
        QString placeholder;
        QString head;         // the escape it starts with: a text without it holds no such form
    };
    std::vector<Escaped> escaped_;
};

// The other forms in which our writers give a name: as a JSON text escapes
// it (\uXXXX, \t), quoted as the UI log and exception texts print it
// ("直播间\u3000晚场"), quoted again, and on a "[FAIL]" or "[WARN]" line of
// the UI log; longest first, the name itself not among them.
QStringList written_forms(const QString& name);

// The folder names that never count as names to hide.
const QStringList& _COMMON();

// Gathers the names from `snap` (none: no window), the program folder's
// cards file, the normalisation page's rows and saved state (its folders,
// rotation folders and clips and export folder, each like a card's folders,
// and the card names of its rows' labels) and UI logs; `with_stores`
// adds what the program's stores keep of cards, deleted ones included, their
// clips' names too (sections/store_names.h); then the names the program's own
// lines in the engine logs and in `log_texts` give a card or track, and the
// clips and folders the normalisation's lines name ("文件=", "文件夹=", the
// clips a batch set aside). Each file is read on its own: one that cannot be
// read gives nothing, the others still do. A name or folder piece needs a
// letter; the home folder's own pieces are none. Only steps past the
// gathering can throw.
NameScrubber _build_name_scrubber(const std::optional<DiagSnapshot>& snap, bool with_stores = false,
                                  const QStringList& log_texts = {});

// The failure list of the UI logs `logs` (oldest first), naming the sources in
// `unread` that could not be read.
using FailList = std::function<QString(const QStringList& logs, const std::vector<UnreadSource>& unread)>;

// The names of the package and its failure list, gathered once: every source
// above (the stores included), each on its own, then the failure list of the
// program folder's UI logs as one more, whose lines reach back further than
// the logs' tails. The feedback's description takes the same names, so it
// loses what the package loses.
struct PackageNames {
    QString fail;
    NameScrubber names;
};
PackageNames _gather_package_names(const std::optional<DiagSnapshot>& snap, const FailList& fail);

}  // namespace ovx::diag
