#include "base/io.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace wadwick::base {

Status StringWriter::Write(std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  data_.append(data);
  return {};
}

std::string StringWriter::Contents() const {
  std::lock_guard<std::mutex> lock(mu_);
  return data_;
}

Writer& Discard() {
  static DiscardWriter w;
  return w;
}

Result<std::size_t> StringReader::Read(char* buf, std::size_t n) {
  std::size_t k = std::min(n, data_.size() - pos_);
  if (k > 0) std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

Result<std::uint64_t> Copy(Writer& dst, Reader& src) {
  std::vector<char> buf(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    auto n = src.Read(buf.data(), buf.size());
    if (!n) return Fail(n.error());
    if (*n == 0) return total;
    if (auto st = dst.Write(std::string_view(buf.data(), *n)); !st) return Fail(st.error());
    total += *n;
  }
}

Result<std::string> ReadAll(Reader& src) {
  // Straight into the result, which grows as it fills: most files read whole (per-WAD files,
  // sessions, profiles) are a few kilobytes, read by the thousand at start-up.
  std::string out(4096, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    auto n = src.Read(out.data() + used, out.size() - used);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    used += *n;
  }
  out.resize(used);
  return out;
}

Result<std::string> ReadAtMost(Reader& src, std::uint64_t limit) {
  std::string out;
  std::vector<char> buf(64 * 1024);
  while (out.size() < limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - out.size()));
    auto n = src.Read(buf.data(), want);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  return out;
}

}  // namespace wadwick::base
