/*
 * Counts each column-0 text among a model's top-level rows, so contains() answers from a hash
 * instead of scanning rows. Of() reuses the instance found among the model's direct children, or
 * creates one parented to the model. Inserts and removals adjust the counts row by row. Any other
 * change, such as a text edit or a reset, only marks the counts stale, and the next contains()
 * recounts every row.
 */
#include "core/TopLevelNames.h"

#include <QStandardItemModel>

TopLevelNames& TopLevelNames::Of(QStandardItemModel* model)
{
    auto* names = model->findChild<TopLevelNames*>(QString(), Qt::FindDirectChildrenOnly);
    return names ? *names : *new TopLevelNames(model);
}

TopLevelNames::TopLevelNames(QStandardItemModel* model) : QObject(model), m_model(model)
{
    // Insertions are counted after they happen, when the new items exist; removals are counted in
    // rowsAboutToBeRemoved, while the leaving items can still be read.
    connect(model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        if (!parent.isValid())
            add(first, last, 1);
    });
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid())
                    add(first, last, -1);
            });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex&, const QVector<int>& roles) {
                if (!topLeft.parent().isValid() && topLeft.column() == 0
                    && (roles.isEmpty() || roles.contains(Qt::DisplayRole) || roles.contains(Qt::EditRole)))
                    m_stale = true;
            });
    auto stale = [this] { m_stale = true; };
    connect(model, &QAbstractItemModel::modelReset, this, stale);
    connect(model, &QAbstractItemModel::layoutChanged, this, stale);
    connect(model, &QAbstractItemModel::rowsMoved, this, stale);
    connect(model, &QAbstractItemModel::columnsInserted, this, stale);
    connect(model, &QAbstractItemModel::columnsRemoved, this, stale);
}

bool TopLevelNames::contains(const QString& text)
{
    if (m_stale)
        rebuild();
    return m_counts.value(text) > 0;
}

void TopLevelNames::add(int first, int last, int delta)
{
    // While stale, the counts are not kept up, because the rebuild at the next contains() reads
    // every row anyway.
    if (m_stale)
        return;
    for (int r = first; r <= last; ++r) {
        const QStandardItem* item = m_model->item(r, 0);
        if (!item)
            continue;
        // operator[] starts a missing text at 0, so removing a text that was never counted gives
        // -1 and the entry is dropped.
        int& count = m_counts[item->text()];
        count += delta;
        if (count <= 0)
            m_counts.remove(item->text());
    }
}

void TopLevelNames::rebuild()
{
    m_counts.clear();
    const int n = m_model->rowCount();
    for (int r = 0; r < n; ++r) {
        if (const QStandardItem* item = m_model->item(r, 0))
            ++m_counts[item->text()];
    }
    m_stale = false;
}
