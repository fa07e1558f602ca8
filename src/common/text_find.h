#pragma once
// Many texts looked for at once: every place where any of a set of needles
// stands in a text, found in one pass over the text whatever the number of
// needles (an Aho–Corasick automaton over UTF-16 units). The diagnostics'
// masks look for thousands of clip names in logs of hundreds of kilobytes;
// one search per name would cost names × text.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace ovx {

class TextFinder {
public:
    // Adds a needle with the caller's number for it; an empty one is ignored.
    void add(QStringView needle, int id);

    // Readies the finder after the last add; a finder never readied finds nothing.
    void build();

    bool empty() const { return ends_.empty(); }

    // Calls `hit(begin, end, id)` for every occurrence of every needle in
    // `text`, overlapping ones included, in the order their ends are met.
    template <class Hit>
    void find_all(QStringView text, Hit&& hit) const
    {
        if (!built_)
            return;
        int node = 0;
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n; ++i) {
            node = step(node, text[i].unicode());
            for (int at = nodes_[std::size_t(node)].out; at >= 0; at = nodes_[std::size_t(at)].next_out) {
                const Node& o = nodes_[std::size_t(at)];
                for (int k = o.ids_begin; k < o.ids_end; ++k)
                    hit(i + 1 - o.depth, i + 1, ids_[std::size_t(k)]);
            }
        }
    }

private:
    struct Node {
        int fail = 0;
        int out = -1;       // this node or the nearest on its fail chain that ends a needle
        int next_out = -1;  // the next such node further down the fail chain
        int depth = 0;
        int ids_begin = 0;  // the needles ending here, in ids_
        int ids_end = 0;
    };

    int child(int node, char16_t u) const;
    int step(int node, char16_t u) const
    {
        for (;;) {
            const int c = node == 0 ? root_[u] : child(node, u);
            if (c > 0)
                return c;
            if (node == 0)
                return 0;
            node = nodes_[std::size_t(node)].fail;
        }
    }
    void put_edge(std::uint64_t key, int child);

    std::vector<Node> nodes_{Node{}};
    std::vector<int> root_ = std::vector<int>(0x10000, 0);
    // Edges below the root: an open-addressing table of (parent << 16 | unit) + 1.
    std::vector<std::uint64_t> keys_;
    std::vector<int> vals_;
    std::size_t edges_ = 0;
    // While adding: the needles of each node; after build, ids_ by node.
    std::vector<std::pair<int, int>> ends_;  // (node, id)
    std::vector<int> ids_;
    bool built_ = false;
};

}  // namespace ovx
