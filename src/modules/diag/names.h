#pragma once
// The name scrubber: product and track names, operators, name prefixes and
// the operator's folder and file names, gathered once per package from the
// card editors, the saved cards file, the side list's cards, the
// normalisation page (its rows and its saved state), the logs and the
// program's stores, each replaced in a text (plain or JSON-escaped) by a
// neutral placeholder ("<产品%d>", "<目录>"). The clip file names (the cards'
// clip lists, picks and exclusions, the page's rotation clips, the clips the
// normalisation's lines name) go first: our own logs name clips without their
// folders, and a clip name often holds the product's or a client's name.

#include "modules/diag/snapshot.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace ovx::diag {

class NameScrubber {
public:
    NameScrubber() = default;
    NameScrubber(QStringList prods, QStringList dirs, QSet<QString> files = {});

    // Every gathered clip file name ending at a media extension, whole
    // whatever it holds (blanks, tabs, brackets, "、"), where it begins the
    // text or follows a separator, bracket, "=" or blank (the longer of two
    // that overlap first), by "<目录>", and the
    // value of every "文件=" and "文件夹=" field of the normalisation's
    // lines; then the names and folder pieces as a
    // JSON text escapes them (\uXXXX, hex digits in either case), then every
    // gathered name by its placeholder (longest name first), then every
    // folder piece by "<目录>" (longest first); plain, case-sensitive.
    QString operator()(const QString& s) const;

    const QStringList& prods() const { return prods_; }
    const QStringList& dirs() const { return dirs_; }
    const QSet<QString>& files() const { return files_; }

private:
    // The clips' file names, blanks, brackets and all, by "<目录>".
    QString replace_files(const QString& t) const;

    QStringList prods_;
    QStringList dirs_;
    QSet<QString> files_;
    QList<qsizetype> file_lens_;  // the lengths of the media names among files_, longest first
    std::vector<std::pair<QString, QString>> pmap_;
    std::vector<std::pair<QString, QString>> escaped_;  // escaped form -> placeholder
};

// The folder names that never count as names to hide.
const QStringList& _COMMON();

// Gathers the names from `snap` (none: no window), the program folder's
// cards file, the normalisation page's rows and saved state (its folders,
// rotation folders and clips and export folder, each like a card's folders,
// and the card names of its rows' labels) and UI logs; `with_stores`
// adds what the program's stores keep of cards, deleted ones included
// (sections/store_names.h); then the names the program's own lines in the
// engine logs and in `log_texts` give a card or track, and the clips and
// folders the normalisation's lines name ("文件=", "文件夹=", the clips a
// batch set aside). A name or folder piece needs a letter; the home folder's
// own pieces are none. Only steps past the gathering can throw.
NameScrubber _build_name_scrubber(const std::optional<DiagSnapshot>& snap, bool with_stores = false,
                                  const QStringList& log_texts = {});

}  // namespace ovx::diag
