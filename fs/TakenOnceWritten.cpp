/*
 * Records each id it newly puts into the shared taken set, so the destructor can remove exactly
 * those once stopped() is true.
 */
#include "fs/TakenOnceWritten.h"

#include <utility>

TakenOnceWritten::TakenOnceWritten(TakenFolders* set, std::function<bool()> stopped)
    : m_set(set), m_stopped(std::move(stopped))
{
}

TakenOnceWritten::~TakenOnceWritten()
{
    if (!m_set || !m_stopped || !m_stopped())
        return;
    for (qint64 id : m_added)
        m_set->remove(id);
}

void TakenOnceWritten::take(qint64 id)
{
    // Only ids new to the set are recorded, so a rollback never drops an id taken before.
    if (m_set && !m_set->contains(id)) {
        m_set->insert(id);
        m_added.append(id);
    }
}

TakenFolders* TakenOnceWritten::forReading()
{
    if (!m_set)
        return nullptr;
    // A reading adds to this copy, and its ids reach the shared set only through take.
    m_reading = *m_set;
    return &m_reading;
}

void TakenOnceWritten::keepReading()
{
    for (qint64 id : m_reading)
        take(id);
    m_reading.clear();
}
