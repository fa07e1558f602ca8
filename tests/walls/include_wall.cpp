// The walls CMake cannot see. Reads the sources under src/ folder by folder
// and fails (exit status 1, one line per breach) when a file
//   - includes a header of a layer it must not reach (the engine reaching the
//     interface or the modules, the session rules reaching any widget code,
//     common/ reaching config/ or the engine,
//     platform/ reaching anything above it, a module's client code reaching
//     widgets, ...), or a room of the engine it must not reach;
//   - in a module (its client code or its page) includes a module that is
//     not below it: the modules lean one way, lowest first net, discipline and
//     asset_normalize, then video_engine, service, updater and diag, account,
//     video_gen; so a page reaches another module's page only below its own;
//   - in a room of ui/ other than the window's (ui/app/) includes the window:
//     start-up code gets callbacks from main, editors, list entries, workers,
//     panels and dialogs ask their hosts;
//   - calls another folder's internals: a name of a `...detail` namespace, or
//     a free function whose name starts with "_", declared in a header of
//     another folder. The few that are meant are listed, each with its
//     reason, in the allow-list file.
//
// Usage: include_wall <src folder> <allow-list file>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Source {
    std::string rel;     // path below src/, "/" separated
    std::string folder;  // its folder below src/ ("" for the top)
    std::string text;    // comments and literals blanked
    std::vector<std::pair<int, std::string>> includes;  // line, project header below src/
};

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Comments, string and character literals replaced by blanks (line breaks
// kept), so that names inside them are not taken for code.
std::string blank_comments_and_literals(const std::string& s)
{
    std::string out = s;
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < n; ++k)
            if (out[k] != '\n')
                out[k] = ' ';
    };
    while (i < n) {
        if (s.compare(i, 2, "//") == 0) {
            const std::size_t e = s.find('\n', i);
            const std::size_t end = e == std::string::npos ? n : e;
            blank(i, end);
            i = end;
        } else if (s.compare(i, 2, "/*") == 0) {
            const std::size_t e = s.find("*/", i + 2);
            const std::size_t end = e == std::string::npos ? n : e + 2;
            blank(i, end);
            i = end;
        } else if (s[i] == 'R' && i + 1 < n && s[i + 1] == '"' &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '_'))) {
            const std::size_t open = s.find('(', i + 2);
            if (open == std::string::npos) {
                ++i;
                continue;
            }
            const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
            const std::size_t e = s.find(close, open);
            const std::size_t end = e == std::string::npos ? n : e + close.size();
            blank(i + 1, end);
            i = end;
        } else if (s[i] == '"' || s[i] == '\'') {
            // A digit separator (1'000) is no character literal.
            if (s[i] == '\'' && i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]))) {
                ++i;
                continue;
            }
            const char q = s[i];
            std::size_t k = i + 1;
            while (k < n && s[k] != q && s[k] != '\n') {
                if (s[k] == '\\')
                    ++k;
                ++k;
            }
            blank(i + 1, k);
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

// ---- layers -------------------------------------------------------------

bool starts_with(const std::string& s, const std::string& p)
{
    return s.compare(0, p.size(), p) == 0;
}

bool under(const std::string& folder, const std::string& root)
{
    return folder == root || starts_with(folder, root + "/");
}

bool is_page(const std::string& folder)
{
    static const std::regex page(R"(^modules/[^/]+/page(/.*)?$)");
    return std::regex_match(folder, page);
}

// The layer a folder belongs to (the static library it builds into).
std::string layer_of(const std::string& folder)
{
    for (const char* l : {"platform", "common", "version", "config", "history", "engine"})
        if (under(folder, l))
            return l;
    if (under(folder, "session"))
        return "session";
    if (under(folder, "modules"))
        return is_page(folder) ? "pages" : "services";
    if (under(folder, "ui/common") || under(folder, "ui/widgets"))
        return "uikit";
    if (under(folder, "ui"))
        return "ui";
    return "top";
}

// Which layers a layer's files may include.
const std::map<std::string, std::set<std::string>>& allowed_layers()
{
    static const std::set<std::string> base{"platform", "common", "version", "config", "history"};
    static const std::map<std::string, std::set<std::string>> m = [] {
        std::map<std::string, std::set<std::string>> a;
        a["platform"] = {"platform"};
        a["common"] = {"platform", "common"};
        a["version"] = {"platform", "common", "version"};
        a["config"] = {"platform", "common", "version", "config"};
        a["history"] = base;
        a["engine"] = base;
        a["engine"].insert("engine");
        a["session"] = a["engine"];
        a["session"].insert("session");
        a["services"] = a["session"];
        a["services"].insert("services");
        a["uikit"] = base;
        a["uikit"].insert("uikit");
        a["pages"] = a["services"];
        a["pages"].insert({"uikit", "pages"});
        a["ui"] = a["pages"];
        a["ui"].insert("ui");
        a["top"] = a["ui"];
        a["top"].insert("top");
        return a;
    }();
    return m;
}

// The engine's rooms, lowest first, and which rooms each may include.
std::string engine_room(const std::string& folder)
{
    if (!under(folder, "engine"))
        return "";
    const std::string rest = folder == "engine" ? "" : folder.substr(7);
    return rest.substr(0, rest.find('/'));
}

const std::map<std::string, std::set<std::string>>& allowed_rooms()
{
    static const std::map<std::string, std::set<std::string>> m{
        {"core", {"core"}},
        {"model", {"core", "model"}},
        {"mp4_probe", {"core", "model", "mp4_probe"}},
        {"tail_probe", {"core", "model", "mp4_probe", "tail_probe"}},
        {"normalize", {"core", "model", "mp4_probe", "normalize"}},
        {"dedup_engine", {"core", "model", "mp4_probe", "tail_probe", "normalize", "dedup_engine"}},
        {"naming", {"core", "model", "naming"}},
        {"mix_engine", {"core", "model", "mp4_probe", "tail_probe", "normalize", "dedup_engine", "naming", "mix_engine"}},
    };
    return m;
}

// The module of a folder under modules/ ("" for any other folder).
std::string module_of(const std::string& folder)
{
    if (!starts_with(folder, "modules/"))
        return "";
    const std::string rest = folder.substr(8);
    return rest.substr(0, rest.find('/'));
}

// Each module and the modules right below it; a module may include every
// module below it, and nothing else of modules/.
const std::map<std::string, std::vector<std::string>>& modules_below()
{
    static const std::map<std::string, std::vector<std::string>> m{
        {"net", {}},
        {"discipline", {}},
        {"asset_normalize", {}},
        {"video_engine", {"net"}},
        // The login and the device identity are files of the generation's data folder.
        {"service", {"video_engine"}},
        {"updater", {"service"}},
        {"diag", {"service"}},
        {"account", {"updater", "diag"}},
        {"video_gen", {"account", "discipline"}},
    };
    return m;
}

bool module_below(const std::string& upper, const std::string& lower)
{
    const auto& m = modules_below();
    std::vector<std::string> todo{upper};
    std::set<std::string> seen;
    while (!todo.empty()) {
        const std::string x = todo.back();
        todo.pop_back();
        if (!seen.insert(x).second)
            continue;
        auto it = m.find(x);
        if (it == m.end())
            continue;
        for (const std::string& b : it->second) {
            if (b == lower)
                return true;
            todo.push_back(b);
        }
    }
    return false;
}

// The room of ui/ a folder is in ("app", "cards", ...; "" for ui/ itself and
// any folder outside ui/).
std::string ui_room(const std::string& folder)
{
    if (!starts_with(folder, "ui/"))
        return "";
    const std::string rest = folder.substr(3);
    return rest.substr(0, rest.find('/'));
}

// ---- internals declared in headers ----------------------------------------

struct Declared {
    std::set<std::string> underscored;                             // free functions named "_..."
    std::map<std::string, std::set<std::string>> detail_members;  // detail namespace -> names
};

bool ident_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Names declared at namespace scope of a header: functions named with a
// leading underscore, and what the header's `...detail` namespaces declare.
Declared scan_header(const std::string& text)
{
    Declared d;
    struct Scope {
        bool ns;
        std::string name;
    };
    std::vector<Scope> stack;
    std::string pending_ns;  // "namespace X" seen, its brace not yet
    bool pending_is_ns = false;
    const std::size_t n = text.size();
    auto at_ns_scope = [&] {
        return std::all_of(stack.begin(), stack.end(), [](const Scope& s) { return s.ns; });
    };
    auto in_detail = [&]() -> std::string {
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            const std::string& nm = it->name;
            const std::size_t colon = nm.rfind("::");
            const std::string last = colon == std::string::npos ? nm : nm.substr(colon + 2);
            if (last.size() >= 6 && last.compare(last.size() - 6, 6, "detail") == 0)
                return last;
        }
        return "";
    };
    std::string prev_word;
    for (std::size_t i = 0; i < n;) {
        const char c = text[i];
        if (c == '#') {  // a preprocessor line
            const std::size_t e = text.find('\n', i);
            i = e == std::string::npos ? n : e + 1;
            continue;
        }
        if (ident_char(c) && !std::isdigit(static_cast<unsigned char>(c))) {
            std::size_t k = i;
            while (k < n && (ident_char(text[k]) || (text[k] == ':' && k + 1 < n && text[k + 1] == ':' &&
                                                      k + 2 < n && ident_char(text[k + 2])))) {
                k += text[k] == ':' ? 2 : 1;
            }
            const std::string word = text.substr(i, k - i);
            if (prev_word == "namespace") {
                pending_ns = word;
                pending_is_ns = true;
            } else if (word == "namespace") {
                pending_is_ns = true;
                pending_ns.clear();
            } else if (at_ns_scope()) {
                std::size_t j = k;
                while (j < n && std::isspace(static_cast<unsigned char>(text[j])))
                    ++j;
                const bool call_like = j < n && text[j] == '(';
                const std::string det = in_detail();
                const bool simple = word.find("::") == std::string::npos;
                if (simple && call_like && word.size() > 1 && word[0] == '_' && std::islower(static_cast<unsigned char>(word[1])))
                    d.underscored.insert(word);
                if (simple && !det.empty()) {
                    const bool type_name = prev_word == "struct" || prev_word == "class" || prev_word == "enum";
                    const bool decl_end = j < n && (text[j] == '=' || text[j] == ';' || text[j] == '{');
                    if (call_like || type_name || decl_end)
                        d.detail_members[det].insert(word);
                }
            }
            prev_word = word;
            i = k;
            continue;
        }
        if (c == '{') {
            if (pending_is_ns)
                stack.push_back({true, pending_ns});
            else
                stack.push_back({false, ""});
            pending_is_ns = false;
            pending_ns.clear();
        } else if (c == '}') {
            if (!stack.empty())
                stack.pop_back();
        } else if (c == ';') {
            pending_is_ns = false;  // "using namespace x;" or an alias
        }
        if (!std::isspace(static_cast<unsigned char>(c)))
            prev_word = std::string(1, c);
        ++i;
    }
    return d;
}

// ---- allow-list ------------------------------------------------------------

struct Allow {
    std::string file;  // below src/
    std::string name;
    bool used = false;
};

std::vector<Allow> read_allow_list(const fs::path& p)
{
    std::vector<Allow> out;
    std::ifstream in(p);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream ls(line);
        Allow a;
        if (ls >> a.file >> a.name)
            out.push_back(a);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: include_wall <src folder> <allow-list file>\n";
        return 2;
    }
    const fs::path root = fs::weakly_canonical(argv[1]);
    std::vector<Allow> allow = read_allow_list(argv[2]);

    std::map<std::string, Source> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file())
            continue;
        const std::string ext = e.path().extension().string();
        if (ext != ".h" && ext != ".cpp")
            continue;
        Source s;
        s.rel = fs::relative(e.path(), root).generic_string();
        const std::size_t slash = s.rel.rfind('/');
        s.folder = slash == std::string::npos ? "" : s.rel.substr(0, slash);
        const std::string raw = read_file(e.path());
        s.text = blank_comments_and_literals(raw);
        static const std::regex inc(R"re(^\s*#\s*include\s*"([^"]+)")re");
        std::istringstream lines(raw);
        std::string line;
        int no = 0;
        while (std::getline(lines, line)) {
            ++no;
            std::smatch m;
            if (!std::regex_search(line, m, inc))
                continue;
            std::string target = m[1];
            if (!fs::exists(root / target)) {
                const std::string local = (s.folder.empty() ? "" : s.folder + "/") + target;
                if (!fs::exists(root / local))
                    continue;  // not one of ours
                target = local;
            }
            s.includes.emplace_back(no, target);
        }
        files.emplace(s.rel, std::move(s));
    }

    std::map<std::string, Declared> declared;  // header -> its internals
    for (const auto& [rel, s] : files)
        if (rel.size() > 2 && rel.compare(rel.size() - 2, 2, ".h") == 0)
            declared[rel] = scan_header(s.text);

    std::vector<std::string> breaches;
    auto breach = [&](const Source& s, int line, const std::string& what) {
        breaches.push_back(s.rel + ":" + std::to_string(line) + ": " + what);
    };

    for (const auto& [rel, s] : files) {
        const std::string layer = layer_of(s.folder);
        const auto& may = allowed_layers().at(layer);
        const std::string room = engine_room(s.folder);
        for (const auto& [line, target] : s.includes) {
            const std::string tfolder = target.substr(0, target.rfind('/') == std::string::npos ? 0 : target.rfind('/'));
            const std::string tlayer = layer_of(tfolder);
            if (!may.count(tlayer)) {
                breach(s, line, "includes " + target + ": the " + layer + " layer must not reach the " + tlayer +
                                    " layer");
                continue;
            }
            const std::string troom = engine_room(tfolder);
            if (!room.empty() && !troom.empty() && allowed_rooms().count(room) && !allowed_rooms().at(room).count(troom))
                breach(s, line, "includes " + target + ": engine/" + room + " must not reach engine/" + troom);
            const std::string mod = module_of(s.folder), tmod = module_of(tfolder);
            if (!mod.empty() && !tmod.empty() && mod != tmod) {
                if (!modules_below().count(mod) || !modules_below().count(tmod))
                    breach(s, line, "includes " + target + ": modules/" + (modules_below().count(mod) ? tmod : mod) +
                                        " has no place among the modules (tests/walls/include_wall.cpp)");
                else if (!module_below(mod, tmod))
                    breach(s, line, "includes " + target + ": modules/" + mod + (is_page(s.folder) ? "/page" : "") +
                                        " must not reach modules/" + tmod + (is_page(tfolder) ? "/page" : "") +
                                        ", which is not below it");
            }
            const std::string uroom = ui_room(s.folder);
            if (!uroom.empty() && uroom != "app" && under(tfolder, "ui/app")) {
                if (uroom == "startup")
                    breach(s, line, "includes " + target + ": start-up code gets callbacks from main, not the window");
                else if (uroom == "cards")
                    breach(s, line, "includes " + target + ": a card editor asks its host (session/card_host.h), not the window");
                else
                    breach(s, line, "includes " + target + ": ui/" + uroom + " is below the window and asks its host");
            }
        }

        // Headers this file sees (its includes, followed), by folder.
        std::set<std::string> seen;
        std::vector<std::string> todo;
        for (const auto& inc : s.includes)
            todo.push_back(inc.second);
        while (!todo.empty()) {
            const std::string h = todo.back();
            todo.pop_back();
            if (!seen.insert(h).second)
                continue;
            if (auto it = files.find(h); it != files.end())
                for (const auto& inc : it->second.includes)
                    todo.push_back(inc.second);
        }
        auto folder_of = [](const std::string& h) { return h.substr(0, h.rfind('/')); };
        // A name is foreign when only other folders' headers declare it.
        auto foreign = [&](auto&& declares) -> std::string {
            std::string other;
            bool own = false;
            for (const std::string& h : seen) {
                auto it = declared.find(h);
                if (it == declared.end() || !declares(it->second))
                    continue;
                if (folder_of(h) == s.folder)
                    own = true;
                else
                    other = h;
            }
            const bool self_declares = declared.count(rel) && declares(declared.at(rel));
            return (own || self_declares) ? std::string() : other;
        };
        auto line_of = [&](std::size_t pos) { return int(std::count(s.text.begin(), s.text.begin() + long(pos), '\n')) + 1; };
        auto allowed = [&](const std::string& name) {
            for (Allow& a : allow)
                if (a.file == rel && a.name == name) {
                    a.used = true;
                    return true;
                }
            return false;
        };

        static const std::regex qualified(R"(\b(\w*detail)::(\w+))");
        for (auto it = std::sregex_iterator(s.text.begin(), s.text.end(), qualified); it != std::sregex_iterator(); ++it) {
            const std::string ns = (*it)[1], name = (*it)[2];
            const std::string from = foreign([&](const Declared& d) {
                auto m = d.detail_members.find(ns);
                return m != d.detail_members.end() && m->second.count(name);
            });
            if (!from.empty() && !allowed(ns + "::" + name))
                breach(s, line_of(std::size_t(it->position())), "uses " + ns + "::" + name + ", an internal of " + from);
        }
        static const std::regex using_ns(R"(\busing\s+namespace\s+([\w:]*?)(\w*detail)\s*;)");
        for (auto it = std::sregex_iterator(s.text.begin(), s.text.end(), using_ns); it != std::sregex_iterator(); ++it) {
            const std::string ns = (*it)[2];
            const std::string from = foreign([&](const Declared& d) { return d.detail_members.count(ns) > 0; });
            if (!from.empty() && !allowed("namespace " + ns))
                breach(s, line_of(std::size_t(it->position())), "opens namespace " + ns + ", internals of " + from);
        }
        static const std::regex underscored(R"((^|[^\w.>:])(?:\w+::)*(_[a-z]\w*)\s*\()");
        for (auto it = std::sregex_iterator(s.text.begin(), s.text.end(), underscored); it != std::sregex_iterator(); ++it) {
            const std::string name = (*it)[2];
            const std::string from = foreign([&](const Declared& d) { return d.underscored.count(name) > 0; });
            if (!from.empty() && !allowed(name))
                breach(s, line_of(std::size_t(it->position(2))), "calls " + name + ", an internal of " + from);
        }
    }

    for (const Allow& a : allow)
        if (!a.used)
            breaches.push_back("allow-list: " + a.file + " " + a.name + " is no longer needed; remove it");

    std::sort(breaches.begin(), breaches.end());
    breaches.erase(std::unique(breaches.begin(), breaches.end()), breaches.end());
    for (const std::string& b : breaches)
        std::cout << b << '\n';
    if (!breaches.empty()) {
        std::cout << breaches.size() << " breach(es) of the include walls\n";
        return 1;
    }
    std::cout << files.size() << " files within their walls\n";
    return 0;
}
