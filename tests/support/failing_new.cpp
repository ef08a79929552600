// For a test build of the program: memory that runs out at a chosen place.
// Counts the allocations made once the program's out-of-memory handler is
// in place and fails the one numbered QV_FAIL_ALLOCATION (1 the first) as
// the heap does when it is exhausted; 0 or unset fails none. A run that
// ends normally (none failed: fewer were made) writes "allocations: N" to
// standard error at its end.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
long failing = -1;  // -1: not yet read
long counted = 0;

void report_count() {
  char line[64];
  int n = std::snprintf(line, sizeof line, "allocations: %ld\n", counted);
  [[maybe_unused]] ssize_t w = write(2, line, static_cast<std::size_t>(n));
}

bool fails_now() {
  if (std::get_new_handler() == nullptr) return false;  // still starting
  if (failing < 0) {
    const char* n = std::getenv("QV_FAIL_ALLOCATION");
    failing = n != nullptr ? std::atol(n) : 0;
    std::atexit(report_count);
  }
  return ++counted == failing;
}

void* allocate(std::size_t size) {
  for (;;) {
    void* block = fails_now() ? nullptr : std::malloc(size != 0 ? size : 1);
    if (block != nullptr) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
