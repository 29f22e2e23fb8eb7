// A small pool for work that splits into independent items, such as
// digesting many files: one thread per core, each taking the next item.
#pragma once

#include <cstddef>
#include <functional>

namespace qv {

/// Cores this process may run on; at least 1.
unsigned CoreCount();

/// Runs body(i) for every i below count on up to threads threads (the
/// calling one among them), items taken in increasing i, and returns when
/// all have ended. The first error a body raises is raised here once every
/// thread has stopped; items not yet begun are then skipped.
void ParallelForEach(size_t count, unsigned threads, const std::function<void(size_t)>& body);

}  // namespace qv
