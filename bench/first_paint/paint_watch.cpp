// Starts a program on the X display of DISPLAY and reports, in milliseconds from just before it
// was started, when its first top-level window was mapped, when that window first showed
// anything but one colour (its first paint) and when its picture last changed before it stayed
// the same for the quiet period (settled); then the program's resident memory and processor
// time, and ends it.
//
//   paint_watch <time-out seconds> <program> [arguments...]
//
// Prints one line "mapped=<ms> painted=<ms> settled=<ms> rss_kb=<kB> cpu_ms=<ms>" (the last the
// processor time the program had used once settled); exits 1 when the window did not settle
// within the time-out.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kQuiet = std::chrono::milliseconds(1000);  // no change for this long: settled
constexpr auto kPoll = std::chrono::milliseconds(2);

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

long RssKB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      in >> kb;
      return kb;
    }
    std::getline(in, key);
  }
  return -1;
}

// The processor time the program has used so far, user and system, in milliseconds.
double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command's name, which is in parentheses and may hold blanks.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads the window's picture through shared memory, so that watching costs the X server a copy
// and no transfer (the server is shared with the program watched).
class Grabber {
 public:
  explicit Grabber(Display* d) : d_(d) {}
  ~Grabber() { Drop(); }

  // The window's picture as bytes, empty when it cannot be read (not yet viewable, gone).
  std::vector<char> Picture(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return {};
    if (img_ == nullptr || img_->width != a.width || img_->height != a.height) {
      Drop();
      img_ = XShmCreateImage(d_, a.visual, a.depth, ZPixmap, nullptr, &shm_, a.width, a.height);
      if (img_ == nullptr) return {};
      shm_.shmid = shmget(IPC_PRIVATE, img_->bytes_per_line * img_->height, IPC_CREAT | 0600);
      shm_.shmaddr = img_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
      shm_.readOnly = False;
      XShmAttach(d_, &shm_);
      XSync(d_, False);
      shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides have let go
    }
    if (!XShmGetImage(d_, w, img_, 0, 0, AllPlanes)) return {};
    return std::vector<char>(img_->data, img_->data + img_->bytes_per_line * img_->height);
  }

 private:
  void Drop() {
    if (img_ == nullptr) return;
    XShmDetach(d_, &shm_);
    XDestroyImage(img_);
    shmdt(shm_.shmaddr);
    img_ = nullptr;
  }

  Display* d_;
  XImage* img_ = nullptr;
  XShmSegmentInfo shm_{};
};

bool OneColour(const std::vector<char>& p) {
  for (std::size_t i = 4; i + 4 <= p.size(); i += 4) {
    if (std::memcmp(&p[i], &p[0], 3) != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: paint_watch <time-out seconds> <program> [arguments...]\n");
    return 2;
  }
  const auto timeout = std::chrono::seconds(std::atoi(argv[1]));
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr || !XShmQueryExtension(d)) {
    std::fprintf(stderr, "paint_watch: cannot open the display with shared-memory images\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);

  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }

  Window w = 0;
  Clock::time_point mapped{}, painted{}, changed{};
  std::vector<char> last;
  Grabber grab(d);
  bool settled = false;
  while (Clock::now() - start < timeout) {
    if (w == 0) {
      // Wait for the first top-level window to be mapped.
      const int fd = ConnectionNumber(d);
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(fd, &fds);
      timeval tv{0, 100000};
      if (XPending(d) == 0) select(fd + 1, &fds, nullptr, nullptr, &tv);
      while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect &&
            w == 0) {
          w = ev.xmap.window;
          mapped = Clock::now();
        }
      }
      int status;
      if (w == 0 && waitpid(pid, &status, WNOHANG) == pid) {
        std::fprintf(stderr, "paint_watch: the program ended before showing a window\n");
        return 1;
      }
      continue;
    }
    std::vector<char> pic = grab.Picture(w);
    const Clock::time_point now = Clock::now();
    if (!pic.empty() && !OneColour(pic)) {
      if (painted == Clock::time_point{}) painted = now;
      if (pic != last) {
        last = std::move(pic);
        changed = now;
      } else if (now - changed >= kQuiet) {
        settled = true;
        break;
      }
    }
    usleep(std::chrono::duration_cast<std::chrono::microseconds>(kPoll).count());
  }
  const long rss = RssKB(pid);
  const double cpu = CpuMs(pid);
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
  if (!settled) {
    std::fprintf(stderr, "paint_watch: no settled window within %s s\n", argv[1]);
    return 1;
  }
  std::printf("mapped=%.0f painted=%.0f settled=%.0f rss_kb=%ld cpu_ms=%.0f\n",
              Ms(start, mapped), Ms(start, painted), Ms(start, changed), rss, cpu);
  return 0;
}
