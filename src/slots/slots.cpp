// The slot store.

#include "slots.h"

#include <cstring>
#include <new>

#include "console.h"

// Keeps the buffers in slot_table, where null marks an empty slot, and uses the one slot_size to
// allocate, copy and free them. slot_startup must run before a call through slot_ops, and
// slot_init before slot_alloc, as a size of 0 yields no buffer. Held buffers need slot_free_all
// before the next slot_init, which drops their pointers.
std::array<void*, SLOT_COUNT> slot_table;
std::uint8_t stamp_source;
std::int16_t slot_aux;
SlotOps slot_ops;
std::uint16_t slot_size;
std::int16_t slot_param;
std::int16_t current_slot;
std::int16_t switch_stamp;
std::int16_t switch_from;
std::int16_t switch_to;

namespace {
// The nothrow form returns null on failure instead of throwing, which slot_alloc relies on to
// report it.
void* platform_allocate(std::size_t size) { return ::operator new(size, std::nothrow); }
void platform_free(void* block, std::size_t) { ::operator delete(block); }

// Slot numbers are signed, so both ends are tested: -1 and 128 fail, 0 and 127 pass.
bool valid(std::int16_t slot) { return slot >= 0 && slot < SLOT_COUNT; }
}  // namespace

void* (*slot_heap_allocate)(std::size_t) = platform_allocate;
void (*slot_heap_free)(void*, std::size_t) = platform_free;

void slot_startup() {
  switch_from = -1;
  switch_to = -1;
  switch_stamp = -1;
  slot_aux = 0;
  slot_ops = SlotOps{slot_init, slot_free_all,    slot_alloc,  slot_store, slot_free,
                     slot_get,  slot_set_current, slot_switch, slot_idle};
}

void reset_slots() {
  slot_table.fill(nullptr);
  stamp_source = 0;
  slot_aux = 0;
  slot_ops = SlotOps{};
  slot_size = 0;
  slot_param = 0;
  current_slot = 0;
  switch_stamp = 0;
  switch_from = 0;
  switch_to = 0;
}

void slot_init(std::int16_t param, std::uint16_t size) {
  slot_table.fill(nullptr);
  slot_param = param;
  slot_size = size;
  switch_from = -1;
  switch_to = -1;
}

void slot_free_all() {
  for (void*& buffer : slot_table) {
    if (buffer == nullptr) continue;
    // slot_init and reset_slots change slot_size only together with emptying the table, so this is
    // the size the buffer was allocated with.
    slot_heap_free(buffer, slot_size);
    buffer = nullptr;
  }
}

void slot_alloc(std::int16_t slot) {
  if (!valid(slot)) return;
  if (slot_size == 0) {
    slot_table[slot] = nullptr;
    return;
  }
  void* block = slot_heap_allocate(slot_size);
  if (block == nullptr) console_fatal(203, "out of memory");
  slot_table[slot] = block;
}

void slot_store(std::int16_t slot, const void* source) {
  if (!valid(slot) || slot_table[slot] == nullptr) return;
  // The source must hold at least slot_size readable bytes and must not overlap the buffer.
  std::memcpy(slot_table[slot], source, slot_size);
}

void slot_free(std::int16_t slot) {
  if (!valid(slot) || slot_table[slot] == nullptr) return;
  slot_heap_free(slot_table[slot], slot_size);
  slot_table[slot] = nullptr;
}

void* slot_get(std::int16_t slot) { return valid(slot) ? slot_table[slot] : nullptr; }

void slot_set_current(std::int16_t slot) { current_slot = slot; }

void slot_switch(std::int16_t slot) {
  // A switch to the current slot keeps the earlier record: with current_slot 3, slot_switch(5)
  // records 3 to 5 and a following slot_switch(3) changes nothing.
  if (slot == current_slot) return;
  switch_stamp = stamp_source;
  switch_from = current_slot;
  switch_to = slot;
}

void slot_idle(std::int16_t) {}
