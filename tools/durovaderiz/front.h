// The connections' front: it accepts each client itself and hands libmicrohttpd one end of a
// socket pair, relaying the bytes both ways on a thread of its own. On the way in it judges the
// request's framing (FramingCheck) and answers a malformed one itself, which the library cannot
// be told to do for chunks.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace durovaderiz {

// What the server may still do to a client the front relays for it.
struct LinkControl {
  uint64_t order = 0;  // of the clients' accepting, from 1
  // The answer goes at once: the client's connection is reset rather than closed behind the
  // bytes it has not read. Set before the library's end is shut down; the reset waits for
  // `closed`, so that the client sees it only once the answer is gone from the server.
  std::atomic<bool> reset{false};
  // The library has let the connection go, its answer with it.
  std::atomic<bool> closed{false};
};

class Front {
 public:
  // Takes the library's end of a pair, with the client's address; false when it took none (the
  // end is closed either way).
  using HandOver = std::function<bool(int fd, const sockaddr* addr, socklen_t len)>;

  // `flush_limit`: how long what the library has answered may wait for the client to read it
  // once the library is done with the connection.
  // `max_links`: clients relayed at once; past it the listening queue waits, as the library's
  // own accepting would.
  Front(int listen_fd, std::chrono::milliseconds flush_limit, size_t max_links, HandOver hand_over);
  ~Front();
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  bool start();
  // No more connections; every client still relayed is closed, and the listening socket.
  void stop();
  // The control of the client whose pair has `library_fd` as the library's end: once, when the
  // library starts the connection. Null for none.
  std::shared_ptr<LinkControl> claim(int library_fd);

 private:
  struct Link;
  void run();

  const int listen_fd_;
  const std::chrono::milliseconds flush_limit_;
  const size_t max_links_;
  const HandOver hand_over_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex pending_mutex_;
  std::unordered_map<int, std::shared_ptr<LinkControl>> pending_;  // by the library's end
};

}  // namespace durovaderiz
