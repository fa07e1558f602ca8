// libFuzzer target: a day file of combination records. The readers take
// whatever it holds without failing; a clean-up keeps every line it cannot
// read; a record appended after it reads back.
#include "engine/mix_engine/stores/combo_history.h"
#include "fuzz_support.h"

#include <QDate>
#include <QDateTime>
#include <QSet>

using namespace ovx;
using namespace ovx::mix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::SettleThreads settle;
    fuzz::Scratch& s = fuzz::scratch();
    s.reset();
    const QByteArray input = fuzz::bytes_of(data, size);
    const double now = double(QDateTime(QDate(2025, 3, 7), QTime(12, 0)).toSecsSinceEpoch());
    ComboHistory h(s.path(), [now] { return now; });
    s.write(QFileInfo(h.day_path()).fileName(), input);
    s.write(QStringLiteral("clip.mp4"), "x");

    (void)h.load_combo_records();
    (void)h.today_combo_count(QSet<QString>{s.file(QStringLiteral("clip.mp4"))}, 1);

    // Lines that do not read survive a clean-up, in their order.
    QList<QByteArray> unread;
    for (const QByteArray& raw : input.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.isEmpty() && !json_parse(line))
            unread << line;
    }
    (void)h.clear_combos(QSet<QString>{QStringLiteral("/not/there.mp4")});
    const QByteArray now_text = s.read(QFileInfo(h.day_path()).fileName());
    qsizetype from = 0;
    for (const QByteArray& line : unread) {
        const qsizetype at = now_text.indexOf(line, from);
        // A file the clean-up could not handle is left as it was.
        fuzz::check(at >= 0 || now_text == input);
        if (at >= 0)
            from = at + line.size();
    }

    fuzz::check(h.write_combos_disk({PendingCombo{{s.file(QStringLiteral("clip.mp4"))}, {}, {}, {}, std::nullopt}}));
    bool found = false;
    for (const ComboRecord& r : h.load_combo_records())
        found = found || r.c == QStringList{s.file(QStringLiteral("clip.mp4"))};
    fuzz::check(found);
    return 0;
}
