#include "prompt/prompt.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/unicode.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace wadwick::prompt {

const base::Error& ErrNotInteractive() {
  static const base::Error e =
      base::Error::New("prompt: stdin is not a TTY (pass -y to skip prompts)");
  return e;
}

BufferedReader::BufferedReader(base::Reader& source, std::size_t size)
    : source_(source), buf_(std::max<std::size_t>(size, 1)) {}

base::Result<std::size_t> BufferedReader::Fill() {
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  auto n = source_.Read(buf_.data() + end_, buf_.size() - end_);
  if (!n) return base::Fail(n.error());
  end_ += *n;
  return *n;
}

base::Result<std::size_t> BufferedReader::Read(char* buf, std::size_t n) {
  if (n == 0) return 0;
  if (start_ == end_) {
    // A large read goes straight to the source rather than through the buffer.
    if (n >= buf_.size()) return source_.Read(buf, n);
    start_ = end_ = 0;
    auto got = Fill();
    if (!got) return base::Fail(got.error());
    if (*got == 0) return 0;
  }
  std::size_t k = std::min(n, end_ - start_);
  std::memcpy(buf, buf_.data() + start_, k);
  start_ += k;
  return k;
}

base::Result<std::string> BufferedReader::ReadLine() {
  std::string line;
  for (;;) {
    const char* begin = buf_.data() + start_;
    const char* nl = static_cast<const char*>(std::memchr(begin, '\n', end_ - start_));
    if (nl != nullptr) {
      std::size_t k = static_cast<std::size_t>(nl - begin) + 1;
      line.append(begin, k);
      start_ += k;
      return line;
    }
    line.append(begin, end_ - start_);
    start_ = end_ = 0;
    // The end of the input is not remembered: a console can go on after one.
    auto got = Fill();
    if (!got) return base::Fail(got.error());
    if (*got == 0) return line;
  }
}

IOPrompter::IOPrompter(base::Reader& in, base::Writer& out, bool assume_tty, EchoOff echo_off)
    : in_(in), out_(out), assume_tty_(assume_tty), echo_off_(std::move(echo_off)) {}

base::Result<std::string> IOPrompter::ReadLine() {
  if (reader_ == nullptr) {
    // A source that already buffers at least as much is read directly, so that nothing it has
    // read ahead is stranded in a second buffer.
    auto* buffered = dynamic_cast<BufferedReader*>(&in_);
    if (buffered != nullptr && buffered->Size() >= BufferedReader::kDefaultSize) {
      reader_ = buffered;
    } else {
      owned_reader_ = std::make_unique<BufferedReader>(in_);
      reader_ = owned_reader_.get();
    }
  }
  return reader_->ReadLine();
}

base::Result<bool> IOPrompter::Confirm(const std::string& question, bool default_yes) {
  if (!assume_tty_) return base::Fail(ErrNotInteractive());
  if (auto st = out_.Write(fmt::format("{} {} ", question, default_yes ? "[Y/n]" : "[y/N]")); !st) {
    return base::Fail(st.error());
  }
  auto line = ReadLine();
  if (!line) return base::Fail(line.error());
  std::string answer = base::ToLower(base::TrimSpace(*line));
  if (answer == "y" || answer == "yes") return true;
  if (answer == "n" || answer == "no") return false;
  return default_yes;
}

namespace {

// A whole number in decimal with an optional sign; false for anything else or out of range.
bool ParseInt(const std::string& text, long long& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  long long value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    if (value > (std::numeric_limits<long long>::max() - (c - '0')) / 10) return false;
    value = value * 10 + (c - '0');
  }
  out = negative ? -value : value;
  return true;
}

}  // namespace

base::Result<int> IOPrompter::Choose(const std::string& title,
                                     const std::vector<std::string>& options) {
  if (!assume_tty_) return base::Fail(ErrNotInteractive());
  std::string menu = title + "\n";
  for (std::size_t i = 0; i < options.size(); ++i) {
    menu += fmt::format("  {}. {}\n", i + 1, options[i]);
  }
  menu += fmt::format("Pick [1-{}] or q to cancel: ", options.size());
  for (;;) {
    if (auto st = out_.Write(menu); !st) return base::Fail(st.error());
    auto line = ReadLine();
    if (!line) return base::Fail(line.error());
    std::string answer = base::TrimSpace(*line);
    // The end of the input gives an empty answer, so this also ends the loop there.
    if (answer.empty() || answer == "q" || answer == "Q") return kChoiceCanceled;
    long long n = 0;
    if (ParseInt(answer, n) && n >= 1 && n <= static_cast<long long>(options.size())) {
      return static_cast<int>(n - 1);
    }
    if (auto st = out_.Write("(invalid choice)\n"); !st) return base::Fail(st.error());
  }
}

base::Result<std::string> IOPrompter::AskString(const std::string& question,
                                                const std::string& default_value) {
  if (!assume_tty_) return base::Fail(ErrNotInteractive());
  std::string text = default_value.empty() ? fmt::format("{} ", question)
                                           : fmt::format("{} [{}] ", question, default_value);
  if (auto st = out_.Write(text); !st) return base::Fail(st.error());
  auto line = ReadLine();
  if (!line) return base::Fail(line.error());
  std::string answer = base::TrimSpace(*line);
  if (answer.empty()) return default_value;
  return answer;
}

base::Result<std::string> IOPrompter::AskPassword(const std::string& question) {
  if (!assume_tty_) return base::Fail(ErrNotInteractive());
  if (auto st = out_.Write(question); !st) return base::Fail(st.error());
  std::function<void()> restore;
  if (echo_off_) {
    // Reading the password with echo on would show it: refuse instead.
    auto r = echo_off_();
    if (!r) return base::Fail(r.error());
    restore = std::move(*r);
  }
  auto line = ReadLine();
  if (restore) restore();
  // The typed newline was not echoed, so the cursor still stands after the question.
  if (auto st = out_.Write("\n"); !st) return base::Fail(st.error());
  if (!line) return base::Fail(line.error());
  std::string text = std::move(*line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

namespace {

class StdinSource : public base::Reader {
 public:
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    for (;;) {
#ifdef _WIN32
      int k = _read(0, buf, static_cast<unsigned>(std::min<std::size_t>(n, 1 << 30)));
#else
      ssize_t k = ::read(0, buf, n);
#endif
      if (k >= 0) return static_cast<std::size_t>(k);
      if (errno == EINTR) continue;
      return base::Fail(base::Error::New(fmt::format("read /dev/stdin: {}", std::strerror(errno))));
    }
  }
};

class StdoutSink : public base::Writer {
 public:
  base::Status Write(std::string_view data) override {
    while (!data.empty()) {
#ifdef _WIN32
      int k = _write(1, data.data(),
                     static_cast<unsigned>(std::min<std::size_t>(data.size(), 1 << 30)));
#else
      ssize_t k = ::write(1, data.data(), data.size());
#endif
      if (k < 0) {
        if (errno == EINTR) continue;
        return base::Fail(
            base::Error::New(fmt::format("write /dev/stdout: {}", std::strerror(errno))));
      }
      data.remove_prefix(static_cast<std::size_t>(k));
    }
    return {};
  }
};

bool StdinIsConsole() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
  return isatty(0) == 1;
#endif
}

base::Result<std::function<void()>> StdinEchoOff() {
#ifdef _WIN32
  HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode) || !SetConsoleMode(h, mode & ~DWORD(ENABLE_ECHO_INPUT))) {
    return base::Fail(base::Error::New(fmt::format("prompt: turn off echo: error {}",
                                                   static_cast<unsigned long>(GetLastError()))));
  }
  return std::function<void()>([h, mode] { SetConsoleMode(h, mode); });
#else
  termios old{};
  if (tcgetattr(0, &old) != 0) {
    return base::Fail(
        base::Error::New(fmt::format("prompt: turn off echo: {}", std::strerror(errno))));
  }
  termios quiet = old;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (tcsetattr(0, TCSANOW, &quiet) != 0) {
    return base::Fail(
        base::Error::New(fmt::format("prompt: turn off echo: {}", std::strerror(errno))));
  }
  return std::function<void()>([old] { tcsetattr(0, TCSANOW, &old); });
#endif
}

}  // namespace

base::Reader& StdinReader() {
  static StdinSource source;
  static BufferedReader reader(source);
  return reader;
}

base::Writer& StdoutWriter() {
  static StdoutSink sink;
  return sink;
}

std::unique_ptr<IOPrompter> New() {
  return std::make_unique<IOPrompter>(StdinReader(), StdoutWriter(), StdinIsConsole(),
                                      StdinEchoOff);
}

}  // namespace wadwick::prompt
