#include "modules/diag/names.h"

#include "common/ui_log.h"

#include "common/app_files.h"
#include "common/json.h"
#include "common/text_find.h"
#include "common/text_forms.h"
#include "common/threads.h"
#include "engine/naming/output_name.h"
#include "engine/normalize/ref_fps.h"
#include "modules/diag/diag.h"
#include "modules/diag/logs.h"
#include "modules/diag/scrub.h"
#include "modules/diag/sections/store_names.h"
#include "modules/diag/text_read.h"
#include "platform/outside_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>
#include <mutex>

namespace ovx::diag {

namespace {

// A name or folder piece without a letter (a date, a count, "01") tells
// nothing of the operator, and masking it would change the package's figures.
bool has_letter(const QString& s)
{
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.isLetter(); });
}

// The name prefix as output names carry it: without trailing "-", "_" or blanks.
QString prefix_text(const QString& p)
{
    qsizetype end = p.size();
    while (end > 0 && (p[end - 1] == '-' || p[end - 1] == '_' || p[end - 1].isSpace()))
        --end;
    return p.left(end);
}

struct Gatherer {
    QStringList prods;
    QSet<QString> prod_set;
    QSet<QString> dirs;
    QSet<QString> files;
    std::vector<UnreadSource> unread;  // the sources that could not be read, in the order tried

    void cannot_read(const QString& path, const QString& why)
    {
        unread.push_back({QFileInfo(path).fileName(), why});
    }

    // The file name of a clip path (or of a bare name).
    void file(const Json& v)
    {
        if (v.is_string())
            file(qs(v.get<std::string>()));
    }

    void file(const QString& t)
    {
        const QString name = textform::strip(t.mid(std::max(t.lastIndexOf('/'), t.lastIndexOf('\\')) + 1));
        if (textform::cp_len(name) >= 2)
            files.insert(name);
    }

    // The folder of a clip path, each distinct folder split once.
    QSet<QString> clip_folders;
    void clip_folder(const Json& v)
    {
        if (!v.is_string())
            return;
        const QString t = qs(v.get<std::string>());
        const qsizetype sep = std::max(t.lastIndexOf('/'), t.lastIndexOf('\\'));
        if (sep <= 0)
            return;
        const QString dir = t.left(sep);
        if (clip_folders.contains(dir))
            return;
        clip_folders.insert(dir);
        segments(dir);
    }

    // The clips' file names, and the folders of the tracks and their clips:
    // a track's folder is often named unlike any of the card's paths.
    void clip_names(const Json& d)
    {
        const Json& tracks = member(d, "tracks");
        if (tracks.is_array())
            for (const Json& t : tracks) {
                segments(member(t, "path"));
                for (const char* k : {"clips", "picked"}) {
                    const Json& l = member(t, k);
                    if (l.is_array())
                        for (const Json& c : l) {
                            file(c);
                            clip_folder(c);
                        }
                }
            }
        const Json& ex = member(d, "excluded");
        if (ex.is_array())
            for (const Json& e : ex) {
                file(member(e, "file"));
                file(member(e, "path"));
            }
    }

    void name(const Json& v) { name(v.is_null() ? QString() : str_of_value(v)); }

    void name(const QString& v)
    {
        const QString t = textform::strip(v);
        if (textform::cp_len(t) >= 2 && has_letter(t) && !prod_set.contains(t)) {
            prod_set.insert(t);
            prods << t;
        }
    }

    void segments(const Json& v) { segments(v.is_null() ? QString() : str_of_value(v)); }

    void segments(const QString& t)
    {
        thread_local const QRegularExpression split(QStringLiteral(R"([\\/])"), UNI);
        thread_local const QRegularExpression drive(QStringLiteral(R"(\A(?:[A-Za-z]:)\z)"), UNI);
        thread_local const QRegularExpression shortp(QStringLiteral(R"(\A(?:[\w\- ]{1,3})\z)"), UNI);
        for (const QString& raw : t.split(split)) {
            const QString p = textform::strip(raw);
            if (textform::cp_len(p) < 2 || !has_letter(p) || drive.match(p).hasMatch() || shortp.match(p).hasMatch())
                continue;
            dirs.insert(p);
        }
    }

    // The pieces of the home folder: the home mask takes them whole.
    QSet<QString> home_pieces;

    // The normalisation page's saved state (normalize_state.json): its
    // folders, rotation folders and clips, export folder (each like a card's
    // folders), and the labels its rows came with from the cards
    // ("<product> · 轨<track>").
    void norm_state(const Json& doc)
    {
        if (!doc.is_object())
            return;
        for (const char* k : {"left", "rot_dirs"}) {
            const Json& l = member(doc, k);
            if (l.is_array())
                for (const Json& e : l)
                    segments(e);
        }
        const Json& files = member(doc, "rot_files");
        if (files.is_array())
            for (const Json& e : files) {
                file(e);
                clip_folder(e);
            }
        segments(member(doc, "out"));
        for (const char* k : {"targets", "labels"}) {
            const Json& m = member(doc, k);
            if (m.is_object())
                for (auto it = m.begin(); it != m.end(); ++it)
                    segments(qs(it.key()));
        }
        const Json& labels = member(doc, "labels");
        if (labels.is_object())
            for (const Json& v : labels)
                if (v.is_string())
                    label_names(qs(v.get<std::string>()));
    }

    void label_names(const QString& label)
    {
        for (QString part : label.split(QStringLiteral(" · "))) {
            part = textform::strip(part);
            // "轨" heads the track's name in a label.
            name(part.startsWith(QStringLiteral("轨")) ? part.mid(1) : part);
        }
    }

    // The clips and folders the normalisation's own lines name: "文件=" and
    // "文件夹=" fields closed by " | " or the line's end, and the clips a
    // batch set aside ("已跳过（不计失败）：<name>=<why>、…").
    void norm_line_names(const QString& text)
    {
        if (!text.contains(QStringLiteral("文件")) && !text.contains(QStringLiteral("不计失败")))
            return;
        thread_local const QRegularExpression file_field(QStringLiteral(R"((?<!\p{L})文件=([^|\n]+?)\s*(?:\||$))"),
                                                         UNI | QRegularExpression::MultilineOption);
        thread_local const QRegularExpression folder_field(QStringLiteral(R"((?<!\p{L})文件夹=([^|\n]+?)\s*(?:\||$))"),
                                                           UNI | QRegularExpression::MultilineOption);
        thread_local const QRegularExpression set_aside(QStringLiteral(R"(已跳过（不计失败）：([^\n]+))"), UNI);
        for (auto it = file_field.globalMatch(text); it.hasNext();)
            file(it.next().captured(1));
        for (auto it = folder_field.globalMatch(text); it.hasNext();)
            segments(it.next().captured(1));
        // The entries are joined by "、", which a clip's name may hold too: a
        // piece without its "=<why>" is the start of the next name
        // ("张三、李四合拍.mp4=…"). What follows each "、" of a name goes in
        // too, should a reason ever hold one.
        static const QString sep = QStringLiteral("、");
        for (auto it = set_aside.globalMatch(text); it.hasNext();) {
            QString pending;
            for (const QString& piece : it.next().captured(1).split(sep)) {
                const QString entry = pending.isNull() ? piece : pending + sep + piece;
                const qsizetype eq = entry.lastIndexOf(QLatin1Char('='));
                if (eq < 0) {
                    pending = entry;
                    continue;
                }
                pending = QString();
                const QString name = entry.left(eq);
                file(name);
                for (qsizetype at = name.indexOf(sep); at >= 0; at = name.indexOf(sep, at + 1))
                    file(name.mid(at + 1));
            }
        }
    }

    // The names the program's own log lines give a card, its product or a
    // track: the card steps of the UI log, the fields of a "[FAIL]" line
    // (each closed by " | "), a card refused on removal, rescanned, copied
    // or not loaded, a failed history write, and a name in «…» after "卡".
    void log_names(const QString& text)
    {
        static const char* const patterns[] = {
            R"(run_one:\s*(.+?)\s*点击)",
            R"(_start_worker:\s*(.+?)\s*启动)",
            R"(空闲预建卡\s*(.+?)\s*耗时)",
            R"(_on_card_done:\s*(.+?)\s*完成)",
            R"(_on_card_error:\s*(.+?)\s*错误)",
            R"((?<![A-Za-z_])(?:card|track|卡|轨)=([^|\n]+?)\s*\|)",
            R"(拒绝删除运行中/排队中的卡\s*(.+?)\s*$)",
            R"(空闲补扫：\s*(.+?)\s*$)",
            R"(副本：\s*(.+?)\s*->)",
            R"(加载卡片失败（已跳过）：\s*(.+?)\s*⇒)",
            R"(这次的记录没有写入（(.+?)）\s*$)",
            R"(卡片?\s*«\s*([^»\n]+?)\s*»)",
        };
        thread_local std::vector<QRegularExpression> res = [] {
            std::vector<QRegularExpression> v;
            for (const char* p : patterns)
                v.emplace_back(QString::fromUtf8(p), UNI | QRegularExpression::MultilineOption);
            return v;
        }();
        for (const QRegularExpression& re : res) {
            auto it = re.globalMatch(text);
            while (it.hasNext()) {
                const QString cand = textform::strip(it.next().captured(1));
                if (textform::cp_len(cand) <= 40)
                    name(cand);
            }
        }
        unsaved_card_names(text);
        norm_line_names(text);
    }

    // The cards a line says were not saved ("…卡片改动没有存下：「面膜」的改动、
    // 新加的「洗面奶」"): a card added while the cards file could not be
    // written is named nowhere else once the program has ended. Each as the
    // window names it (its copy number after " #") and without that number.
    void unsaved_card_names(const QString& text)
    {
        if (!text.contains(QStringLiteral("存下")))
            return;
        thread_local const QRegularExpression line(QStringLiteral(R"(^.*卡片.*存下.*$|^.*存下.*卡片.*$)"),
                                                  UNI | QRegularExpression::MultilineOption);
        thread_local const QRegularExpression quoted(QStringLiteral(R"(「([^」\n]+)」)"), UNI);
        thread_local const QRegularExpression copy_no(QStringLiteral(R"(\s+#\d+\z)"), UNI);
        for (auto l = line.globalMatch(text); l.hasNext();) {
            const QString ln = l.next().captured(0);
            for (auto q = quoted.globalMatch(ln); q.hasNext();) {
                const QString cand = textform::strip(q.next().captured(1));
                if (textform::cp_len(cand) > 40)
                    continue;
                name(cand);
                name(QString(cand).remove(copy_no));
            }
        }
    }

    // product, operator, name prefix, track names, then the three paths;
    // throws on a record of the wrong shape, keeping what it took before.
    void card(const Json& d)
    {
        if (d.is_null() || (d.is_object() && d.empty()))
            return;
        if (!d.is_object())
            throw std::runtime_error("card record is not a map");
        name(member(d, "product"));
        // Both head every output name the card makes.
        name(member(d, "operator"));
        const Json& prefix = member(d, "name_prefix");
        if (prefix.is_string())
            name(prefix_text(qs(prefix.get<std::string>())));
        const Json& tracks = member(d, "tracks");
        if (json_truthy(tracks)) {
            if (!tracks.is_array())
                throw std::runtime_error("tracks is not a list");
            for (const Json& t : tracks) {
                if (!json_truthy(t))
                    continue;
                if (!t.is_object())
                    throw std::runtime_error("track is not a map");
                name(member(t, "name"));
            }
        }
        for (const char* k : {"src_dir", "out_dir", "qing_border_file"})
            segments(member(d, k));
        clip_names(d);
    }

    static const Json& member(const Json& d, const char* k)
    {
        static const Json null;
        if (!d.is_object())
            return null;
        const auto it = d.find(k);
        return it == d.end() ? null : *it;
    }

    // The text form of a value as the cards hold it ("" for false-like ones).
    static QString str_of_value(const Json& v)
    {
        if (!json_truthy(v))
            return {};
        if (v.is_string())
            return qs(v.get<std::string>());
        return qs(json_dump(v));
    }
};

// The normalisation page's state file, in the page's home ("ui" in the
// program folder).
QString norm_state_file()
{
    return QDir(QDir(base_dir()).filePath(QStringLiteral("ui"))).filePath(normalize::STATE_FILE_NAME);
}

QString read_log_tail(const QString& path)
{
    QFile f(path);
    const TailOpen t = open_tail(f, _MAX_LOG_BYTES);
    Q_UNUSED(t);
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw std::runtime_error(f.errorString().toStdString());
    return decode_utf8(bytes);
}

// The names in the tails of these logs, each read on its own: one that cannot
// be read costs only itself.
void read_logs(Gatherer& g, const QStringList& names)
{
    for (const QString& name : names) {
        const QString path = QDir(base_dir()).filePath(name);
        if (platform::kind_at(path) == platform::FileKind::missing)
            continue;
        QString text;
        try {
            text = read_log_tail(path);
        } catch (const std::exception& e) {
            g.cannot_read(path, QString::fromUtf8(e.what()));
            continue;
        }
        quietly([&] { g.log_names(text); });
    }
}

}  // namespace

const QStringList& _COMMON()
{
    // The Windows profile folders the cards may name, and this system's own
    // top folders ("home" stands where "Users" stands there).
    static const QStringList l{
        QStringLiteral("AppData"),   QStringLiteral("Desktop"),       QStringLiteral("Documents"),
        QStringLiteral("Downloads"), QStringLiteral("Local"),         QStringLiteral("Pictures"),
        QStringLiteral("Program Files"), QStringLiteral("ProgramData"), QStringLiteral("Roaming"),
        QStringLiteral("Temp"),      QStringLiteral("Users"),         QStringLiteral("Videos"),
        QStringLiteral("Windows"),   QStringLiteral("data"),          QStringLiteral("out"),
        QStringLiteral("output"),    QStringLiteral("src"),           QStringLiteral("home"),
        QStringLiteral("media"),     QStringLiteral("root"),
    };
    return l;
}

namespace {

// The media extensions a clip's name ends with.
QString media_ext_text()
{
    return QStringLiteral(R"(\.(?:mp4|mov|avi|mkv|flv|wmv|webm|m4v|ts|jpg|jpeg|png|bmp))");
}

const QRegularExpression& media_ext()
{
    thread_local const QRegularExpression ext(media_ext_text(), UNI | QRegularExpression::CaseInsensitiveOption);
    return ext;
}

bool media_name(const QString& name)
{
    thread_local const QRegularExpression at_end(media_ext_text() + QStringLiteral(R"(\z)"),
                                                 UNI | QRegularExpression::CaseInsensitiveOption);
    return at_end.match(name).hasMatch();
}

}  // namespace

namespace {

// A JSON string's text between its quotes, as our writer writes it (or with
// every non-ASCII character escaped).
QString json_body(const QString& name, bool ascii)
{
    JsonStyle style;
    style.ensure_ascii = ascii;
    std::string out;
    json_dump_string_to(out, u8(name), style);
    return qs(out).mid(1).chopped(1);
}

// A quoted text's inside, as the UI log and exception texts print it
// ("直播间\u3000晚场", "赵敏\t口播.mp4").
QString repr_body(const QString& name)
{
    return textform::repr(name).mid(1).chopped(1);
}

// The first escape of a written form: a backslash and the letter after it,
// or the UI log's line-break mark.
QString escape_head(const QString& form)
{
    const qsizetype b = form.indexOf(QLatin1Char('\\'));
    const qsizetype m = form.indexOf(QChar(0x23CE));
    if (b >= 0 && b + 1 < form.size() && (m < 0 || b < m))
        return form.mid(b, 2);
    return m >= 0 ? QString(QChar(0x23CE)) : form;
}

}  // namespace

QStringList written_forms(const QString& name)
{
    // JSON texts (ours, and one that escapes all of non-ASCII), a quoted text
    // and a quoted text quoted again (an exception naming a quoted path), and
    // a "[FAIL]" or "[WARN]" line of the UI log, where line breaks become " ⏎ ".
    const QString once = repr_body(name);
    const QStringList all{escaped_form(name), json_body(name, true), json_body(name, false), once, repr_body(once),
                          log_one_line(name)};
    QStringList out;
    for (const QString& f : all)
        if (!f.isEmpty() && f != name && !out.contains(f))
            out << f;
    // Longest first: a form is never cut by a shorter one inside it.
    std::stable_sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return out;
}

namespace {

enum class ClipRule : unsigned char {
    anywhere,     // a whole clip name, a long stem, a shortened stem
    output_name,  // a short stem: where an output's name puts it
};

// A stem that says more than a word: four or more characters not all
// letters ("王芳芳_01", "开箱 (2)"), or eight or more letters. A short stem or
// an ordinary word ("hook", "口播", "开箱视频", "a1") is masked only where an
// output's name puts it, so the operator's own words stay readable.
bool stem_stands_alone(const QString& stem)
{
    // Judged composed: an accent a disk keeps apart is part of its letter.
    const QString w = stem.normalized(QString::NormalizationForm_C);
    const qsizetype n = textform::cp_len(w);
    const bool plain_word = std::all_of(w.begin(), w.end(), [](QChar c) { return c.isLetter(); });
    return plain_word ? n >= 8 : n >= 4;
}

// A media extension starts at `i` of `t` (".mp4", ".MOV"), and ends a word.
bool media_ext_at(QStringView t, qsizetype i)
{
    if (i >= t.size() || t[i] != QLatin1Char('.'))
        return false;
    thread_local const QRegularExpression at(media_ext_text() + QStringLiteral("(?![A-Za-z0-9])"),
                                             UNI | QRegularExpression::CaseInsensitiveOption);
    return at.match(t, i, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption).hasMatch();
}

// The tag a shortened output name ends with starts at `i` ("-3fa9c1.mp4").
bool name_tag_at(QStringView t, qsizetype i)
{
    if (i + 8 > t.size() || t[i] != QLatin1Char('-') || t[i + 7] != QLatin1Char('.'))
        return false;
    for (qsizetype k = i + 1; k < i + 7; ++k) {
        const char16_t u = t[k].unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

// Where the program's output names put a stem: joined to the next or the
// one before by "+", before the name's extension, or before the tag of a
// shortened name (早班-25年3月7日-拼小王-产品A-a1+b2.mp4).
bool in_output_name(QStringView t, qsizetype b, qsizetype e)
{
    return (b > 0 && t[b - 1] == QLatin1Char('+')) || (e < t.size() && t[e] == QLatin1Char('+')) ||
           media_ext_at(t, e) || name_tag_at(t, e);
}

}  // namespace

// The clips' names and stems, found in one pass over a text whatever their
// number; their written forms (escaped, quoted) are looked for where a clip's
// name or an output's stem ends or begins in such a text. Those forms all
// hold a backslash or the log's line-break mark: they are made the first time
// a text holds one, so a description typed by the operator never pays for them.
struct NameScrubber::ClipMasks {
    TextFinder plain;
    std::vector<ClipRule> rule;  // by needle
    QHash<QString, int> ids;
    // The needles whose written forms are looked for; with the length of
    // the extension after a stem that counts too, whose forms are the name's
    // without it (an extension holds nothing to escape).
    std::vector<std::pair<QString, qsizetype>> escaped_texts;

    struct Written {
        QSet<QString> forms;
        QList<qsizetype> lens;  // longest first
    };
    const Written& written() const
    {
        std::call_once(written_once_, [this] {
            auto put = [this](const QString& f) {
                if (!written_.forms.contains(f)) {
                    written_.forms.insert(f);
                    if (!written_.lens.contains(f.size()))
                        written_.lens << f.size();
                }
            };
            for (const auto& [t, ext] : escaped_texts)
                for (const QString& f : written_forms(t)) {
                    put(f);
                    if (ext > 0 && f.size() > ext && QStringView(f).right(ext) == QStringView(t).right(ext))
                        put(f.chopped(ext));
                }
            std::sort(written_.lens.begin(), written_.lens.end(), std::greater<>());
        });
        return written_;
    }

    // `escaped`: the text's written forms count too. A shortened stem's do
    // not: they would cost as much again, and our writers keep Chinese as it
    // is in the quoted and JSON forms of an output's name. Returns whether
    // the text was new.
    bool add(const QString& text, ClipRule r, bool escaped = true)
    {
        auto it = ids.find(text);
        if (it != ids.end()) {
            if (r == ClipRule::anywhere)
                rule[std::size_t(*it)] = r;
            return false;
        }
        const int id = int(rule.size());
        ids.insert(text, id);
        rule.push_back(r);
        if (escaped)
            escaped_texts.emplace_back(text, 0);
        plain.add(text, id);
        // A name read from a disk written elsewhere may be decomposed ("e" and
        // its accent) where the operator's typing composes it, or the other way.
        for (const QString& form : {text.normalized(QString::NormalizationForm_C), text.normalized(QString::NormalizationForm_D)})
            if (form != text)
                plain.add(form, id);
        return true;
    }

private:
    mutable std::once_flag written_once_;
    mutable Written written_;

public:
    // A stem as the output names write it, and shortened as a long name
    // shortens it; a stem without a letter ("01") tells nothing.
    // `escaped`: its written forms are its own (not made from a name's).
    // Returns whether the stem was new.
    bool add_stem(const QString& stem, bool escaped = true)
    {
        if (textform::cp_len(stem) < 2 || !has_letter(stem))
            return false;
        const bool added = add(stem, stem_stands_alone(stem) ? ClipRule::anywhere : ClipRule::output_name, escaped);
        for (const QString& cut : naming::shortened_stems(stem))
            add(cut, ClipRule::anywhere, false);
        return added;
    }
};

NameScrubber::NameScrubber(QStringList prods, QStringList dirs, QSet<QString> files)
    : prods_(std::move(prods)), dirs_(std::move(dirs)), files_(std::move(files))
{
    static const QString DIR = QStringLiteral("<目录>");
    for (int i = 0; i < prods_.size(); ++i) {
        pmap_.emplace_back(prods_[i], QStringLiteral("<产品%1>").arg(i + 1));
        for (const QString& e : written_forms(prods_[i]))
            escaped_.push_back({e, pmap_.back().second, escape_head(e)});
    }
    for (const QString& d : dirs_)
        for (const QString& e : written_forms(d))
            escaped_.push_back({e, DIR, escape_head(e)});
    if (files_.isEmpty())
        return;
    auto masks = std::make_shared<ClipMasks>();
    // In a fixed order, so two scrubbers of one state agree.
    QStringList names(files_.begin(), files_.end());
    std::sort(names.begin(), names.end());
    for (const QString& f : names) {
        const QString stem = naming::clip_stem(f);
        if (!media_name(f)) {
            masks->add_stem(f);
            if (stem != f)
                masks->add_stem(stem);
            continue;
        }
        // The stem's written forms are the name's without its extension.
        const bool name_new = masks->add(f, ClipRule::anywhere);
        if (masks->add_stem(stem, !name_new) && name_new)
            masks->escaped_texts.back().second = f.size() - stem.size();
    }
    masks->plain.build();
    clips_ = std::move(masks);
}

QString NameScrubber::replace_files(const QString& t) const
{
    // A gathered clip name goes whole whatever it holds (brackets, "、",
    // blanks) and whatever borders it (a Chinese quote, a sentence's "。",
    // "+"), and so does its stem where an output's name puts it. Of two that
    // overlap the longer goes, so a longer name is never cut by a shorter one.
    if (!clips_)
        return t;
    static const QString DIR = QStringLiteral("<目录>");
    struct Hit {
        qsizetype b;
        qsizetype e;
    };
    std::vector<Hit> hits;
    const QStringView v(t);
    clips_->plain.find_all(v, [&](qsizetype b, qsizetype e, int id) {
        if (clips_->rule[std::size_t(id)] == ClipRule::anywhere || in_output_name(v, b, e))
            hits.push_back({b, e});
    });
    // The written forms, where a clip's name ends (its extension) or an
    // output's stem ends or begins ("+", the extension, the tag).
    if (t.contains(QLatin1Char('\\')) || t.contains(QChar(0x23CE))) {
        const ClipMasks::Written& w = clips_->written();
        auto look_back = [&](qsizetype end) {
            for (const qsizetype len : w.lens)
                if (end - len >= 0 && w.forms.contains(t.mid(end - len, len))) {
                    hits.push_back({end - len, end});
                    return;
                }
        };
        auto look_on = [&](qsizetype begin) {
            for (const qsizetype len : w.lens)
                if (begin + len <= t.size() && w.forms.contains(t.mid(begin, len))) {
                    hits.push_back({begin, begin + len});
                    return;
                }
        };
        for (auto it = media_ext().globalMatch(t); it.hasNext();) {
            const auto m = it.next();
            look_back(m.capturedStart(0));
            look_back(m.capturedEnd(0));
        }
        for (qsizetype p = t.indexOf(QLatin1Char('+')); p >= 0; p = t.indexOf(QLatin1Char('+'), p + 1)) {
            look_back(p);
            look_on(p + 1);
        }
        for (qsizetype p = t.indexOf(QLatin1Char('-')); p >= 0; p = t.indexOf(QLatin1Char('-'), p + 1))
            if (name_tag_at(v, p))
                look_back(p);
    }
    if (hits.empty())
        return t;
    if (hits.size() > 1) {
        std::stable_sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) {
            return x.e - x.b != y.e - y.b ? x.e - x.b > y.e - y.b : x.b < y.b;
        });
        std::vector<bool> taken(std::size_t(t.size()), false);
        std::vector<Hit> kept;
        for (const Hit& h : hits) {
            bool free = true;
            for (qsizetype k = h.b; k < h.e && free; ++k)
                free = !taken[std::size_t(k)];
            if (!free)
                continue;
            for (qsizetype k = h.b; k < h.e; ++k)
                taken[std::size_t(k)] = true;
            kept.push_back(h);
        }
        std::sort(kept.begin(), kept.end(), [](const Hit& x, const Hit& y) { return x.b < y.b; });
        hits = std::move(kept);
    }
    QString out;
    qsizetype last = 0;
    for (const Hit& h : hits) {
        out += QStringView(t).mid(last, h.b - last);
        out += DIR;
        last = h.e;
    }
    out += QStringView(t).mid(last);
    return out;
}

QString NameScrubber::operator()(const QString& s) const
{
    QString t = s;
    if (t.isEmpty())
        return t;
    static const QString DIR = QStringLiteral("<目录>");
    t = replace_files(t);
    // The normalisation's lines name a clip and its folder in fields of
    // their own: whatever the value, it is a name ("文件夹=严秀英 |").
    if (t.contains(QStringLiteral("文件"))) {
        thread_local const QRegularExpression field(
            QStringLiteral(R"((?<!\p{L})(文件夹?=)[^|\n]*?[^|\n\s](?=\s*(?:\||$)))"), UNI | QRegularExpression::MultilineOption);
        t.replace(field, QStringLiteral("\\1") + DIR);
    }
    // Names as our writers escape them; a form is looked for only when the
    // text holds the escape it starts with ("\\u", "\\t", " ⏎ ", …), so a
    // text without escapes pays nothing.
    if (!escaped_.empty()) {
        QHash<QString, bool> held;
        for (const Escaped& e : escaped_) {
            auto it = held.find(e.head);
            if (it == held.end())
                it = held.insert(e.head, t.contains(e.head, Qt::CaseInsensitive));
            if (*it)
                t.replace(e.form, e.placeholder, Qt::CaseInsensitive);
        }
    }
    for (const auto& [name, ph] : pmap_)
        t.replace(name, ph);
    for (const QString& d : dirs_)
        t.replace(d, DIR);
    return t;
}

namespace {

// Every source but the failure list, in the order of discovery, each read on
// its own: one that cannot be read costs only itself and is named in `g`.
void gather_sources(Gatherer& g, const std::optional<DiagSnapshot>& snap, bool with_stores)
{
    thread_local const QRegularExpression seps(QStringLiteral(R"([\\/])"));
    for (const QString& piece : home_folder().split(seps))
        g.home_pieces.insert(textform::strip(piece));
    // The card editors' records.
    if (snap) {
        for (const EditorSnap& e : snap->editors)
            quietly([&] {
                if (e.record)
                    g.card(*e.record);
            });
    }
    // The cards file, which also holds the cards without a built editor.
    quietly([&] {
        const std::optional<QByteArray> bytes = read_source(CARDS_FILE(), g.unread);
        if (!bytes || !valid_utf8(*bytes))
            return;  // none, or not UTF-8 text
        const auto doc = json_parse(*bytes);
        if (!doc)
            return;
        const Json* list = nullptr;
        if (doc->is_array()) {
            list = &*doc;
        } else if (doc->is_object()) {
            const Json& c = Gatherer::member(*doc, "cards");
            const Json& i = Gatherer::member(*doc, "items");
            list = json_truthy(c) ? &c : json_truthy(i) ? &i : nullptr;
        } else {
            return;
        }
        if (!list || !list->is_array())
            return;
        for (const Json& d : *list)
            if (d.is_object())
                g.card(d);
    });
    // Cards of the side list that may not have reached the cards file yet.
    if (snap) {
        for (const ListEntrySnap& e : snap->list_entries)
            quietly([&] {
                if (e.record)
                    g.card(*e.record);
            });
    }
    // The normalisation page's folders: the rows of the page as the window
    // showed them, and its saved state, which also keeps the rotation's
    // folders and clips and the labels of rows sent from cards.
    if (snap)
        for (const NormRowSnap& row : snap->norm_rows)
            quietly([&] { g.segments(row.path); });
    quietly([&] {
        if (const std::optional<QByteArray> bytes = read_source(norm_state_file(), g.unread, 64 << 20))
            if (const auto doc = json_parse(*bytes))
                g.norm_state(*doc);
    });
    // Product names the UI logs record in their card-step lines (and the log
    // this user wrote beside ovx_ui.log while that was not theirs).
    read_logs(g, {QStringLiteral("ovx_ui.log"), QStringLiteral("ovx_ui.log.old"), ui_log_own_name(),
                  ui_log_own_name() + QStringLiteral(".old")});
    // What the program's stores still name: cards deleted since, whose names
    // old logs carry, their clips included.
    if (with_stores)
        quietly([&] {
            const StoreNames st = gather_store_names(base_dir());
            for (const QString& n : st.names)
                g.name(n);
            for (const QString& d : st.clip_dirs) {
                // A clip's folder is its track's folder, named like the track.
                const QString track = textform::strip(d.mid(std::max(d.lastIndexOf('/'), d.lastIndexOf('\\')) + 1));
                if (!_COMMON().contains(track))
                    g.name(track);
                g.segments(d);
            }
            for (const QString& d : st.folders)
                g.segments(d);
            for (const QString& f : st.clips)
                g.file(f);
            g.unread.insert(g.unread.end(), st.unread.begin(), st.unread.end());
        });
    // The engine logs, whose extracts go into the package too.
    read_logs(g, {QStringLiteral("ovx_engine.log"), QStringLiteral("ovx_engine.log.old")});
}

NameScrubber scrubber_of(Gatherer& g)
{
    // The home folder's own pieces stay whole for the home mask ("<HOME>").
    for (const QString& piece : g.home_pieces)
        g.dirs.remove(piece);
    for (const QString& c : _COMMON())
        g.dirs.remove(c);
    QStringList prods = g.prods;
    std::stable_sort(prods.begin(), prods.end(), [](const QString& a, const QString& b) { return textform::cp_len(a) > textform::cp_len(b); });
    QStringList dirs(g.dirs.begin(), g.dirs.end());
    // Equal lengths in a fixed order, so two packages of one state agree.
    std::sort(dirs.begin(), dirs.end(), [](const QString& a, const QString& b) {
        const auto la = textform::cp_len(a), lb = textform::cp_len(b);
        return la != lb ? la > lb : a < b;
    });
    return NameScrubber(std::move(prods), std::move(dirs), std::move(g.files));
}

}  // namespace

NameScrubber _build_name_scrubber(const std::optional<DiagSnapshot>& snap, bool with_stores, const QStringList& log_texts)
{
    Gatherer g;
    gather_sources(g, snap, with_stores);
    for (const QString& t : log_texts)
        quietly([&] { g.log_names(t); });
    return scrubber_of(g);
}

PackageNames _gather_package_names(const std::optional<DiagSnapshot>& snap, const FailList& fail)
{
    Gatherer g;
    gather_sources(g, snap, true);
    PackageNames out;
    // The failure list last: the cards and tracks its lines name, from as far
    // back as it reads, and the sources that could not be read, which it names.
    out.fail = fail(ui_log_files(base_dir()), g.unread);
    quietly([&] { g.log_names(out.fail); });
    out.names = scrubber_of(g);
    return out;
}

}  // namespace ovx::diag
