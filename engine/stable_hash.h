#pragma once
// A 64-bit FNV-1a: the same on every run and machine, unlike qHash and std::hash,
// which are seeded per process.
#include "engine/export.h"
#include <QByteArrayView>
#include <QtGlobal>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

constexpr quint64 fnv1a64(QByteArrayView bytes)
{
    quint64 h = 14695981039346656037ULL;
    for (const char c : bytes) {
        h ^= quint64(quint8(c));
        h *= 1099511628211ULL;
    }
    return h;
}

} // namespace engine

QUORVIX_ENGINE_API_END
