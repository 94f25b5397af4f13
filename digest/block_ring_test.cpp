// The ring between the reader of a file and its digest: blocks reach the
// consumer in the order they were handed over, with their counts, however
// far the producer runs ahead; Close ends the exchange after the last
// block, and Stop ends it at once for a side that waits.
#include "digest/block_ring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBlockSize = 4096;

// Block number i holds count(i) bytes, each of them i % 251.
size_t CountOf(int i) { return static_cast<size_t>(i * 37) % kBlockSize + 1; }

void Produce(BlockRing& ring, int blocks) {
  for (int i = 0; i < blocks; ++i) {
    char* room = ring.Room();
    ASSERT_NE(nullptr, room) << i;
    std::memset(room, i % 251, CountOf(i));
    ring.Submit(CountOf(i));
  }
  ring.Close();
}

// The consumer's view: one string per block, in the order taken.
std::vector<std::string> Consume(BlockRing& ring) {
  std::vector<std::string> taken;
  size_t count = 0;
  while (const char* block = ring.Next(count)) {
    taken.emplace_back(block, count);
    ring.Release();
  }
  return taken;
}

TEST(BlockRing, EveryBlockArrivesInOrderWithItsCount) {
  // A slow consumer keeps the producer waiting on a full ring; a slow
  // producer keeps the consumer waiting on an empty one.
  for (bool slow_consumer : {true, false}) {
    BlockRing ring;
    ASSERT_TRUE(ring.Allocate(kBlockSize));
    EXPECT_EQ(kBlockSize, ring.BlockSize());
    const int blocks = BlockRing::kBlocks * 50 + 3;
    std::vector<std::string> taken;
    std::thread producer([&] {
      if (!slow_consumer) std::this_thread::yield();
      Produce(ring, blocks);
    });
    if (slow_consumer) std::this_thread::yield();
    taken = Consume(ring);
    producer.join();
    ASSERT_EQ(static_cast<size_t>(blocks), taken.size()) << slow_consumer;
    for (int i = 0; i < blocks; ++i) {
      EXPECT_EQ(std::string(CountOf(i), static_cast<char>(i % 251)), taken[i])
          << "block " << i << ", slow consumer " << slow_consumer;
    }
  }
}

TEST(BlockRing, ClosedWithFullBlocksHandsThemAllOver) {
  BlockRing ring;
  ASSERT_TRUE(ring.Allocate(kBlockSize));
  Produce(ring, BlockRing::kBlocks);
  const std::vector<std::string> taken = Consume(ring);
  ASSERT_EQ(static_cast<size_t>(BlockRing::kBlocks), taken.size());
  EXPECT_EQ(std::string(CountOf(3), 3), taken[3]);
  size_t count = 0;
  EXPECT_EQ(nullptr, ring.Next(count));
}

TEST(BlockRing, StopWakesAConsumerOnAnEmptyRing) {
  BlockRing ring;
  ASSERT_TRUE(ring.Allocate(kBlockSize));
  const char* got = "unset";
  std::thread consumer([&] {
    size_t count = 0;
    got = ring.Next(count);
  });
  ring.Stop();
  consumer.join();
  EXPECT_EQ(nullptr, got);
  EXPECT_EQ(nullptr, ring.Room());
}

TEST(BlockRing, StopWakesAProducerOnAFullRingAndDropsWhatWaits) {
  BlockRing ring;
  ASSERT_TRUE(ring.Allocate(kBlockSize));
  for (int i = 0; i < BlockRing::kBlocks; ++i) {
    ASSERT_NE(nullptr, ring.Room()) << i;
    ring.Submit(1);
  }
  char unset = 0;
  char* got = &unset;
  std::thread producer([&] { got = ring.Room(); });
  ring.Stop();
  producer.join();
  EXPECT_EQ(nullptr, got);
  size_t count = 0;
  EXPECT_EQ(nullptr, ring.Next(count));
}

}  // namespace
