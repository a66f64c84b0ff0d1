// Starting child programs on Windows: CreateProcessW with the pipe handles passed by an explicit
// handle list, so a program started at the same moment from another thread inherits none of
// them, and the command line quoted by the rules the child uses to split it (never a shell).
#ifdef _WIN32

#include <windows.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "base/unicode.h"
#include "base/win.h"
#include "platform/platform.h"
#include "sys/exec.h"
#include "sys/exec_internal.h"

namespace wadwick::sys {

namespace {

using base::WinErrorText;

std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

base::Error StartError(const std::string& path, DWORD code) {
  std::string text = "start " + path + ": " + WinErrorText(code);
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
    return base::Error::Wrap(base::ErrNotExist(), text);
  }
  return base::Error::New(text);
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  HANDLE Release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

class PipeReader : public base::Reader {
 public:
  explicit PipeReader(HANDLE h) : h_(h) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    DWORD got = 0;
    DWORD want = n > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(n);
    if (!::ReadFile(h_.get(), buf, want, &got, nullptr)) {
      DWORD e = ::GetLastError();
      // The child closed its end: the end of the stream.
      if (e == ERROR_BROKEN_PIPE) return 0;
      return base::Fail(base::Error::New(WinErrorText(e)));
    }
    return static_cast<std::size_t>(got);
  }

 private:
  Handle h_;
};

class WinChild : public internal::Child {
 public:
  WinChild(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
  int Pid() const override { return static_cast<int>(pid_); }
  // The open process handle keeps the id from being reused until it is closed.
  void AwaitExit() override { ::WaitForSingleObject(process_.get(), INFINITE); }
  base::Status Reap() override {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) {
      return base::Fail(base::Error::New("wait: " + WinErrorText(::GetLastError())));
    }
    process_.Reset();
    // Windows has no signals: a child this program terminated ends with the code given to
    // TerminateProcess. It is reported as killed, in the same words as elsewhere.
    if (killed_) {
      ExitError e;
      return base::Fail(base::Error::Typed(e, "signal: killed"));
    }
    if (code == 0) return {};
    return base::Fail(internal::ExitStatusError(static_cast<long long>(code)));
  }
  void Kill() override {
    if (::TerminateProcess(process_.get(), 1)) killed_ = true;
  }

 private:
  Handle process_;
  DWORD pid_;
  bool killed_ = false;
};

bool IsFile(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool HasFolderPart(const std::string& name) {
  return name.find_first_of("\\/:") != std::string::npos;
}

// The extensions a bare name may take: PATHEXT's program kinds. Batch files are left out on
// purpose: Windows runs them through cmd.exe, whose own parsing of the arguments differs from
// the rules the command line is quoted by.
std::vector<std::string> ProgramExtensions() {
  std::vector<std::string> out;
  std::string pathext = base::ToLower(platform::Getenv("PATHEXT"));
  std::size_t start = 0;
  while (start <= pathext.size()) {
    std::size_t end = pathext.find(';', start);
    if (end == std::string::npos) end = pathext.size();
    std::string ext = pathext.substr(start, end - start);
    start = end + 1;
    if (ext == ".exe" || ext == ".com") out.push_back(ext);
  }
  if (out.empty()) out = {".com", ".exe"};
  return out;
}

// `base` itself when it names a file and has an extension, else base + each program extension.
bool FindWithExtension(const std::string& base, const std::vector<std::string>& exts,
                       std::string& found) {
  if (!base::Ext(base).empty() && IsFile(Widen(base))) {
    found = base;
    return true;
  }
  for (const std::string& ext : exts) {
    if (IsFile(Widen(base + ext))) {
      found = base + ext;
      return true;
    }
  }
  return false;
}

}  // namespace

const base::Error& ErrNotFound() {
  static const base::Error e = base::Error::New("executable file not found in %PATH%");
  return e;
}

base::Result<std::string> LookPath(const std::string& name) {
  std::vector<std::string> exts = ProgramExtensions();
  std::string found;
  if (HasFolderPart(name)) {
    if (FindWithExtension(name, exts, found)) return found;
    return name;  // let CreateProcessW report what is wrong with it
  }
  if (!name.empty()) {
    // The working folder is not searched: a file dropped there must not stand in for a system
    // program.
    std::string path = platform::Getenv("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find(';', start);
      if (end == std::string::npos) end = path.size();
      std::string dir = path.substr(start, end - start);
      start = end + 1;
      if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
        dir = dir.substr(1, dir.size() - 2);
      }
      if (dir.empty() || !base::IsAbs(dir)) continue;
      if (FindWithExtension(base::Join(dir, name), exts, found)) return found;
    }
  }
  return base::Fail(base::Errorf("exec: {}: {}", base::Quote(name), ErrNotFound()));
}

namespace internal {

base::Result<Started> StartChild(const std::string& path, const std::vector<std::string>& argv,
                                 bool merged) {
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;

  Handle out_r, out_w, err_r, err_w;
  if (!::CreatePipe(out_r.out(), out_w.out(), &inherit, 0)) {
    return base::Fail(base::Error::New("pipe: " + WinErrorText(::GetLastError())));
  }
  ::SetHandleInformation(out_r.get(), HANDLE_FLAG_INHERIT, 0);
  if (!merged) {
    if (!::CreatePipe(err_r.out(), err_w.out(), &inherit, 0)) {
      return base::Fail(base::Error::New("pipe: " + WinErrorText(::GetLastError())));
    }
    ::SetHandleInformation(err_r.get(), HANDLE_FLAG_INHERIT, 0);
  }
  Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
  if (null_in.get() == INVALID_HANDLE_VALUE) {
    return base::Fail(base::Error::New("open NUL: " + WinErrorText(::GetLastError())));
  }

  // Only these handles reach the child, although others of this program may be inheritable.
  std::vector<HANDLE> handles = {null_in.get(), out_w.get()};
  if (!merged) handles.push_back(err_w.get());

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> list_buf(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    return base::Fail(base::Error::New("start: " + WinErrorText(::GetLastError())));
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST l;
    ~ListGuard() { ::DeleteProcThreadAttributeList(l); }
  } guard{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return base::Fail(base::Error::New("start: " + WinErrorText(::GetLastError())));
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.get();
  si.StartupInfo.hStdOutput = out_w.get();
  si.StartupInfo.hStdError = merged ? out_w.get() : err_w.get();
  si.lpAttributeList = list;

  std::wstring app = Widen(path);
  std::wstring cmdline = Widen(WindowsCommandLine(argv));
  PROCESS_INFORMATION pi{};
  // EXTENDED_STARTUPINFO_PRESENT only says that the handle list is there; no window, console or
  // process-group flags are added, and the environment and working folder are inherited.
  // The child must outlive this program (a game keeps running when the window closes; a write
  // to its closed pipe merely fails). This program makes no job object, but it may itself run
  // in one that kills its members when closed (some launchers and terminals do that): the
  // child leaves such a job where the job allows it, and is started inside it otherwise.
  auto create = [&](DWORD flags) {
    return ::CreateProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                            EXTENDED_STARTUPINFO_PRESENT | flags, nullptr, nullptr, &si.StartupInfo,
                            &pi) != 0;
  };
  DWORD flags = CREATE_BREAKAWAY_FROM_JOB;
  bool started = create(flags);
  if (!started && ::GetLastError() == ERROR_ACCESS_DENIED) {
    flags = 0;
    started = create(flags);
  }
  // A new process that ended while it was being set up, which happens to Wine's under load,
  // comes back as an internal error and leaves nothing behind: it is started again, a few
  // times at most, before that is reported.
  for (int tries = 1; !started && ::GetLastError() == ERROR_INTERNAL_ERROR && tries < 3; ++tries) {
    started = create(flags);
  }
  if (!started) return base::Fail(StartError(path, ::GetLastError()));
  ::CloseHandle(pi.hThread);

  Started s;
  s.child = std::make_unique<WinChild>(pi.hProcess, pi.dwProcessId);
  s.out = std::make_unique<PipeReader>(out_r.Release());
  if (!merged) s.err = std::make_unique<PipeReader>(err_r.Release());
  // Our copies of the child's ends close with the Handles here, so the readers see the end of
  // the streams when the child has ended.
  return s;
}

}  // namespace internal

}  // namespace wadwick::sys

#endif  // _WIN32
