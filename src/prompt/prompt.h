// Asking the user from background work. The play pipeline and the download confirmer ask through
// Prompter, so the same code runs under a desktop dialog or a console; IOPrompter is the console
// form, over any pair of byte streams.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/io.h"

namespace wadwick::prompt {

// The index Choose gives when the user cancels. Callers treat any negative index as cancelled.
inline constexpr int kChoiceCanceled = -1;

// Nobody can answer: standard input is not a console.
const base::Error& ErrNotInteractive();

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Yes or no; an answer that is neither gives `default_yes`.
  virtual base::Result<bool> Confirm(const std::string& question, bool default_yes) = 0;
  // The 0-based index of the option picked, or a negative index when cancelled.
  virtual base::Result<int> Choose(const std::string& title,
                                   const std::vector<std::string>& options) = 0;
  // The answer without surrounding white space; an empty answer gives `default_value`.
  virtual base::Result<std::string> AskString(const std::string& question,
                                              const std::string& default_value) = 0;
};

// A buffered reader that hands out whole lines. Several prompters over one source should share
// one of these, since whatever a buffer has read ahead is lost to any other reader.
class BufferedReader : public base::Reader {
 public:
  explicit BufferedReader(base::Reader& source, std::size_t size = kDefaultSize);

  static constexpr std::size_t kDefaultSize = 4096;

  base::Result<std::size_t> Read(char* buf, std::size_t n) override;
  // Reads up to and including the next newline. The end of the input is not an error: what was
  // read before it, possibly nothing, is returned.
  base::Result<std::string> ReadLine();
  std::size_t Size() const { return buf_.size(); }

 private:
  // Reads more from the source behind what is buffered; returns the bytes added, 0 at the end.
  base::Result<std::size_t> Fill();

  base::Reader& source_;
  std::vector<char> buf_;
  std::size_t start_ = 0, end_ = 0;
};

// Turns echo of typed characters off on the console; returns the function that turns it back on.
using EchoOff = std::function<base::Result<std::function<void()>>()>;

class IOPrompter : public Prompter {
 public:
  // `in` and `out` must outlive the prompter. `assume_tty` says whether a person can answer;
  // without one every operation fails with ErrNotInteractive and touches neither stream.
  // `echo_off` is used by AskPassword; without it the password is read with echo on, which is
  // what a source that is no console needs.
  IOPrompter(base::Reader& in, base::Writer& out, bool assume_tty, EchoOff echo_off = nullptr);

  base::Result<bool> Confirm(const std::string& question, bool default_yes) override;
  base::Result<int> Choose(const std::string& title,
                           const std::vector<std::string>& options) override;
  base::Result<std::string> AskString(const std::string& question,
                                      const std::string& default_value) override;
  // Writes `question` as it stands and reads one line with echo off. The line's end is removed;
  // blanks are kept, since they may belong to the password.
  base::Result<std::string> AskPassword(const std::string& question);

  bool assume_tty() const { return assume_tty_; }

 private:
  base::Result<std::string> ReadLine();

  base::Reader& in_;
  base::Writer& out_;
  bool assume_tty_;
  EchoOff echo_off_;
  BufferedReader* reader_ = nullptr;  // in_ itself, or owned_reader_
  std::unique_ptr<BufferedReader> owned_reader_;
};

// The process's standard input and output, shared by every console prompter.
base::Reader& StdinReader();
base::Writer& StdoutWriter();

// A console prompter on standard input and output; it assumes a person answers when standard
// input is a console.
std::unique_ptr<IOPrompter> New();

}  // namespace wadwick::prompt
