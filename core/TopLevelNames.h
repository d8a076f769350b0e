// The texts of a model's top-level rows, kept as rows come and go, so that a
// new row's name is checked against a set rather than against every row.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QStandardItemModel;

class TopLevelNames : public QObject {
    Q_OBJECT
public:
    // The one set of model (made on first use, owned by the model).
    static TopLevelNames& Of(QStandardItemModel* model);

    explicit TopLevelNames(QStandardItemModel* model);
    // True when a top-level row's column-0 text is text.
    bool contains(const QString& text);

private:
    void add(int first, int last, int delta);
    void rebuild();

    QStandardItemModel* m_model;
    QHash<QString, int> m_counts;
    // A change the signals do not tell in full (a text set, a reset): the
    // set is read again from the rows at the next question.
    bool m_stale = true;
};
