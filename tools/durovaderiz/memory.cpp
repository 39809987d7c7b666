/*
 * Charges each C++ allocation of a thread that has a Guard against that guard and one process-wide
 * budget, by replacing every global operator new and delete. Allocation passes through counted,
 * where Accounting::allocated adds the block's usable size to the guard and takes more from the
 * budget in chunk steps once use passes the guard's reserve plus the thread's Prepaid amount; a
 * refusal frees the block and throws std::bad_alloc. Freeing subtracts the size and hands back
 * reserve running well ahead of use, and the outermost guard returns all its reserve when it ends.
 */
#include "memory.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace durovaderiz::memory {

namespace {

// Taken from the budget in steps, so that small allocations do not each touch the shared count.
constexpr size_t kChunk = 1024 * 1024;

std::atomic<size_t> g_budget{kDefaultBudget};
std::atomic<size_t> g_held{0};
// The outermost live guard of this thread, null outside any; a thread without one allocates
// uncounted.
thread_local Guard* t_guard = nullptr;
// Set by Prepaid: bytes already taken for this thread, which allocated counts as cover before it
// takes from the budget.
thread_local size_t t_prepaid = 0;

}  // namespace

void set_budget(size_t bytes) { g_budget.store(bytes); }
size_t budget() { return g_budget.load(); }
size_t held() { return g_held.load(); }

bool take(size_t n) {
  // The add comes first so that concurrent takes each see the others' bytes; one that lands past
  // the budget undoes only its own add.
  if (g_held.fetch_add(n) + n <= g_budget.load()) return true;
  g_held.fetch_sub(n);
  return false;
}

void give(size_t n) { g_held.fetch_sub(n); }
void add(size_t n) { g_held.fetch_add(n); }

struct Accounting {
  // False when the allocation must fail; the caller frees it.
  static bool allocated(void* p) {
    Guard* g = t_guard;
    if (!g || !p) return true;
    const size_t n = malloc_usable_size(p);
    g->used_ += n;
    if (g->used_ > g->limit_) return refuse(*g, n, Guard::Trip::Request);
    if (g->used_ > g->reserved_ + t_prepaid) {
      // Takes the shortfall plus one chunk of headroom: with nothing reserved or prepaid, a
      // 100-byte block takes 100 bytes plus 1 MiB, and later blocks take nothing until used_
      // passes that.
      const size_t more = g->used_ - g->reserved_ - t_prepaid + kChunk;
      if (!take(more)) return refuse(*g, n, Guard::Trip::Budget);
      g->reserved_ += more;
    }
    return true;
  }

  static void freeing(void* p) {
    Guard* g = t_guard;
    if (!g || !p) return;
    // Memory from before the guard was never counted, so it frees nothing of the guard's.
    g->used_ -= std::min(malloc_usable_size(p), g->used_);
    const size_t covered = g->reserved_ + t_prepaid;
    // Gives back only when cover runs more than two chunks ahead, keeping one: with 3 MiB
    // reserved, nothing prepaid and used_ down to 0.5 MiB, 1.5 MiB goes back and 1.5 MiB stays.
    // The prepaid part is never given back here.
    if (g->reserved_ > 0 && covered > g->used_ + 2 * kChunk) {
      const size_t extra = std::min(g->reserved_, covered - g->used_ - kChunk);
      give(extra);
      g->reserved_ -= extra;
    }
  }

  static bool refuse(Guard& g, size_t n, Guard::Trip why) {
    // The refused block leaves used_ here because the caller frees it without passing through
    // freeing.
    g.used_ -= n;
    g.trip_ = why;
    return false;
  }
};

// Replaces rather than adds to the thread's prepaid amount, and the earlier one returns when this
// ends.
Prepaid::Prepaid(size_t n) : outer_(t_prepaid) { t_prepaid = n; }
Prepaid::~Prepaid() { t_prepaid = outer_; }

Guard::Guard(size_t limit) : outer_(t_guard), limit_(limit) {
  // Work nested in guarded work counts once, against the outer guard.
  if (!outer_) t_guard = this;
}

Guard::~Guard() {
  if (outer_) {
    if (trip_ == Trip::None) trip_ = outer_->trip_;
    return;
  }
  // Blocks still held stay allocated but are no longer counted, and later frees on this thread
  // subtract nothing.
  t_guard = nullptr;
  give(reserved_);
}

}  // namespace durovaderiz::memory

// The replaceable allocation functions, counting for the guard of the calling thread.
namespace {

using durovaderiz::memory::Accounting;

void* counted(void* p) {
  if (Accounting::allocated(p)) return p;
  // std::free rather than release, since refuse already took the block out of used_.
  std::free(p);
  return nullptr;
}

void* allocate(size_t n) {
  // malloc(0) may return null, which would read as a refusal; one byte gives the non-null pointer
  // new must return.
  void* p = counted(std::malloc(n ? n : 1));
  if (!p) throw std::bad_alloc();
  return p;
}

void* allocate_aligned(size_t n, std::align_val_t al) {
  void* p = nullptr;
  // posix_memalign needs an alignment that is a multiple of sizeof(void*).
  const size_t align = std::max(static_cast<size_t>(al), sizeof(void*));
  if (posix_memalign(&p, align, n ? n : 1) != 0) p = nullptr;
  p = counted(p);
  if (!p) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  Accounting::freeing(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(size_t n, std::align_val_t al) { return allocate_aligned(n, al); }
void* operator new[](size_t n, std::align_val_t al) { return allocate_aligned(n, al); }
void* operator new(size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(n, al);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(n, al);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
