#pragma once
// What the window asks of the normalisation page (for itself, for a card
// editor's hand-over and for the diagnostics package), and the stand-in it
// holds when the page failed to load.

#include "common/json.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace ovx::asset_normalize {

// One folder row as the diagnostics package reads it.
struct NormRowFacts {
    QString path;                   // the row's folder
    bool complete = true;           // the row still has its frame, status line and name line
    std::optional<Json> target;     // the folder's own target ({w, h, fps}); none: the page's standard
    std::optional<QString> status;  // the status line's text; none when the line is gone
};

class NormPageFace {
public:
    virtual ~NormPageFace() = default;

    // What the window's stack shows: the page, or the stand-in's label.
    virtual QWidget* widget() = 0;
    // False for the stand-in: there is no way into a page that is not there.
    virtual bool available() const = 0;

    // A folder row from outside: `label` "" for none, `target` a NormTarget
    // as JSON text ("" or "null" for none). True when a new row was made.
    virtual bool _add_path(const QString& path, const QString& label, const QString& target) = 0;
    // The frame-size choice moves to a card's frame size.
    virtual void set_quality_size(int w, int h) = 0;
    // Removes the rows of these folders; the number removed.
    virtual int drop_paths(const QStringList& paths) = 0;
    // Every row scanned again, unless a batch runs.
    virtual void _rescan_all() = 0;
    // The rows, in their order.
    virtual std::vector<NormRowFacts> diag_rows() const = 0;

    // Told, at the end of each of the page's batches, the clips it replaced
    // in place (their names stay, what they hold does not); not told when it
    // replaced none. A page that replaces nothing never tells.
    using ClipsReplacedFn = std::function<void(const QStringList& clips)>;
    virtual void on_clips_replaced(ClipsReplacedFn fn) { (void)fn; }
};

// The normalisation page that failed to load (or is not built yet): its
// label in the stack, no rows, and nothing done of what is asked.
class NullNormPage final : public NormPageFace {
public:
    explicit NullNormPage(QWidget* label = nullptr) : label_(label) {}

    QWidget* widget() override { return label_; }
    bool available() const override { return false; }
    bool _add_path(const QString&, const QString&, const QString&) override { return false; }
    void set_quality_size(int, int) override {}
    int drop_paths(const QStringList&) override { return 0; }
    void _rescan_all() override {}
    std::vector<NormRowFacts> diag_rows() const override { return {}; }

private:
    QPointer<QWidget> label_;
};

}  // namespace ovx::asset_normalize
