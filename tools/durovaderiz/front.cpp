#include "front.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "framing.h"
#include "http.h"
#include "routes.h"

namespace durovaderiz {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRead = 64 * 1024;
// What may wait for the client before the library's end is read again.
constexpr size_t kDownHigh = 64 * 1024;
// After an answer that came before the request's end, the client's late bytes are read and
// dropped this long: closing on unread bytes would reset the answer away before it is read.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr auto kTick = std::chrono::milliseconds(50);
constexpr int kAcceptBatch = 64;
constexpr int kReadsPerTurn = 64;

const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 413: return "Content Too Large";
    default: return "Error";
  }
}

std::string refusal_bytes(int status, const char* why) {
  const Response r = json_error(status, why);
  return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nContent-Type: " +
         header_value(r.content_type) + "\r\nContent-Length: " + std::to_string(r.body.size()) +
         "\r\nConnection: close\r\n\r\n" + r.body;
}

// Bytes on their way, sent from the front.
struct Pending {
  std::string bytes;
  size_t at = 0;
  bool empty() const { return at == bytes.size(); }
  size_t size() const { return bytes.size() - at; }
  const char* data() const { return bytes.data() + at; }
  void append(const char* p, size_t n) {
    if (empty()) {
      bytes.clear();
      at = 0;
    }
    bytes.append(p, n);
  }
  void consume(size_t n) {
    at += n;
    if (empty()) {
      bytes.clear();
      at = 0;
      if (bytes.capacity() > kDownHigh) bytes.shrink_to_fit();
    }
  }
  void clear() { consume(size()); }
};

// The library's answers as they go out: whether a final one has begun (a "100 Continue" is not
// one) and whether the front could still put its own after what went.
struct AnswerWatch {
  enum { Start, Interim, Final } state = Start;
  std::string line;  // the status line so far
  int ends = 0;      // of the "\r\n\r\n" that ends an interim head
  void feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (state == Final) return;
      if (state == Start) {
        line += c;
        if (line.size() == 10) {  // "HTTP/1.1 1": the class of the status
          state = line[9] == '1' ? Interim : Final;
          line.clear();
          ends = 0;
        }
      } else {
        ends = c == "\r\n\r\n"[ends] ? ends + 1 : (c == '\r' ? 1 : 0);
        if (ends == 4) state = Start;
      }
    }
  }
  bool between_answers() const { return state == Start && line.empty(); }
  bool final_begun() const { return state == Final; }
};

}  // namespace

struct Front::Link {
  struct End {
    Link* link;
    bool client;
  };
  int client = -1;
  int ours = -1;     // our end of the pair; -1 once the library is done
  int library = -1;  // the library's end, as a key only
  std::shared_ptr<LinkControl> control;
  FramingCheck check;
  AnswerWatch answer;
  Pending up, down;
  bool client_ended = false;
  bool up_shut = false;
  bool refused = false;   // the front answered
  bool lingering = false;
  bool resetting = false;  // waits for the library to let go, then resets the client
  bool dead = false;
  Clock::time_point deadline = Clock::time_point::max();
  uint32_t client_events = 0, our_events = 0;
  End client_end{this, true}, our_end{this, false};
};

Front::Front(int listen_fd, std::chrono::milliseconds flush_limit, size_t max_links, HandOver hand_over)
    : listen_fd_(listen_fd), flush_limit_(flush_limit), max_links_(max_links), hand_over_(std::move(hand_over)) {}

Front::~Front() {
  stop();
  if (epoll_fd_ >= 0) close(epoll_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool Front::start() {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (epoll_fd_ < 0 || wake_fd_ < 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &wake_fd_;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) return false;
  ev.data.ptr = nullptr;  // the listening socket
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev) != 0) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void Front::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wake_fd_, &one, sizeof one);
  thread_.join();
  close(listen_fd_);
}

std::shared_ptr<LinkControl> Front::claim(int library_fd) {
  std::lock_guard lock(pending_mutex_);
  const auto it = pending_.find(library_fd);
  if (it == pending_.end()) return nullptr;
  std::shared_ptr<LinkControl> c = std::move(it->second);
  pending_.erase(it);
  return c;
}

void Front::run() {
  std::unordered_map<Link*, std::unique_ptr<Link>> links;
  std::vector<Link*> dead;
  std::vector<char> buf(kRead);
  bool listening = true;
  Clock::time_point listen_again{}, last_scan = Clock::now();

  const auto watch = [&](int fd, Link::End* end, uint32_t events, uint32_t& current, bool add) {
    if (!add && events == current) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.ptr = end;
    epoll_ctl(epoll_fd_, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
    current = events;
  };
  const auto finish = [&](Link& l, bool reset) {
    if (l.dead) return;
    if (reset) {
      const linger hard{1, 0};
      setsockopt(l.client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    close(l.client);
    if (l.ours >= 0) close(l.ours);
    {
      std::lock_guard lock(pending_mutex_);
      if (const auto it = pending_.find(l.library); it != pending_.end() && it->second == l.control) pending_.erase(it);
    }
    l.dead = true;
    dead.push_back(&l);
  };
  const auto library_done = [&](Link& l) {
    if (l.ours < 0) return;
    close(l.ours);
    l.ours = -1;
    l.up.clear();
  };
  const auto take = [&](Link& l, const char* p, size_t n) {
    // After an answer, or past the request's end, the client's bytes are read and dropped.
    if (l.ours < 0 || l.refused || l.answer.final_begun() || l.check.done()) return;
    const FramingCheck::Verdict v = l.check.feed(std::string_view(p, n));
    l.up.append(p, v.good);
    if (v.status == 0) return;
    l.refused = true;
    // Unless the library is in the middle of an interim answer, ours follows what it sent.
    if (l.answer.between_answers()) {
      const std::string r = refusal_bytes(v.status, v.why);
      l.down.append(r.data(), r.size());
    }
    library_done(l);  // the library sees the connection end and lets the request go
  };

  // The library shut its end to drop the client: once it has let the connection go, the client
  // is reset. Meanwhile nothing of the link is watched (its shut end would wake us for ever).
  const auto reset_when_let_go = [&](Link& l) {
    if (l.control->closed) return finish(l, true);
    if (l.resetting) return;
    l.resetting = true;
    if (l.ours >= 0) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, l.ours, nullptr);
    watch(l.client, &l.client_end, 0, l.client_events, false);
    l.deadline = std::min(l.deadline, Clock::now() + flush_limit_);
  };

  const auto pump = [&](Link& l, uint32_t client_events, uint32_t our_events) {
    // A client that is gone needs no reset, and would wake us for ever while one waits.
    if (client_events & (EPOLLERR | EPOLLHUP)) return finish(l, false);
    if (l.control->reset) return reset_when_let_go(l);
    const bool library_gone = our_events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP);
    // The library's bytes to the client. Once its end is shut, all that is left is taken, so
    // that the pair can go.
    while (l.ours >= 0 && (l.down.size() < kDownHigh || library_gone)) {
      const ssize_t r = recv(l.ours, buf.data(), buf.size(), 0);
      if (r > 0) {
        l.answer.feed(std::string_view(buf.data(), static_cast<size_t>(r)));
        l.down.append(buf.data(), static_cast<size_t>(r));
      } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        library_done(l);
      }
    }
    // Once the library answers, what the client still sends is no longer its business: it is
    // read and dropped, so that a client sending on sees the answer at once.
    if (l.answer.final_begun()) l.up.clear();
    // The client's bytes to the library; a client that sends without pause gets a turn like the
    // others, as the events come again.
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
      while (!l.up.empty() && l.ours >= 0) {
        const ssize_t w = send(l.ours, l.up.data(), l.up.size(), MSG_NOSIGNAL);
        if (w > 0) {
          l.up.consume(static_cast<size_t>(w));
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          break;
        } else {
          l.up.clear();  // the library went; its end tells the rest
        }
      }
      if (l.client_ended || !l.up.empty()) break;
      const ssize_t r = recv(l.client, buf.data(), buf.size(), 0);
      if (r > 0) {
        take(l, buf.data(), static_cast<size_t>(r));
      } else if (r == 0) {
        l.client_ended = true;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else {
        return finish(l, false);
      }
    }
    if (l.client_ended && l.up.empty() && !l.up_shut && l.ours >= 0) {
      shutdown(l.ours, SHUT_WR);
      l.up_shut = true;
    }
    if (l.control->reset) return reset_when_let_go(l);
    while (!l.down.empty()) {
      const ssize_t w = send(l.client, l.down.data(), l.down.size(), MSG_NOSIGNAL);
      if (w > 0) {
        l.down.consume(static_cast<size_t>(w));
      } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        return finish(l, false);
      }
    }
    if (l.ours < 0) {
      if (!l.down.empty()) {
        // What the library left must reach a reader in time.
        if (l.deadline == Clock::time_point::max()) l.deadline = Clock::now() + flush_limit_;
      } else if (l.client_ended || (!l.refused && !(l.answer.final_begun() && !l.check.done()))) {
        return finish(l, false);
      } else if (!l.lingering) {
        l.lingering = true;
        shutdown(l.client, SHUT_WR);
        l.deadline = Clock::now() + kLinger;
      }
    }
    uint32_t want_client = 0;
    if (!l.client_ended && l.up.empty()) want_client |= EPOLLIN;
    if (!l.down.empty()) want_client |= EPOLLOUT;
    watch(l.client, &l.client_end, want_client, l.client_events, false);
    if (l.ours >= 0) {
      uint32_t want_ours = 0;
      if (l.down.size() < kDownHigh) want_ours |= EPOLLIN | EPOLLRDHUP;
      if (!l.up.empty()) want_ours |= EPOLLOUT;
      watch(l.ours, &l.our_end, want_ours, l.our_events, false);
    }
  };

  // Clients the library had no room for, in the order they came: they wait as in the listening
  // queue, which is not read meanwhile, and are offered again every tick.
  struct Waiting {
    int fd;
    sockaddr_storage addr;
    socklen_t len;
  };
  std::deque<Waiting> waiting;
  uint64_t accepted = 0;
  const auto stop_listening = [&](Clock::time_point until) {
    if (listening) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, listen_fd_, nullptr);
    listening = false;
    listen_again = until;
  };
  // Hands a client to the library through a new pair; false when the library took none.
  const auto adopt = [&](const Waiting& w) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return false;
    auto link = std::make_unique<Link>();
    link->client = w.fd;
    link->ours = pair[0];
    link->library = pair[1];
    link->control = std::make_shared<LinkControl>();
    link->control->order = ++accepted;
    {
      std::lock_guard lock(pending_mutex_);
      pending_[pair[1]] = link->control;
    }
    if (!hand_over_(pair[1], reinterpret_cast<const sockaddr*>(&w.addr), w.len)) {
      {
        std::lock_guard lock(pending_mutex_);
        if (const auto it = pending_.find(pair[1]); it != pending_.end() && it->second == link->control)
          pending_.erase(it);
      }
      close(pair[0]);
      return false;
    }
    Link& l = *link;
    links.emplace(&l, std::move(link));
    watch(l.client, &l.client_end, EPOLLIN, l.client_events, true);
    watch(l.ours, &l.our_end, EPOLLIN | EPOLLRDHUP, l.our_events, true);
    return true;
  };
  const auto accept_some = [&] {
    for (int k = 0; k < kAcceptBatch; ++k) {
      if (links.size() >= max_links_) {
        stop_listening(Clock::time_point::max());
        return;
      }
      Waiting w{};
      w.len = sizeof w.addr;
      w.fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&w.addr), &w.len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (w.fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors or memory: the queue waits a tick rather than spin.
        if (errno != EAGAIN && errno != EWOULDBLOCK) stop_listening(Clock::now() + kTick);
        return;
      }
      const int one = 1;
      setsockopt(w.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (!adopt(w)) {
        waiting.push_back(w);
        stop_listening(Clock::time_point::max());
        return;
      }
    }
  };

  std::vector<epoll_event> events(256);
  while (!stopping_) {
    const int n = epoll_wait(epoll_fd_, events.data(), static_cast<int>(events.size()),
                             static_cast<int>(kTick.count()));
    for (int i = 0; i < n; ++i) {
      void* p = events[i].data.ptr;
      if (p == nullptr) {
        accept_some();
      } else if (p == &wake_fd_) {
        uint64_t v;
        [[maybe_unused]] const ssize_t r = read(wake_fd_, &v, sizeof v);
      } else {
        auto* end = static_cast<Link::End*>(p);
        if (end->link->dead) continue;
        pump(*end->link, end->client ? events[i].events : 0, end->client ? 0 : events[i].events);
      }
    }
    const auto now = Clock::now();
    if (!waiting.empty() && now - last_scan >= kTick) {
      while (!waiting.empty() && adopt(waiting.front())) waiting.pop_front();
      if (waiting.empty()) listen_again = now;
    }
    if (!listening && now >= listen_again) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.ptr = nullptr;
      listening = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &ev) == 0;
      if (!listening) listen_again = now + kTick;
    }
    if (now - last_scan >= kTick) {
      last_scan = now;
      // Past their deadline: an answer nobody reads goes at once; a lingering close ends.
      for (auto& [key, l] : links) {
        if (l->dead) continue;
        if (l->resetting && l->control->closed) finish(*l, true);
        else if (now >= l->deadline) finish(*l, !l->lingering);
      }
    }
    const bool some_went = !dead.empty();
    for (Link* l : dead) links.erase(l);
    dead.clear();
    // The buffers of many clients leave the heap wide; once none is left, it goes back.
    if (some_went && links.empty()) malloc_trim(0);
    if (!listening && waiting.empty() && listen_again == Clock::time_point::max() && links.size() < max_links_)
      listen_again = now;
  }
  for (auto& [key, l] : links) finish(*l, false);
  links.clear();
  for (const Waiting& w : waiting) close(w.fd);
}

}  // namespace durovaderiz
