#include "file/segmented_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

const char* OutputReasonForOneConnection(const OutputFile& file) {
  struct stat info;
  const int output_fd = file.Descriptor();
  if (output_fd < 0 || fstat(output_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return "the output is not a regular file";
  }
  if (!file.KeepsOrigin()) return "the output is standard output";
  return nullptr;
}

std::unique_ptr<SegmentedOutput> SegmentedOutput::Open(OutputFile& file, const FileOrigin& version,
                                                       int ahead_slabs) {
  const int fd = open(file.OutputName.Text(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<SegmentedOutput>(new SegmentedOutput(fd, file, version, ahead_slabs));
}

SegmentedOutput::SegmentedOutput(int fd, OutputFile& file, const FileOrigin& version,
                                 int ahead_slabs)
    : fd_(fd),
      file_(file),
      name_(file.OutputName),
      version_(version),
      start_(file.Resuming ? file.ResumeSize : 0),
      size_(start_),
      slabs_(ahead_slabs),
      slabs_left_(ahead_slabs) {}

SegmentedOutput::~SegmentedOutput() { close(fd_); }

int SegmentedOutput::AddPart(int64_t first, int64_t last, std::unique_ptr<SideFile> held) {
  std::lock_guard<std::mutex> lock(mutex_);
  return AddUnderLock(first, last, std::move(held));
}

int SegmentedOutput::AddUnderLock(int64_t first, int64_t last, std::unique_ptr<SideFile> side) {
  auto part = std::make_unique<Part>();
  part->First = first;
  part->Last = last;
  part->Held = side ? side->Held() : 0;
  part->InPlace = first == start_;
  part->Side = std::move(side);
  parts_.push_back(std::move(part));
  return static_cast<int>(parts_.size()) - 1;
}

bool SegmentedOutput::Prepare(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  Part& part = *parts_[index];
  if (part.Side || part.InPlace || part.Slab || TakeSlab(part) || FitsSlab(part)) return true;
  return CreateSide(part);
}

bool SegmentedOutput::CreateSide(Part& part) {
  part.Side = SideFile::Create(name_, {part.First, part.Last, version_});
  return part.Side != nullptr;
}

bool SegmentedOutput::FitsSlab(const Part& part) const {
  return slabs_ > 0 && part.Last - part.First + 1 <= kAheadSlab;
}

bool SegmentedOutput::WritingLags() {
  const Part* end = PartAt(size_);
  return end != nullptr && !end->InPlace && end->First + end->Held > size_;
}

namespace {

// The longest wait for a slab, and how often the wait looks again.
constexpr std::chrono::milliseconds kLongestSlabWait(100);
constexpr std::chrono::milliseconds kSlabWaitTick(1);

}  // namespace

// Waiting for a slab costs the download no time while the output file's
// writing lags: the connection's bytes would only wait in a side file, and
// be written twice. The thread grows the output file meanwhile when no other
// does. A bounded wait keeps a stalled growth from holding the connection.
bool SegmentedOutput::ChooseStore(Part& part) {
  const auto give_up = std::chrono::steady_clock::now() + kLongestSlabWait;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (TakeSlab(part)) return true;
      if (!WritingLags() || std::chrono::steady_clock::now() >= give_up) {
        return CreateSide(part);
      }
    }
    if (GrowUnlessGrowing().Copied) continue;
    std::unique_lock<std::mutex> lock(mutex_);
    slab_freed_.wait_for(lock, kSlabWaitTick);
  }
}

// A slab is made only when first needed, and its pages are touched only as
// bytes arrive; it is kept for the next part once given back.
bool SegmentedOutput::TakeSlab(Part& part) {
  if (!FitsSlab(part)) return false;
  if (!free_slabs_.empty()) {
    part.Slab = std::move(free_slabs_.back());
    free_slabs_.pop_back();
    return true;
  }
  if (slabs_left_ == 0) return false;
  --slabs_left_;
  part.Slab.reset(new char[kAheadSlab]);
  return true;
}

void SegmentedOutput::GiveBackSlab(Part& part) {
  if (!part.Slab) return;
  free_slabs_.push_back(std::move(part.Slab));
  slab_freed_.notify_one();
}

int SegmentedOutput::Split(int index, int64_t middle) {
  std::lock_guard<std::mutex> lock(mutex_);
  Part& part = *parts_[index];
  auto side = SideFile::Create(name_, {middle, part.Last, version_});
  if (!side) return -1;
  const int64_t last = part.Last;
  part.Last = middle - 1;
  if (part.Side) part.Side->ShortenTo(middle - 1);
  return AddUnderLock(middle, last, std::move(side));
}

void SegmentedOutput::PutInPlace(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  Part& part = *parts_[index];
  if (part.Side) Append(part);
  GiveBackSlab(part);
  part.InPlace = true;
}

// The side file's bytes are all in the output file, or it holds none: it
// goes, and the part's further bytes go in place.
void SegmentedOutput::Append(Part& part) {
  part.Side->Remove();
  part.InPlace = true;
  appended_.push_back(std::move(part.Side));
  appended_changed_.notify_all();
}

int64_t SegmentedOutput::WriteInPlace(const Part& part, int64_t offset, const char* data,
                                      int64_t count) {
  int64_t written = 0;
  while (written < count) {
    ssize_t put = pwrite(fd_, data + written, static_cast<size_t>(count - written),
                         part.First + offset + written);
    if (put <= 0) break;
    written += put;
  }
  return written;
}

Placed SegmentedOutput::Place(int index, int64_t offset, const char* data, int64_t count) {
  Part* part;
  SideFile* side;
  char* slab;
  bool undecided;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    part = parts_[index].get();
    undecided = !part->InPlace && !part->Side && !part->Slab;
  }
  // Only the thread that brings a part's bytes chooses where they go.
  if (undecided && !ChooseStore(*part)) return {0, false};
  {
    // While the bytes go into the slab or the side file, Grow leaves the
    // part as it is.
    std::lock_guard<std::mutex> lock(mutex_);
    side = part->InPlace ? nullptr : part->Side.get();
    slab = part->InPlace || side != nullptr ? nullptr : part->Slab.get();
    part->Writing = side != nullptr || slab != nullptr;
  }
  int64_t written = count;
  if (slab != nullptr) {
    std::memcpy(slab + offset, data, static_cast<size_t>(count));
  } else {
    written = side != nullptr ? side->WriteAt(offset, data, count)
                              : WriteInPlace(*part, offset, data, count);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  part->Held += written;
  part->Writing = false;
  return {written, (side != nullptr || slab != nullptr) && part->First <= size_};
}

SegmentedOutput::Part* SegmentedOutput::PartAt(int64_t offset) {
  for (auto& part : parts_) {
    if (part->First <= offset && offset <= part->Last) return part.get();
  }
  return nullptr;
}

Growth SegmentedOutput::Grow() {
  std::lock_guard<std::mutex> growing(grow_mutex_);
  return GrowAlone();
}

Growth SegmentedOutput::GrowUnlessGrowing() {
  std::unique_lock<std::mutex> growing(grow_mutex_, std::try_to_lock);
  if (!growing.owns_lock()) return {};
  return GrowAlone();
}

// Bytes written in place need no copy to follow them, and those of a slab
// are written once, here.
Growth SegmentedOutput::GrowAlone() {
  Growth growth;
  for (;;) {
    Part* next = nullptr;
    int64_t count = 0;
    int64_t at = 0;
    const char* slab = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      next = PartAt(size_);
      if (next == nullptr) return growth;
      const int64_t end = next->First + next->Held;
      if (end <= size_) return growth;
      if (next->InPlace) {
        size_ = end;
        file_.HeldUpTo(size_);
        continue;
      }
      at = size_;
      count = end - size_;
      if (!next->Side) slab = next->Slab.get() + (at - next->First);
    }
    const bool moved = slab != nullptr ? WriteInPlace(*next, at - next->First, slab, count) == count
                                       : next->Side->CopyTo(fd_, at - next->First, count, at);
    if (!moved) {
      growth.Failed = true;
      return growth;
    }
    growth.Copied = true;
    std::lock_guard<std::mutex> lock(mutex_);
    size_ = at + count;
    file_.HeldUpTo(size_);
    // A whole part is done, and one still arriving needs no side file or
    // slab any more.
    if (size_ != next->First + next->Held || next->Writing) continue;
    if (slab != nullptr) {
      GiveBackSlab(*next);
      next->InPlace = true;
    } else {
      Append(*next);
    }
  }
}

int64_t SegmentedOutput::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return size_;
}

void SegmentedOutput::CloseAppended() {
  std::vector<std::unique_ptr<SideFile>> appended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    appended.swap(appended_);
  }
  appended.clear();
}

void SegmentedOutput::CloseAppendedUntilGrown() {
  for (;;) {
    CloseAppended();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!appended_.empty()) continue;
    if (grown_) return;
    appended_changed_.wait(lock);
  }
}

void SegmentedOutput::EndGrowth() {
  std::lock_guard<std::mutex> lock(mutex_);
  grown_ = true;
  appended_changed_.notify_all();
}

void SegmentedOutput::LeaveSideFiles() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& part : parts_) {
    if (part->Slab && part->First + part->Held > size_) KeepSlab(*part);
    GiveBackSlab(*part);
    if (part->Side && (part->Held == 0 || part->First + part->Held <= size_)) part->Side->Remove();
  }
}

// A side file that cannot be made, or takes fewer bytes, keeps what it
// can: the next run fetches the rest.
void SegmentedOutput::KeepSlab(Part& part) {
  if (part.Held == 0 || part.InPlace) return;
  if (CreateSide(part)) part.Held = part.Side->WriteAt(0, part.Slab.get(), part.Held);
}

void SegmentedOutput::Abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& part : parts_) {
    GiveBackSlab(*part);
    if (part->Side) part->Side->Remove();
  }
}
