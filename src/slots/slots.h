// The slot store: up to 128 heap buffers of one common size, behind a
// table of nine replaceable operations. Set up once at program start; the
// program itself asks it for nothing.
//
// A slot number outside 0..127 never reaches the table: slot_alloc,
// slot_store and slot_free do nothing with it and slot_get gives null.
// slot_store on an empty slot copies nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct SlotOps {
  void (*slot_init)(std::int16_t param, std::uint16_t size);
  void (*slot_free_all)();
  void (*slot_alloc)(std::int16_t slot);
  void (*slot_store)(std::int16_t slot, const void* source);
  void (*slot_free)(std::int16_t slot);
  void* (*slot_get)(std::int16_t slot);
  void (*slot_set_current)(std::int16_t slot);
  void (*slot_switch)(std::int16_t slot);
  void (*slot_idle)(std::int16_t slot);
};

constexpr int SLOT_COUNT = 128;

// The buffer of each slot; null when it holds none.
extern std::array<void*, SLOT_COUNT> slot_table;
// Copied into switch_stamp by slot_switch; nothing sets it.
extern std::uint8_t stamp_source;
// Zeroed by slot_startup; nothing else uses it.
extern std::int16_t slot_aux;
// The store's operations, in table order.
extern SlotOps slot_ops;
// Size in bytes of every slot buffer.
extern std::uint16_t slot_size;
// The first argument of the last slot_init.
extern std::int16_t slot_param;
// Set by slot_set_current, read by slot_switch.
extern std::int16_t current_slot;
// The last switch away from current_slot: stamp, from and to.
extern std::int16_t switch_stamp;
extern std::int16_t switch_from;
extern std::int16_t switch_to;

// The heap behind the store; replaceable so tests can count calls.
extern void* (*slot_heap_allocate)(std::size_t size);
extern void (*slot_heap_free)(void* block, std::size_t size);

// The store's start-up: switch_* to -1, slot_aux to 0, slot_ops filled.
void slot_startup();
// Back to the all-zero state before start-up (for tests); frees nothing.
void reset_slots();

// The store's own operations, as slot_startup puts them in slot_ops.
// slot_init forgets every buffer without freeing it; slot_alloc replaces
// an entry without freeing it and ends the program with status 203 when
// the heap has no room; slot_switch records a switch but leaves
// current_slot; slot_idle does nothing.
void slot_init(std::int16_t param, std::uint16_t size);
void slot_free_all();
void slot_alloc(std::int16_t slot);
void slot_store(std::int16_t slot, const void* source);
void slot_free(std::int16_t slot);
void* slot_get(std::int16_t slot);
void slot_set_current(std::int16_t slot);
void slot_switch(std::int16_t slot);
void slot_idle(std::int16_t slot);
