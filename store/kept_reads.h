// The byte reader's last read transaction (query_runner.cpp), kept in the
// store's shared state for the next read outside a SharedReads while
// nothing has been committed since its snapshot: a transaction begun then
// would read the same data. Nothing is kept while a text that may write
// runs, and close ends what is kept.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace qlr::store {

class KeptReads {
 public:
  // What is kept: the byte reader's reads and their transaction.
  struct Held {
    virtual ~Held() = default;
    // Whether a transaction begun now would read what this one reads.
    [[nodiscard]] virtual bool current() const = 0;
  };

  KeptReads();
  ~KeptReads();
  KeptReads(const KeptReads&) = delete;
  KeptReads& operator=(const KeptReads&) = delete;

  // The kept transaction, taken out; none when nothing is kept.
  [[nodiscard]] std::unique_ptr<Held> take();
  // Keeps `held` for the next read when the slot is free, the store open
  // and its snapshot still the latest; otherwise ends it.
  void keep(std::unique_ptr<Held> held, const std::atomic<bool>& closed);
  // Ends the kept transaction, if any.
  void drop();

  // While a text that may write runs, nothing is kept: a snapshot held over
  // its commit would keep rows that commit deletes (a deletion's compaction
  // could not free their space).
  class Writing {
   public:
    explicit Writing(KeptReads& slot);
    ~Writing();
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

   private:
    KeptReads& slot_;
  };

 private:
  std::mutex mutex_;
  std::unique_ptr<Held> held_;
  int writing_ = 0;  // texts that may write, running
};

}  // namespace qlr::store
