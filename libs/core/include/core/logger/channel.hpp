#pragma once
// A bounded many-to-one queue built on one mutex and two condition variables.
//
// Senders append to a shared vector; the receiver swaps the whole vector out under the lock
// and then hands items out one by one without locking, so it takes the lock once per batch.
//
// Waking a sleeping thread is a system call, so it is avoided where it can be:
// - condition variables are notified only when someone is actually waiting on them;
// - a receiver that has just emptied the queue first "lingers" for a short while, sleeping
//   on a timer instead of asking to be woken; a lazy send into a lingering receiver does not
//   wake it unless the queue is half full. A steady stream of records therefore costs the
//   senders no system call at all, at the price of the receiver picking items up a little
//   later (at most the linger time).
//
// Capacity 0 makes every hand-over a rendezvous: an item is accepted only while the receiver
// waits for one (such a receiver never lingers).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace mivo::logger {

enum class SendError { Full, Disconnected };
// Prompt: wake the receiver now. Lazy: a lingering receiver may pick the item up later.
enum class Wake { Prompt, Lazy };
enum class RecvError { Timeout, Empty, Disconnected };

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity);

namespace channel_detail {

template <class T>
struct Shared {
  explicit Shared(std::size_t cap)
      : capacity(cap), lazy_wake_threshold(std::max<std::size_t>(cap / 2, 1)) {
    items.reserve(std::min<std::size_t>(cap, 1024));
  }

  // Called with the mutex held.
  bool has_room() const {
    if (capacity == 0) return receiver_waiting && items.empty();
    return items.size() < capacity;
  }

  const std::size_t capacity;
  const std::size_t lazy_wake_threshold;
  std::atomic<std::size_t> senders{1};
  std::mutex mutex;
  std::condition_variable item_ready;  // the receiver sleeps here
  std::condition_variable room_ready;  // senders waiting for room sleep here
  std::vector<T> items;
  bool receiver_alive = true;
  bool receiver_waiting = false;    // asleep until an item arrives
  bool receiver_lingering = false;  // asleep on a short timer; lazy items do not wake it
  std::size_t senders_waiting = 0;
};

}  // namespace channel_detail

// A sending end; copies are further senders. The queue reports "disconnected" to the
// receiver once every sender is gone and the queue is empty.
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : shared_(other.shared_) {
    if (shared_) shared_->senders.fetch_add(1, std::memory_order_relaxed);
  }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the item if there is room now; otherwise the item is dropped.
  std::expected<void, SendError> try_send(T item, Wake wake = Wake::Prompt) {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->receiver_alive) return std::unexpected(SendError::Disconnected);
    if (!shared_->has_room()) return std::unexpected(SendError::Full);
    push(lock, std::move(item), wake);
    return {};
  }

  // Waits for room; fails only when the receiver is gone (the item is then dropped).
  std::expected<void, SendError> send(T item, Wake wake = Wake::Prompt) {
    std::unique_lock lock(shared_->mutex);
    while (shared_->receiver_alive && !shared_->has_room()) {
      ++shared_->senders_waiting;
      shared_->room_ready.wait(lock);
      --shared_->senders_waiting;
    }
    if (!shared_->receiver_alive) return std::unexpected(SendError::Disconnected);
    push(lock, std::move(item), wake);
    return {};
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::size_t);
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  void push(std::unique_lock<std::mutex>& lock, T&& item, Wake urgency) {
    auto& s = *shared_;
    s.items.push_back(std::move(item));
    // Wake the receiver only if it sleeps, and only once per sleep.
    bool wake = std::exchange(s.receiver_waiting, false);
    if (s.receiver_lingering && (urgency == Wake::Prompt || s.items.size() >= s.lazy_wake_threshold)) {
      s.receiver_lingering = false;
      wake = true;
    }
    lock.unlock();
    if (wake) s.item_ready.notify_one();
  }

  void release() {
    if (!shared_) return;
    if (shared_->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard lock(shared_->mutex);
      shared_->item_ready.notify_all();
    }
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// The single receiving end. Dropping it fails every later send and drops what is still queued.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // How long an idle receiver sleeps on a timer before it asks to be woken (0: never).
  void set_linger(std::chrono::microseconds linger) { linger_ = linger; }

  // The next item, waiting at most `timeout` for one to arrive.
  std::expected<T, RecvError> recv_timeout(std::chrono::milliseconds timeout) {
    if (next_ < batch_.size()) return take();
    std::unique_lock lock(shared_->mutex);
    if (shared_->items.empty()) {
      auto deadline = std::chrono::steady_clock::now() + timeout;
      linger(lock, deadline);
      while (shared_->items.empty()) {
        if (shared_->senders.load(std::memory_order_acquire) == 0) {
          return std::unexpected(RecvError::Disconnected);
        }
        shared_->receiver_waiting = true;
        // With capacity 0 a waiting sender can hand over only now.
        if (shared_->senders_waiting > 0) shared_->room_ready.notify_one();
        auto status = shared_->item_ready.wait_until(lock, deadline);
        shared_->receiver_waiting = false;
        if (status == std::cv_status::timeout && shared_->items.empty()) {
          return std::unexpected(RecvError::Timeout);
        }
      }
    }
    refill(lock);
    return take();
  }

  // The next item if one is queued now.
  std::expected<T, RecvError> try_recv() {
    if (next_ < batch_.size()) return take();
    std::unique_lock lock(shared_->mutex);
    if (shared_->items.empty()) {
      if (shared_->senders.load(std::memory_order_acquire) == 0) {
        return std::unexpected(RecvError::Disconnected);
      }
      return std::unexpected(RecvError::Empty);
    }
    refill(lock);
    return take();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::size_t);
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  void linger(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline) {
    if (linger_.count() == 0 || shared_->capacity == 0) return;
    auto until = std::min(deadline, std::chrono::steady_clock::now() + linger_);
    shared_->receiver_lingering = true;
    while (shared_->items.empty() && shared_->receiver_lingering &&
           shared_->senders.load(std::memory_order_acquire) != 0) {
      if (shared_->item_ready.wait_until(lock, until) == std::cv_status::timeout) break;
    }
    shared_->receiver_lingering = false;
  }

  // Swaps the queued items into the local batch; the queue is then empty and has room again.
  void refill(std::unique_lock<std::mutex>& lock) {
    batch_.clear();
    next_ = 0;
    std::swap(batch_, shared_->items);
    bool wake = shared_->senders_waiting > 0;
    lock.unlock();
    if (wake) shared_->room_ready.notify_all();
  }

  T take() {
    T item = std::move(batch_[next_++]);
    return item;
  }

  void close() {
    if (!shared_) return;
    std::vector<T> left;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      std::swap(left, shared_->items);
      shared_->room_ready.notify_all();
    }
    batch_.clear();
    // `left` is destroyed here, outside the lock.
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
  std::vector<T> batch_;
  std::size_t next_ = 0;
  std::chrono::microseconds linger_{0};
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto shared = std::make_shared<channel_detail::Shared<T>>(capacity);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace mivo::logger
