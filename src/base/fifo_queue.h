// A first-in first-out queue over one vector: bytes and echoes stream through
// it millions of times in an update, so after its first fill it allocates
// nothing. std::deque allocates and frees a block every few hundred bytes.
// The front is an index into the vector; the vector is emptied whenever the
// queue drains, and the items already taken make room for new ones before the
// vector would grow, when they are at least half of it.
#pragma once

#include <cstddef>
#include <vector>

namespace tvn {

template <typename T>
class FifoQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  size_t size() const { return items_.size() - head_; }

  const T& front() const { return items_[head_]; }
  T& front() { return items_[head_]; }
  const T& operator[](size_t i) const { return items_[head_ + i]; }
  const T* begin() const { return items_.data() + head_; }
  const T* end() const { return items_.data() + items_.size(); }

  void push_back(const T& item) {
    MakeRoom(1);
    items_.push_back(item);
  }
  void append(const T* first, const T* last) {
    MakeRoom(static_cast<size_t>(last - first));
    items_.insert(items_.end(), first, last);
  }
  // Takes the first n items off (n <= size()).
  void pop_front(size_t n = 1) {
    head_ += n;
    if (head_ >= items_.size()) clear();
  }
  void clear() {
    items_.clear();
    head_ = 0;
  }

 private:
  void MakeRoom(size_t n) {
    if (head_ > 0 && items_.size() + n > items_.capacity() && head_ * 2 >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }

  std::vector<T> items_;
  size_t head_ = 0;
};

}  // namespace tvn
