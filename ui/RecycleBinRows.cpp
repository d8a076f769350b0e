#include "ui/RecycleBinRows.h"

#include <QHash>
#include <QVector>

#include <set>

namespace ui {

namespace {

// Rows by case-folded text, each set in row order. A row whose companion
// record gives no name leaves the index: it can never rename a row.
class RowIndex {
public:
    explicit RowIndex(const QStringList& names)
    {
        m_rows.reserve(names.size());
        for (int r = 0; r < names.size(); ++r)
            m_rows[names[r].toCaseFolded()].insert(r);
    }
    std::set<int>* rowsNamed(const QString& name)
    {
        auto it = m_rows.find(name.toCaseFolded());
        return it == m_rows.end() ? nullptr : &*it;
    }
    void rename(int row, const QString& from, const QString& to)
    {
        auto it = m_rows.find(from.toCaseFolded());
        if (it != m_rows.end())
            it->erase(row);
        m_rows[to.toCaseFolded()].insert(row);
    }

private:
    QHash<QString, std::set<int>> m_rows;
};

}  // namespace

bool RenameRecycleBinRows(QStringList& names, const std::function<QString(int infoRow)>& formerName,
                          const std::function<bool()>& keepGoing)
{
    RowIndex index(names);
    // Each companion record is read once.
    QVector<QString> former(names.size());
    QVector<bool> read(names.size(), false);
    for (int r = 0; r < names.size(); ++r) {
        const QString deleted = names[r];
        if (deleted.size() <= 2 || !deleted.startsWith(QLatin1String("$R"), Qt::CaseInsensitive))
            continue;
        std::set<int>* companions = index.rowsNamed(QStringLiteral("$I") + deleted.mid(2));
        if (!companions)
            continue;
        for (auto it = companions->begin(); it != companions->end();) {
            const int g = *it;
            if (!read[g]) {
                if (keepGoing && !keepGoing())
                    return false;
                former[g] = formerName(g);
                read[g] = true;
            }
            if (former[g].isEmpty()) {
                it = companions->erase(it);
                continue;
            }
            // The renames change the index: nothing of it is used after them.
            const QString name = former[g];
            const QString info = name + QStringLiteral("_配置文件");
            index.rename(r, names[r], name);
            names[r] = name;
            index.rename(g, names[g], info);
            names[g] = info;
            break;
        }
    }
    return true;
}

}  // namespace ui
