#include "modules/diag/sections/store_names.h"

#include "common/json.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "history/history_store.h"
#include "modules/diag/sections/combo_files.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <cstring>

namespace ovx::diag {

namespace {

// The date and operator mark of an output name: "日-拼" in UTF-8.
const QByteArray HEAD_MARK = QStringLiteral("日-拼").toUtf8();

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Every string literal of a JSON text: its raw bytes (escapes as written),
// whether it holds an escape, whether it is a member's key, and the nesting
// depth it stands at (1 inside the outer object or list).
template <class Fn>
void each_string(QByteArrayView b, Fn&& fn)
{
    const char* p = b.data();
    const char* const end = p + b.size();
    int depth = 0;
    while (p < end) {
        const char c = *p;
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            const char* start = p + 1;
            const char* q = start;
            bool esc = false;
            while (q < end && *q != '"') {
                if (*q == '\\') {
                    esc = true;
                    ++q;
                }
                ++q;
            }
            if (q >= end)
                return;
            const char* n = q + 1;
            while (n < end && is_space(*n))
                ++n;
            fn(QByteArrayView(start, q - start), esc, n < end && *n == ':', depth);
            p = q + 1;
            continue;
        }
        ++p;
    }
}

QByteArray unescaped(QByteArrayView raw, bool esc)
{
    if (!esc)
        return QByteArray::fromRawData(raw.data(), raw.size());
    const auto v = json_parse('"' + raw.toByteArray() + '"');
    return v && v->is_string() ? QByteArray::fromStdString(v->get<std::string>()) : QByteArray();
}

bool is_path(QByteArrayView s)
{
    if (s.size() < 2)
        return false;
    if (s[0] == '/' || (s[0] == '\\' && s[1] == '\\'))
        return true;
    const char d = s[0];
    return s.size() >= 3 && ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) && s[1] == ':' &&
           (s[2] == '\\' || s[2] == '/');
}

qsizetype last_sep(QByteArrayView s)
{
    for (qsizetype i = s.size() - 1; i >= 0; --i)
        if (s[i] == '/' || s[i] == '\\')
            return i;
    return -1;
}

bool is_media(QByteArrayView name)
{
    static const char* const exts[] = {".mp4", ".mov", ".avi", ".mkv", ".flv", ".wmv", ".webm", ".m4v",
                                       ".jpg", ".jpeg", ".png", ".bmp"};
    for (const char* e : exts) {
        const qsizetype n = qsizetype(std::strlen(e));
        if (name.size() > n && name.last(n).compare(QByteArrayView(e), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

struct Collector {
    StoreNames out;
    QSet<QString> names;
    QSet<QByteArray> clip_dirs, clips, folders, heads;

    // A store's bytes; nothing when it is missing, or cannot be read (then named).
    QByteArray read_all(const QString& path) { return read_source(path, out.unread).value_or(QByteArray()); }

    void name(const QString& n)
    {
        const QString t = textform::strip(n);
        if (!t.isEmpty() && !names.contains(t)) {
            names.insert(t);
            out.names << t;
        }
    }

    // A clip's folder, or a folder; other texts are no path.
    void path(QByteArrayView raw, bool esc)
    {
        const QByteArray p = unescaped(raw, esc);
        if (!is_path(p))
            return;
        const qsizetype sep = last_sep(p);
        if (sep > 0 && is_media(QByteArrayView(p).sliced(sep + 1))) {
            const QByteArray dir = QByteArray::fromRawData(p.constData(), sep);
            if (!clip_dirs.contains(dir)) {
                clip_dirs.insert(QByteArray(dir.constData(), dir.size()));
                out.clip_dirs << QString::fromUtf8(dir);
            }
            // A clip's name is a name too: a card deleted since still has
            // its clips in the use records, and old logs name them.
            const QByteArray clip = p.sliced(sep + 1);
            if (!clips.contains(clip)) {
                clips.insert(clip);
                out.clips << QString::fromUtf8(clip);
            }
        } else if (!folders.contains(p)) {
            folders.insert(QByteArray(p.constData(), p.size()));
            out.folders << QString::fromUtf8(p);
        }
    }

    // An output name: its head is read once however many outputs share it.
    void output_name(QByteArrayView raw, bool esc)
    {
        const QByteArray f = unescaped(raw, esc);
        const qsizetype at = f.indexOf(HEAD_MARK);
        if (at < 0)
            return;
        qsizetype end = f.indexOf('-', at + HEAD_MARK.size());
        if (end < 0)
            end = f.size();
        const QByteArray head = QByteArray::fromRawData(f.constData(), end);
        if (heads.contains(head))
            return;
        heads.insert(QByteArray(head.constData(), head.size()));
        const OutputNameHead h = output_name_head(QString::fromUtf8(f));
        name(h.prefix);
        name(h.operator_);
    }
};

}  // namespace

OutputNameHead output_name_head(const QString& name)
{
    thread_local const QRegularExpression re(
        QStringLiteral(R"(^(?:(.*)-)?\d{1,3}年\d{1,2}月\d{1,2}日-拼([^-]*)-)"),
        QRegularExpression::UseUnicodePropertiesOption);
    const auto m = re.match(name);
    if (!m.hasMatch())
        return {};
    return {textform::strip(m.captured(1)), textform::strip(m.captured(2))};
}

StoreNames gather_store_names(const QString& base)
{
    Collector c;
    const QDir dir(base);
    // Run history: a card's key is its product (" #2" for a copy).
    quietly([&] {
        thread_local const QRegularExpression copy(QStringLiteral(R"(\s+#\d+$)"));
        const QByteArray bytes = c.read_all(history::HISTORY_FILE());
        each_string(bytes, [&](QByteArrayView raw, bool esc, bool key, int depth) {
            if (key && depth == 1)
                c.name(QString::fromUtf8(unescaped(raw, esc)).remove(copy));
            else if (!key)
                c.path(raw, esc);
        });
    });
    // Use records (clip paths are their keys) and round records.
    QStringList files = dir.entryList({QStringLiteral("mix_used*.json")}, QDir::Files, QDir::Name);
    files << QStringLiteral("mix_rounds.json");
    for (const QString& name : files)
        quietly([&] {
            const QByteArray bytes = c.read_all(dir.filePath(name));
            each_string(bytes, [&](QByteArrayView raw, bool esc, bool, int) { c.path(raw, esc); });
        });
    // Combination records: clips, output folder, output name.
    for (const QString& path : _diag_combo_files(base))
        quietly([&] {
            const QByteArray bytes = c.read_all(path);
            QByteArrayView last_key;
            each_string(bytes, [&](QByteArrayView raw, bool esc, bool key, int) {
                if (key) {
                    last_key = raw;
                    return;
                }
                if (last_key == "f")
                    c.output_name(raw, esc);
                else
                    c.path(raw, esc);
            });
        });
    return std::move(c.out);
}

}  // namespace ovx::diag
