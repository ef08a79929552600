// The slot store: its state after start-up, each operation, what it does
// not do, and the fatal exit when the heap has no room.

#include "slots.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "child.h"

namespace {

// Exercises the slot store both through its slot_ops table and by its plain functions. The fixture
// swaps the store's two heap hooks for recorders, so a test can tell from heap_calls what was
// obtained and released, in which order and at what size. A typical path is slot_init to set the
// block size, slot_alloc, slot_store, slot_get and slot_free, all on global state that SetUp
// resets. The out-of-memory case stands apart from the fixture and runs in a child process, since
// it ends the process it runs in.
struct HeapCall {
  bool allocate;
  std::size_t size;
};
std::vector<HeapCall> heap_calls;
void* counting_allocate(std::size_t size) {
  heap_calls.push_back({true, size});
  return ::operator new(size);
}
// Records the size the store passes, which must match the allocation, and releases with the
// counterpart of the operator new above.
void counting_free(void* block, std::size_t size) {
  heap_calls.push_back({false, size});
  ::operator delete(block);
}

class SlotTest : public ::testing::Test {
 protected:
  // The hooks go in before slot_startup, so that any heap use during start-up would be logged too;
  // StateAfterStartUp relies on this to show there is none.
  void SetUp() override {
    reset_slots();
    heap_calls.clear();
    slot_heap_allocate = counting_allocate;
    slot_heap_free = counting_free;
    slot_startup();
  }
  // Blocks still held are freed first, while counting_free is in place, so they go back the way
  // counting_allocate obtained them.
  void TearDown() override {
    slot_free_all();
    slot_heap_allocate = saved_allocate_;
    slot_heap_free = saved_free_;
  }
  // Initialised when the fixture is constructed, before SetUp replaces the hooks, so these hold
  // the original ones.
  void* (*saved_allocate_)(std::size_t) = slot_heap_allocate;
  void (*saved_free_)(void*, std::size_t) = slot_heap_free;
};

TEST_F(SlotTest, StateAfterStartUp) {
  for (int slot = 0; slot < SLOT_COUNT; ++slot) EXPECT_EQ(slot_get(slot), nullptr);
  // -1 means that no switch is recorded; 0 would be a valid slot number.
  EXPECT_EQ(switch_from, -1);
  EXPECT_EQ(switch_to, -1);
  EXPECT_EQ(switch_stamp, -1);
  EXPECT_EQ(current_slot, 0);
  EXPECT_EQ(slot_size, 0);
  EXPECT_EQ(slot_param, 0);
  EXPECT_EQ(slot_aux, 0);
  EXPECT_TRUE(heap_calls.empty());
  EXPECT_EQ(slot_ops.slot_init, &slot_init);
  EXPECT_EQ(slot_ops.slot_idle, &slot_idle);
}

// The steps share one state, so their order matters. Switching to 5 records 0 to 5 with stamp 0
// and leaves the current slot at 0; only slot_set_current moves it to 5. After that a switch to 5
// targets the current slot and records nothing, while one to 9 records 5 to 9 with stamp 7.
TEST_F(SlotTest, SwitchRecordsButNeverMovesTheCurrentSlot) {
  struct Step {
    const char* what;
    void (*act)();
    std::int16_t from, to, stamp, current;
  } steps[] = {
      {"switch to the current slot", [] { slot_ops.slot_switch(0); }, -1, -1, -1, 0},
      {"switch to 5", [] { slot_ops.slot_switch(5); }, 0, 5, 0, 0},
      {"switch to 5 again", [] { slot_ops.slot_switch(5); }, 0, 5, 0, 0},
      {"set current 5, switch to 5", [] { slot_ops.slot_set_current(5); slot_ops.slot_switch(5); }, 0, 5, 0, 5},
      {"stamp source 7, switch to 9", [] { stamp_source = 7; slot_ops.slot_switch(9); }, 5, 9, 7, 5},
      {"init forgets the switch", [] { slot_ops.slot_init(3, 8); }, -1, -1, 7, 5},
      {"idle does nothing", [] { slot_ops.slot_idle(42); }, -1, -1, 7, 5},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(switch_from, s.from) << s.what;
    EXPECT_EQ(switch_to, s.to) << s.what;
    EXPECT_EQ(switch_stamp, s.stamp) << s.what;
    EXPECT_EQ(current_slot, s.current) << s.what;
  }
  EXPECT_EQ(slot_param, 3);
  EXPECT_EQ(slot_size, 8);
}

TEST_F(SlotTest, FreeOfEmptySlotsAndEmptyStoreDoNothing) {
  slot_ops.slot_free(3);
  slot_ops.slot_free_all();
  EXPECT_TRUE(heap_calls.empty());
}

TEST_F(SlotTest, RoundTripOfSixteenBytes) {
  slot_ops.slot_init(0, 16);
  slot_ops.slot_alloc(3);
  // Sixteen characters and the terminating null; only the first 16 bytes are stored and compared.
  const char source[17] = "sixteen bytes!!!";
  slot_ops.slot_store(3, source);
  void* buffer = slot_ops.slot_get(3);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::memcmp(buffer, source, 16), 0);
  slot_ops.slot_free(3);
  EXPECT_EQ(slot_ops.slot_get(3), nullptr);
  ASSERT_EQ(heap_calls.size(), 2u);
  EXPECT_TRUE(heap_calls[0].allocate);
  EXPECT_EQ(heap_calls[1].size, 16u);
}

TEST_F(SlotTest, FreeAllReachesBothEnds) {
  slot_ops.slot_init(0, 4);
  slot_ops.slot_alloc(0);
  slot_ops.slot_alloc(127);
  slot_ops.slot_free_all();
  EXPECT_EQ(slot_get(0), nullptr);
  EXPECT_EQ(slot_get(127), nullptr);
  // Two allocations and two frees, for the first and last slots of the table.
  EXPECT_EQ(heap_calls.size(), 4u);
}

TEST_F(SlotTest, InitAndReallocForgetWithoutFreeing) {
  slot_ops.slot_init(0, 4);
  slot_ops.slot_alloc(1);
  void* first = slot_get(1);
  slot_ops.slot_alloc(1);  // replaces the entry; the first block stays allocated
  void* second = slot_get(1);
  // The addresses are sure to differ only because the first block is still allocated.
  EXPECT_NE(second, first);
  slot_ops.slot_init(0, 4);
  EXPECT_EQ(slot_get(1), nullptr);
  EXPECT_EQ(heap_calls.size(), 2u);  // two allocations, no free
  for (const HeapCall& c : heap_calls) EXPECT_TRUE(c.allocate);
  ::operator delete(first);  // the test owns what the store forgot
  ::operator delete(second);
}

TEST_F(SlotTest, SizeZeroObtainsNothing) {
  slot_ops.slot_init(0, 0);
  slot_ops.slot_alloc(2);
  EXPECT_EQ(slot_get(2), nullptr);
  EXPECT_TRUE(heap_calls.empty());
}

TEST_F(SlotTest, NumbersOutsideTheTableTouchNothing) {
  slot_ops.slot_init(0, 8);
  char source[8] = {};
  // One below the table, one past its last slot 127, and the largest 16-bit number.
  for (std::int16_t slot : {std::int16_t{-1}, std::int16_t{128}, std::int16_t{32767}}) {
    slot_ops.slot_alloc(slot);
    slot_ops.slot_store(slot, source);
    slot_ops.slot_free(slot);
    EXPECT_EQ(slot_ops.slot_get(slot), nullptr);
  }
  slot_ops.slot_store(5, source);  // an empty slot: nothing is copied anywhere
  EXPECT_TRUE(heap_calls.empty());
}

int replaced_calls = 0;
void replacement_idle(std::int16_t) { ++replaced_calls; }

TEST_F(SlotTest, AReplacedEntryIsTheOneCalled) {
  // slot_ops is shared by all the tests, so the destructor puts the entry back however this one
  // ends.
  struct Restore {
    void (*saved)(std::int16_t) = slot_ops.slot_idle;
    ~Restore() { slot_ops.slot_idle = saved; }
  } restore;
  slot_ops.slot_idle = replacement_idle;
  slot_ops.slot_idle(1);
  EXPECT_EQ(replaced_calls, 1);
}

TEST(SlotOutOfMemory, EndsWithStatus203AndAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves far more address space than the limit allows";
#else
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  ChildResult child = run_in_child(
      [&] {
        // The child's standard error goes into the pipe, where the parent can read the message.
        dup2(err[1], 2);
        close(err[0]);
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // 64 MiB of address space. A full table takes 128 * 65535 = 8388480 bytes, so the loop
        // below runs out within about eight rounds.
        limit.rlim_cur = 64 << 20;
        setrlimit(RLIMIT_AS, &limit);
      },
      [] {
        reset_slots();
        slot_startup();
        for (;;) {  // keep forgetting full tables until the heap gives out
          slot_ops.slot_init(0, 65535);
          for (std::int16_t slot = 0; slot < SLOT_COUNT; ++slot) slot_ops.slot_alloc(slot);
        }
        // Not reached, but it gives the lambda its return type.
        return std::string();
      });
  // The parent's own write end must be closed, or the read below would wait forever if the child
  // wrote nothing.
  close(err[1]);
  char buffer[256] = {};
  ssize_t n = read(err[0], buffer, sizeof buffer - 1);
  close(err[0]);
  EXPECT_EQ(child.status, 203);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "quorvane-apply: out of memory\n");
#endif
}

}  // namespace
