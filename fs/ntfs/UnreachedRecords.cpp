#include "fs/ntfs/UnreachedRecords.h"

#include <vector>

namespace ntfs {
namespace {

enum : quint8 { kUnreached = 0, kReached = 1, kClimbing = 2 };

// Marks every node reached from the nodes on the stack (already marked),
// each once; depth first, so the stack holds what waits, not all it saw.
void MarkBelow(const NtfsPartitionInfo& p, qint32 last, std::vector<quint8>& state, std::vector<qint32>& stack)
{
    while (!stack.empty()) {
        const qint32 node = stack.back();
        stack.pop_back();
        for (qint32 c : p.fileNodeList[node].childIndexList) {
            if (c < 0 || c > last || state[std::size_t(c)] == kReached)
                continue;
            state[std::size_t(c)] = kReached;
            stack.push_back(c);
        }
    }
}

}  // namespace

QList<LostTop> UnreachedTops(const NtfsPartitionInfo& p, const QHash<qint32, qint32>& unplaced)
{
    QList<LostTop> tops;
    const qint32 n = p.fileNodeList.size();
    if (n < 3 + kRootRecord)
        return tops;
    const qint32 last = n - 3;
    std::vector<quint8> state(std::size_t(n), kUnreached);
    std::vector<qint32> stack;
    auto seed = [&](qint32 node) {
        if (node >= 0 && node < n && state[std::size_t(node)] != kReached) {
            state[std::size_t(node)] = kReached;
            stack.push_back(node);
        }
    };
    // What the tree shows: the root, the metadata files and the lost groups.
    seed(kRootRecord);
    seed(MetaNodeIndex(last));
    for (const NtfsLostDir& dir : p.lostDirList) {
        for (qint32 c : dir.childIndexList) {
            if (c <= last)
                seed(c);
        }
    }
    MarkBelow(p, last, state, stack);

    // Only an unreached node's children are unreached: on a whole volume
    // nothing is, and nothing more is spent.
    bool any = false;
    for (auto it = unplaced.cbegin(); it != unplaced.cend() && !any; ++it)
        any = it.key() >= 0 && it.key() <= last && state[std::size_t(it.key())] == kUnreached;
    for (qint32 u = 0; u <= last && !any; ++u)
        any = state[std::size_t(u)] == kUnreached && !p.fileNodeList[u].childIndexList.isEmpty();
    if (!any)
        return tops;
    // One parent a record is enough to climb by.
    std::vector<qint32> up(std::size_t(n), -1);
    for (qint32 u = 0; u <= last; ++u) {
        if (state[std::size_t(u)] != kUnreached)
            continue;
        for (qint32 c : p.fileNodeList[u].childIndexList) {
            if (c >= 0 && c <= last && c != u && up[std::size_t(c)] < 0)
                up[std::size_t(c)] = u;
        }
    }
    auto wanting = [&](qint32 r) { return up[std::size_t(r)] >= 0 || unplaced.contains(r); };

    for (qint32 r = 0; r <= last; ++r) {
        if (state[std::size_t(r)] != kUnreached || !wanting(r))
            continue;
        // Up the parents until they end, leave the wanting records or come
        // round again; each node climbs once, then is reached.
        qint32 x = r;
        state[std::size_t(x)] = kClimbing;
        qint32 parent = -1;
        for (;;) {
            const qint32 next = up[std::size_t(x)];
            if (next < 0) {
                parent = unplaced.value(x, x);
                break;
            }
            if (state[std::size_t(next)] != kUnreached || !wanting(next)) {
                parent = next;
                break;
            }
            x = next;
            state[std::size_t(x)] = kClimbing;
        }
        tops.append({x, parent});
        state[std::size_t(x)] = kReached;
        stack.push_back(x);
        MarkBelow(p, last, state, stack);
    }
    return tops;
}

}  // namespace ntfs
