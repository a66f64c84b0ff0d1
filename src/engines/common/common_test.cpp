#include "engines/common/common.h"

#include <gtest/gtest.h>

#include "sys/curl_client.h"
#include "testsupport/httpserver.h"

namespace wadwick::engines::common {
namespace {

TEST(ResolveCrosshairTest, Table) {
  const std::optional<bool> unset, on = true, off = false;
  struct Case {
    std::string text;
    std::optional<bool> freelook;
    CrosshairSetting want;
  } cases[] = {
      {"", unset, {false, false, 0}},
      {"  ", unset, {false, false, 0}},
      {"", on, {true, true, 0}},
      {"", off, {true, false, 0}},
      {" OFF ", on, {true, false, 0}},
      {"none", unset, {true, false, 0}},
      {"No", on, {true, false, 0}},
      {"FALSE", unset, {true, false, 0}},
      {"0", on, {true, false, 0}},
      {"3", unset, {true, true, 3}},
      {"+4", off, {true, true, 4}},
      {" 12\t", unset, {true, true, 12}},
      {"-2", unset, {true, true, 0}},
      {"-0", unset, {true, true, 0}},
      {"00", unset, {true, true, 0}},
      {"cross", unset, {true, true, 0}},
      {"on", off, {true, true, 0}},
      {"3x", unset, {true, true, 0}},
      {"99999999999999999999", unset, {true, true, 0}},
      {"9223372036854775807", unset, {true, true, 9223372036854775807}},
  };
  for (const auto& c : cases) {
    CrosshairSetting got = ResolveCrosshair(c.text, c.freelook);
    EXPECT_EQ(got, c.want) << '"' << c.text << "\" freelook "
                           << (c.freelook ? (*c.freelook ? "on" : "off") : "unset");
  }
}

TEST(FetchTest, StatusAndBody) {
  testsupport::LoopbackServer srv;
  srv.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("archive bytes", "application/zip");
  });
  srv.server().Get("/empty",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  srv.Start();
  sys::CurlClient client;
  auto ctx = base::Background();

  auto ok = Fetch(ctx, client, srv.URL("/ok"), "dsda.Install");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, "archive bytes");

  auto empty = Fetch(ctx, client, srv.URL("/empty"), "gzdoom.Install");
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_EQ(*empty, "");

  auto missing = Fetch(ctx, client, srv.URL("/missing"), "gzdoom.Install");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "gzdoom.Install: HTTP 404");

  auto [cancelled, cancel] = base::WithCancel(ctx);
  cancel();
  auto refused = Fetch(cancelled, client, srv.URL("/ok"), "dsda.Install");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(base::ErrCanceled()));
  EXPECT_EQ(refused.error().Message().rfind("dsda.Install: ", 0), 0u);
}

}  // namespace
}  // namespace wadwick::engines::common
