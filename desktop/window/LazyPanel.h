// A panel that is built when first used (or when the window has time for it), not with the
// window: the first page on screen does not wait for it.
#pragma once

#include <functional>
#include <utility>

namespace quorvel::desktop {

template <typename T>
class LazyPanel {
 public:
  void setFactory(std::function<T*()> make) { make_ = std::move(make); }
  // The panel, built now if it was not yet.
  T* get() {
    if (!panel_ && make_) panel_ = make_();
    return panel_;
  }
  // The panel if it has been built, else null; builds nothing.
  T* peek() const { return panel_; }
  T* operator->() { return get(); }
  // Whether there is a panel to use, built or not.
  explicit operator bool() const { return panel_ || make_; }

 private:
  std::function<T*()> make_;
  T* panel_ = nullptr;
};

}  // namespace quorvel::desktop
