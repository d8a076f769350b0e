/*
 * Each Scope takes the next number from a global counter and restores the enclosing pass when it
 * ends.
 */
#include "core/ReadPass.h"

#include <atomic>

namespace readpass {
namespace {

std::atomic<quint64> g_current{0};
std::atomic<quint64> g_last{0};

}  // namespace

quint64 Current() { return g_current.load(); }

Scope::Scope() : m_outer(g_current.load()) { g_current.store(++g_last); }

Scope::~Scope() { g_current.store(m_outer); }

}  // namespace readpass
