#pragma once
// A fixed-capacity ring of the newest samples: appending on the real-time
// thread moves and allocates nothing.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace talvex::speech {

template <typename T>
class Ring {
 public:
  explicit Ring(std::size_t capacity) : data_(std::max<std::size_t>(capacity, 1)) {}
  std::size_t capacity() const { return data_.size(); }
  std::size_t size() const { return size_; }
  void clear() { start_ = size_ = 0; }
  T at(std::size_t i) const { return data_[(start_ + i) % data_.size()]; }

  // Keeps the newest `capacity()` samples.
  void append(const T* samples, std::size_t count) {
    const std::size_t cap = data_.size();
    if (count >= cap) {
      std::copy(samples + (count - cap), samples + count, data_.begin());
      start_ = 0;
      size_ = cap;
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (size_ < cap) {
        data_[(start_ + size_) % cap] = samples[i];
        ++size_;
      } else {
        data_[start_] = samples[i];
        start_ = (start_ + 1) % cap;
      }
    }
  }

  void drop_front(std::size_t count) {
    count = std::min(count, size_);
    start_ = (start_ + count) % data_.size();
    size_ -= count;
  }

  // Room for `capacity` samples, the contents kept.
  void grow(std::size_t capacity) {
    if (capacity <= data_.size()) return;
    std::vector<T> next(capacity);
    for (std::size_t i = 0; i < size_; ++i) next[i] = at(i);
    data_ = std::move(next);
    start_ = 0;
  }

  // Samples [from, size()) in order, appended to `out`.
  void copy_to(std::vector<T>& out, std::size_t from = 0) const {
    if (from >= size_) return;
    out.reserve(out.size() + size_ - from);
    for (std::size_t i = from; i < size_; ++i) out.push_back(at(i));
  }
  std::vector<T> copy(std::size_t from = 0) const {
    std::vector<T> out;
    copy_to(out, from);
    return out;
  }

 private:
  std::vector<T> data_;
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

}  // namespace talvex::speech
