// Tick propagation: a folder's tick holds for everything below it, and every
// ancestor shows whether all, some or none of its children are ticked.
#pragma once

#include <QPersistentModelIndex>
#include <QThread>

#include <atomic>

class QStandardItem;

class AssociatedNode : public QThread {
public:
    // GUI thread: the item is remembered by its persistent index.
    explicit AssociatedNode(QStandardItem* item);
    ~AssociatedNode() override;

    void run() override;

    // The walks; GUI thread (run() calls them there).
    int calcParentCheckState(QStandardItem* item);
    void updateAncestorsCheckState(QStandardItem* item);
    void setChildrenCheckState(QStandardItem* item, bool ticked);
    void setChildrenCheckStateFs(QStandardItem* item, bool ticked);
    void propagateCheckState(QStandardItem* item, bool ticked);

    // True when the item's tick differs from the last one seen; remembers it.
    // The model's item-changed signal also fires for texts, icons and colours.
    static bool TakeCheckChange(QStandardItem* item);
    // Propagations started and not yet ended.
    static int running() { return s_running.load(); }

    QStandardItem* item = nullptr;
    int checkState = 0;
    int partitionIndex = -1;
    int nodeCount = 0;

private:
    // Reads the row, sets the folder's tick and runs both walks; GUI thread.
    void dispatch();

    QPersistentModelIndex m_index;
    static std::atomic<int> s_running;
};
