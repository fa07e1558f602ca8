/*
 * Grows the needle trie and derives from it the links that the search in the header follows. add()
 * extends the trie; the root's children sit in a table indexed by unit, those of other nodes in a
 * hash table filled by put_edge() and read by child(). Node 0 is the root and nobody's child, so 0
 * also stands for a missing edge. build() has to follow the last add(), which clears built_;
 * adding more and building again works because ends_ is kept.
 */
#include "common/text_find.h"

#include <algorithm>

namespace ovx {

namespace {

// The added 1 keeps keys above 0, the mark of an empty slot. Parent 5 with 'a' (0x61) gives
// 0x50061 + 1 = 0x50062; build() subtracts the 1 before splitting a key.
std::uint64_t edge_key(int parent, char16_t u)
{
    return ((std::uint64_t(unsigned(parent)) << 16) | u) + 1;
}

// The mask replaces a modulus only because the table size is a power of two.
std::size_t slot_of(std::uint64_t key, std::size_t mask)
{
    return std::size_t((key * 0x9E3779B97F4A7C15ULL) >> 17) & mask;
}

}  // namespace

// Linear probing; a miss ends at a free slot, which exists because put_edge() keeps at least half
// the table empty.
int TextFinder::child(int node, char16_t u) const
{
    if (keys_.empty())
        return 0;
    const std::uint64_t key = edge_key(node, u);
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t s = slot_of(key, mask);; s = (s + 1) & mask) {
        if (keys_[s] == key)
            return vals_[s];
        if (keys_[s] == 0)
            return 0;
    }
}

// The key must be new: the probe seeks a free slot and compares no keys. The table doubles before
// passing half full, so the 33rd edge (66 > 64) takes it from 64 to 128 slots.
void TextFinder::put_edge(std::uint64_t key, int c)
{
    if ((edges_ + 1) * 2 > keys_.size()) {
        std::vector<std::uint64_t> old_keys(std::max<std::size_t>(64, keys_.size() * 2), 0);
        std::vector<int> old_vals(old_keys.size(), 0);
        old_keys.swap(keys_);
        old_vals.swap(vals_);
        const std::size_t mask = keys_.size() - 1;
        for (std::size_t i = 0; i < old_keys.size(); ++i)
            if (old_keys[i]) {
                // A slot depends on the mask, so each edge is placed anew.
                std::size_t s = slot_of(old_keys[i], mask);
                while (keys_[s])
                    s = (s + 1) & mask;
                keys_[s] = old_keys[i];
                vals_[s] = old_vals[i];
            }
    }
    const std::size_t mask = keys_.size() - 1;
    std::size_t s = slot_of(key, mask);
    while (keys_[s])
        s = (s + 1) & mask;
    keys_[s] = key;
    vals_[s] = c;
    ++edges_;
}

void TextFinder::add(QStringView needle, int id)
{
    if (needle.isEmpty())
        return;
    built_ = false;
    int node = 0;
    for (const QChar ch : needle) {
        const char16_t u = ch.unicode();
        int next = node == 0 ? root_[u] : child(node, u);
        if (next <= 0) {
            next = int(nodes_.size());
            Node n;
            n.depth = nodes_[std::size_t(node)].depth + 1;
            nodes_.push_back(n);
            if (node == 0)
                root_[u] = next;
            else
                put_edge(edge_key(node, u), next);
        }
        node = next;
    }
    // A needle added twice gives two entries on one node, and both ids are reported.
    ends_.emplace_back(node, id);
}

void TextFinder::build()
{
    // The needles of each node, gathered by node.
    std::stable_sort(ends_.begin(), ends_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ids_.clear();
    ids_.reserve(ends_.size());
    for (Node& n : nodes_) {
        n.ids_begin = n.ids_end = 0;
        n.out = n.next_out = -1;
        n.fail = 0;
    }
    for (std::size_t i = 0; i < ends_.size();) {
        const int node = ends_[i].first;
        Node& n = nodes_[std::size_t(node)];
        n.ids_begin = int(ids_.size());
        for (; i < ends_.size() && ends_[i].first == node; ++i)
            ids_.push_back(ends_[i].second);
        n.ids_end = int(ids_.size());
    }
    // The children of every node, to walk the trie breadth first: one flat
    // list ordered by parent.
    std::vector<int> first(nodes_.size() + 1, 0);
    // Counts go one place to the right so that the running sum yields starts: two children of the
    // root and one of node 1 give 0, 2, 3, and those of p lie from first[p] up to first[p + 1].
    for (std::size_t u = 0; u < root_.size(); ++u)
        if (root_[u] > 0)
            ++first[1];
    for (std::size_t s = 0; s < keys_.size(); ++s)
        if (keys_[s])
            ++first[std::size_t((keys_[s] - 1) >> 16) + 1];
    for (std::size_t i = 1; i < first.size(); ++i)
        first[i] += first[i - 1];
    std::vector<std::pair<char16_t, int>> kids(std::size_t(first.back()));
    std::vector<int> fill(first.begin(), first.end() - 1);
    for (std::size_t u = 0; u < root_.size(); ++u)
        if (root_[u] > 0)
            kids[std::size_t(fill[0]++)] = {char16_t(u), root_[u]};
    for (std::size_t s = 0; s < keys_.size(); ++s)
        if (keys_[s]) {
            const std::uint64_t k = keys_[s] - 1;
            kids[std::size_t(fill[std::size_t(k >> 16)]++)] = {char16_t(k & 0xFFFF), vals_[s]};
        }
    std::vector<int> queue;
    queue.reserve(nodes_.size());
    for (int k = first[0]; k < first[1]; ++k) {
        nodes_[std::size_t(kids[std::size_t(k)].second)].fail = 0;
        queue.push_back(kids[std::size_t(k)].second);
    }
    // A fail link leads to a shallower node, so in this order its out and fail are final before
    // they are read.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const int node = queue[head];
        Node& n = nodes_[std::size_t(node)];
        const Node& f = nodes_[std::size_t(n.fail)];
        if (n.ids_end > n.ids_begin) {
            n.out = node;
            n.next_out = f.out;
        } else {
            n.out = f.out;
        }
        for (int k = first[std::size_t(node)]; k < first[std::size_t(node) + 1]; ++k) {
            const auto [u, c] = kids[std::size_t(k)];
            int fail = n.fail;
            int to = 0;
            // Follows the parent's fail chain to the longest proper suffix that is also in the
            // trie. With "she" and "he", the node of "she" gets "he" as its fail, so one text
            // position reports both.
            for (;;) {
                to = fail == 0 ? root_[u] : child(fail, u);
                if (to > 0 || fail == 0)
                    break;
                fail = nodes_[std::size_t(fail)].fail;
            }
            nodes_[std::size_t(c)].fail = std::max(to, 0);
            queue.push_back(c);
        }
    }
    built_ = !ids_.empty();
}

}  // namespace ovx
