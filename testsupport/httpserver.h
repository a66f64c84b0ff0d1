// Loopback HTTP and HTTPS servers for tests: cpp-httplib on 127.0.0.1 with an ephemeral port,
// serving on a thread of their own until the test drops them. The Windows build has plain http
// only: its libcurl speaks TLS through Schannel, and no OpenSSL TLS is built there for a server.
#pragma once

#include <httplib.h>

// On Windows the header brings in <windows.h>, whose CopyFile macro would rename calls to
// base::CopyFile in the tests that serve files.
#ifdef CopyFile
#undef CopyFile
#endif

#include <memory>
#include <string>
#include <thread>

namespace wadwick::testsupport {

#ifndef _WIN32
// A certificate for 127.0.0.1 with its private key, made by the openssl command. The
// certificate is self-signed, so it also serves as the authority a client is told to trust.
struct TLSFiles {
  std::string cert;
  std::string key;
};
TLSFiles MakeTLSFiles(const std::string& dir);
#endif

class LoopbackServer {
 public:
  // Plain http.
  LoopbackServer();
#ifndef _WIN32
  // https with the given certificate.
  explicit LoopbackServer(const TLSFiles& tls);
#endif
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Register handlers here before Start. The port is bound already, so URL works before Start.
  httplib::Server& server() { return *server_; }
  // Starts serving; returns once the server accepts requests.
  void Start();
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https) followed by `path`.
  std::string URL(const std::string& path = "/") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace wadwick::testsupport
