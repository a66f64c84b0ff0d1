// Downloads a large body from a loopback server through FetchVerified, and the same address
// with the curl command line followed by sha256sum, to compare throughput; and reports the
// process's peak memory, which must not grow with the body.
//
//   wadwick_bench_fetch [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/fs.h"
#include "download/download.h"
#include "sys/curl_client.h"

namespace {

constexpr std::size_t kChunk = 1 << 20;

// The body is one 1 MiB pattern repeated, so the server spends nothing on making it.
const std::string& Pattern() {
  static const std::string p = [] {
    std::string s(kChunk, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    return s;
  }();
  return p;
}

std::string HexSHA256OfBody(std::size_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (std::size_t done = 0; done < size; done += kChunk) {
    EVP_DigestUpdate(ctx, Pattern().data(), std::min(kChunk, size - done));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

class Server {
 public:
  Server() {
    server_.Get(R"(/body/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      std::size_t size = std::stoull(req.matches[1]);
      res.set_content_provider(size, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::size_t at = offset % kChunk;
                                 std::size_t n = std::min(length, kChunk - at);
                                 return sink.write(Pattern().data() + at, n);
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string URL(std::size_t size) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/body/" + std::to_string(size);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

Server& TheServer() {
  static Server s;
  return s;
}

std::string TempFile(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("wadwick-bench-" + name)).string();
}

double PeakRSSMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_FetchVerified(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string url = TheServer().URL(size);
  const std::string want = HexSHA256OfBody(size);
  const std::string dest = TempFile("fetch.bin");
  wadwick::sys::CurlClient client;
  double before = PeakRSSMiB();
  for (auto _ : state) {
    auto st = wadwick::download::FetchVerified(wadwick::base::Background(), client,
                                               wadwick::base::OSFileSystem(), url, want, dest);
    if (!st) {
      state.SkipWithError(st.error().Message().c_str());
      break;
    }
  }
  std::filesystem::remove(dest);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_rss_MiB"] = PeakRSSMiB();
  state.counters["rss_growth_MiB"] = PeakRSSMiB() - before;
}

// The command line as a user would check a download: curl to a file, then sha256sum. With
// range(1) 0 only curl runs, to show what the hashing costs.
void BM_CurlCommand(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string url = TheServer().URL(size);
  const std::string dest = TempFile("curl.bin");
  std::string cmd = "curl -sSf -o '" + dest + "' '" + url + "'";
  if (state.range(1) != 0) cmd += " && sha256sum '" + dest + "' >/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("curl or sha256sum failed");
      break;
    }
  }
  std::filesystem::remove(dest);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Sizes in MiB: the small one shows that peak memory does not follow the body's size.
BENCHMARK(BM_FetchVerified)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlCommand)
    ->ArgNames({"MiB", "sha256sum"})
    ->Args({256, 1})
    ->Args({256, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
