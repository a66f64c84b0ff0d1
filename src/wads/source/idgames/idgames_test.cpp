#include "wads/source/idgames/idgames.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/path.h"
#include "base/strfmt.h"
#include "engines/common/digest.h"
#include "sys/curl_client.h"
#include "testsupport/confirmer.h"
#include "testsupport/httpserver.h"
#include "testsupport/tempdir.h"
#include "testsupport/wadsource.h"

namespace wadwick::wads::source::idgames {
namespace {

using nlohmann::json;
using testsupport::LoopbackServer;
using testsupport::Names;
using testsupport::RecordingConfirmer;
using testsupport::TempDir;

json EntryJSON(int id, const std::string& title = "T", const std::string& filename = "f.zip") {
  return {{"id", id},      {"title", title},      {"dir", "levels/doom2/"}, {"filename", filename},
          {"author", "A"}, {"date", "2001-02-03"}};
}

std::vector<std::int64_t> IDs(const std::vector<Entry>& entries) {
  std::vector<std::int64_t> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

TEST(ParseSearchEntriesTest, EveryShapeOfFile) {
  struct Case {
    std::string body;
    std::vector<std::int64_t> ids;
    std::string error;  // the message's beginning; empty for success
  } cases[] = {
      {json{{"content", {{"file", {EntryJSON(1), EntryJSON(2)}}}}}.dump(), {1, 2}, ""},
      {json{{"content", {{"file", EntryJSON(7)}}}}.dump(), {7}, ""},
      {R"({"content":{"file":null}})", {}, ""},
      {R"({"content":{"file":[]}})", {}, ""},
      {R"({"content":{}})", {}, ""},
      {R"({"content":null})", {}, ""},
      {R"({"error":{"type":"unknown","message":"no results"}})", {}, ""},
      {R"({"content":{"file":3}})", {}, "idgames search: content.file in unrecognised shape"},
      {R"({"content":{"file":"x"}})", {}, "idgames search: content.file in unrecognised shape"},
      {R"({"content":{"file":[1,2]}})", {}, "idgames search: content.file in unrecognised shape"},
      {R"({"content":{"file":{"id":"one"}}})",
       {},
       "idgames search: content.file in unrecognised shape"},
      {R"({"content":[]})", {}, "idgames search decode: "},
      {"<html>busy</html>", {}, "idgames search decode: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = ParseSearchEntries(c.body);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message().rfind(c.error, 0), 0u) << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(IDs(*got), c.ids);
  }
}

TEST(MatchFromEntryTest, DisplayHintAndID) {
  struct Case {
    Entry entry;
    Match want;
  } cases[] = {
      {{1, "Foo", "levels/doom2/", "foo.zip", "Bar", "2019-05-01"},
       {"Foo (2019) Bar", "/levels/doom2/foo.zip", "levels/doom2/|foo.zip", "Bar", "2019", 0}},
      {{2, "Foo", "levels/doom/", "foo.zip", "", "n/a"},
       {"Foo", "/levels/doom/foo.zip", "levels/doom/|foo.zip", "", "", 0}},
      {{3, "Foo", "a/", "b.wad", "", "19x5-01-01"}, {"Foo", "/a/b.wad", "a/|b.wad", "", "", 0}},
      {{4, "Foo", "a/", "b.wad", "Baz", "199"}, {"Foo Baz", "/a/b.wad", "a/|b.wad", "Baz", "", 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchFromEntry(c.entry), c.want) << c.entry.title;
}

TEST(DownloadURLTest, ElementsAreEscapedAndCannotLeaveThePrefix) {
  Source source(
      nullptr, nullptr, "",
      Settings{"http://api.test", {"http://one.test/", "http://two.test", "http://3.test"}});
  struct Case {
    std::size_t mirror;
    std::string dir, file;
    std::string want;  // empty: refused
  } cases[] = {
      {0, "levels/doom2/", "foo.zip", "http://one.test/files/idgames/levels/doom2/foo.zip"},
      {1, "levels/doom2/", "foo.zip", "http://two.test/pub/idgames/levels/doom2/foo.zip"},
      {2, "levels/doom2/", "foo.zip", "http://3.test/pub/idgames/levels/doom2/foo.zip"},
      // Joined directly, as the archive gives them.
      {0, "levels/doom2", "foo.zip", "http://one.test/files/idgames/levels/doom2foo.zip"},
      {0, "", "foo.zip", "http://one.test/files/idgames/foo.zip"},
      {0, "a b/x@evil.test/", "c#d?e%.zip",
       "http://one.test/files/idgames/a%20b/x%40evil.test/c%23d%3Fe%25.zip"},
      // A separator inside a name is refused, not escaped: a mirror may decode it first.
      {0, "a/", "b/c.zip", ""},
      {0, "a/", "c\\d.zip", ""},
      {0, "a\\..\\../", "foo.zip", ""},
      {0, "x@evil.test:80/", "foo.zip", ""},
      {0, "../../", "foo.zip", ""},
      {0, "levels/../../", "foo.zip", ""},
      {0, "levels/./", "foo.zip", ""},
      {0, "/levels/", "foo.zip", ""},
      {0, "levels//", "foo.zip", ""},
      {0, "levels/", "..", ""},
      {0, "levels/", "", ""},
      {3, "levels/", "foo.zip", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir + c.file);
    auto got = source.DownloadURL(c.mirror, c.dir, c.file);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().Message().rfind("unsafe path ", 0), 0u) << got.error().Message();
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// A fake of the archive's interface and three mirrors, all on loopback.
class IdgamesTest : public ::testing::Test {
 protected:
  IdgamesTest() : confirm_(std::make_shared<RecordingConfirmer>()) {
    api_.server().Get(
        std::string(kAPIPath), [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard<std::mutex> lock(mu_);
          api_targets_.push_back(req.target);
          std::string key =
              req.get_param_value("action") == "get" ? "get" : req.get_param_value("type");
          if (api_status_ != 200) {
            res.status = api_status_;
            return;
          }
          res.set_content(answers_.count(key) ? answers_[key] : "{}", "application/json");
        });
    for (int i = 0; i < 3; ++i) {
      mirrors_[i].server().Get(
          ".*", [this, i](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu_);
            mirror_targets_[i].push_back(req.target);
            res.status = mirror_status_[i];
            res.set_content("from mirror " + std::to_string(i), "application/zip");
          });
    }
    api_.Start();
    for (auto& m : mirrors_) m.Start();
    source_ = std::make_unique<Source>(
        sys::NewCurlClient(), confirm_, Cache(),
        Settings{api_.URL(""), {mirrors_[0].URL(""), mirrors_[1].URL(""), mirrors_[2].URL("")}});
  }

  std::string Cache() const { return base::Join(tmp_.path(), "cache", "downloads"); }

  static std::string SearchAnswer(const json& files) {
    return json{{"content", {{"file", files}}}}.dump();
  }

  base::Result<FetchResult> Fetch(const std::string& id) {
    Match m;
    m.id = id;
    return source_->Fetch(base::Background(), m);
  }

  TempDir tmp_;
  std::shared_ptr<RecordingConfirmer> confirm_;
  LoopbackServer api_;
  LoopbackServer mirrors_[3];
  std::unique_ptr<Source> source_;

  std::mutex mu_;
  std::map<std::string, std::string> answers_;  // "title", "filename" or "get" -> body
  int api_status_ = 200;
  int mirror_status_[3] = {200, 200, 200};
  std::vector<std::string> api_targets_;
  std::vector<std::string> mirror_targets_[3];
};

TEST_F(IdgamesTest, SearchListsTitleMatchesThenFileNameMatchesOnce) {
  answers_["title"] =
      SearchAnswer({EntryJSON(1, "One"), EntryJSON(2, "Two"), EntryJSON(3, "Three")});
  answers_["filename"] = SearchAnswer({EntryJSON(3, "Three again"), EntryJSON(4, "Four")});
  auto got = source_->Resolve(base::Background(), "doom 2 & more");
  ASSERT_TRUE(got) << got.error().Message();
  std::vector<std::string> titles;
  for (const auto& m : *got) titles.push_back(m.display_name);
  EXPECT_EQ(titles, (std::vector<std::string>{"One (2001) A", "Two (2001) A", "Three (2001) A",
                                              "Four (2001) A"}));
  // Keys in alphabetical order, the text form-escaped.
  std::string path(kAPIPath);
  EXPECT_EQ(api_targets_,
            (std::vector<std::string>{
                path + "?action=search&out=json&query=doom+2+%26+more&type=title",
                path + "?action=search&out=json&query=doom+2+%26+more&type=filename"}));

  // A long list stops at the limit, before any file-name match.
  json many_titles = json::array(), many_names = json::array();
  for (int i = 0; i < 150; ++i) many_titles.push_back(EntryJSON(1000 + i));
  for (int i = 0; i < 80; ++i) many_names.push_back(EntryJSON(5000 + i));
  answers_["title"] = SearchAnswer(many_titles);
  answers_["filename"] = SearchAnswer(many_names);
  auto capped = source_->Resolve(base::Background(), "");
  ASSERT_TRUE(capped) << capped.error().Message();
  ASSERT_EQ(capped->size(), kMaxResults);
  EXPECT_EQ(capped->front().id, "levels/doom2/|f.zip");
  EXPECT_EQ(api_targets_.back(), path + "?action=search&out=json&query=&type=filename");

  // Nothing found is no error.
  answers_.clear();
  auto none = source_->Resolve(base::Background(), "nothing");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
}

TEST_F(IdgamesTest, ReferenceAsksForOneFile) {
  answers_["get"] = json{{"content",
                          {{"id", 9},
                           {"title", "Foo"},
                           {"dir", "levels/doom2/"},
                           {"filename", "foo.zip"},
                           {"author", "Bar"},
                           {"date", "2019-05-01"}}}}
                        .dump();
  auto got = source_->Resolve(base::Background(), "idgames://levels/doom2/foo.zip");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<Match>{{"Foo (2019) Bar", "/levels/doom2/foo.zip",
                                       "levels/doom2/|foo.zip", "Bar", "2019", 0}}));
  EXPECT_EQ(api_targets_,
            (std::vector<std::string>{std::string(kAPIPath) +
                                      "?action=get&file=levels%2Fdoom2%2Ffoo.zip&out=json"}));

  // The archive without such a file answers an entry without a file name, or no content.
  for (std::string answer :
       {R"({"content":{"id":0,"filename":""}})", R"({"error":{"type":"unknown"}})"}) {
    answers_["get"] = answer;
    auto none = source_->Resolve(base::Background(), "idgames://levels/doom2/missing.zip");
    ASSERT_TRUE(none) << none.error().Message();
    EXPECT_TRUE(none->empty()) << answer;
  }
  answers_["get"] = R"({"content":{"filename":7}})";
  auto bad = source_->Resolve(base::Background(), "idgames://x.zip");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("idgames get decode: ", 0), 0u) << bad.error().Message();
}

TEST_F(IdgamesTest, InputsOfOtherSourcesAndLookupFailures) {
  std::string existing = tmp_.Write("mods/foo.wad", "w");
  for (const std::string& input :
       {std::string("https://x.test/foo.zip"), std::string("http://x.test/"), existing}) {
    auto got = source_->Resolve(base::Background(), input);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_TRUE(got->empty()) << input;
  }
  EXPECT_TRUE(api_targets_.empty());

  api_status_ = 503;
  auto search = source_->Resolve(base::Background(), "sunlust");
  ASSERT_FALSE(search);
  EXPECT_EQ(search.error().Message(), "idgames search \"sunlust\" (title): HTTP 503");
  auto get = source_->Resolve(base::Background(), "idgames://levels/x.zip");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().Message(), "idgames get levels/x.zip: HTTP 503");

  // The file-name search failing after the title search fails the whole search.
  api_status_ = 200;
  answers_["filename"] = R"({"content":{"file":true}})";
  auto second = source_->Resolve(base::Background(), "sunlust");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(),
            "idgames search \"sunlust\" (filename): idgames search: content.file in unrecognised "
            "shape");
}

TEST_F(IdgamesTest, MirrorsAreTriedInOrder) {
  std::string a = mirrors_[0].URL("/files/idgames/levels/doom2/foo.zip");
  std::string b = mirrors_[1].URL("/pub/idgames/levels/doom2/foo.zip");
  std::string c = mirrors_[2].URL("/pub/idgames/levels/doom2/foo.zip");
  std::string prefix_b = engines::common::SHA256Hex(b).substr(0, 16);

  // The first mirror lacks the file; the second serves it, the third is never asked.
  mirror_status_[0] = 404;
  auto got = Fetch("levels/doom2/|foo.zip");
  ASSERT_TRUE(got) << got.error().Message();
  // Stored under the archive's own name, in a folder of the mirror's address.
  EXPECT_EQ(*got, (FetchResult{base::Join(Cache(), prefix_b, "foo.zip"), b, "idgames"}));
  EXPECT_EQ(tmp_.Read("cache/downloads/" + prefix_b + "/foo.zip"), "from mirror 1");
  EXPECT_EQ(confirm_->asked(),
            (std::vector<RecordingConfirmer::Asked>{{a, "foo.zip", 0}, {b, "foo.zip", 0}}));
  EXPECT_TRUE(mirror_targets_[2].empty());
  EXPECT_EQ(Names(Cache()), std::vector<std::string>{prefix_b});
}

TEST_F(IdgamesTest, DeclineStopsAtOnceAndAllFailingNamesTheLast) {
  confirm_->decline = [](const std::string&) { return true; };
  auto declined = Fetch("levels/doom2/|foo.zip");
  ASSERT_FALSE(declined);
  EXPECT_TRUE(declined.error().Is(download::ErrDeclined()));
  EXPECT_EQ(declined.error().Message(), "download declined: host not trusted");
  EXPECT_EQ(confirm_->asked().size(), 1u);

  // A decline for the second mirror still stops before the third.
  std::string second_host = mirrors_[1].URL("");
  confirm_->decline = [&](const std::string& url) { return url.starts_with(second_host); };
  mirror_status_[0] = 500;
  auto second = Fetch("levels/doom2/|foo.zip");
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(download::ErrDeclined()));
  EXPECT_EQ(confirm_->asked().size(), 3u);
  EXPECT_EQ(mirror_targets_[0].size(), 1u);
  EXPECT_TRUE(mirror_targets_[1].empty());
  EXPECT_TRUE(mirror_targets_[2].empty());

  confirm_->decline = nullptr;
  mirror_status_[1] = 404;
  mirror_status_[2] = 502;
  auto failed = Fetch("levels/doom2/|foo.zip");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "idgames.Fetch: all mirrors failed: HTTP 502");
  EXPECT_FALSE(failed.error().Is(download::ErrDeclined()));
  EXPECT_TRUE(Names(Cache()).empty());
}

TEST_F(IdgamesTest, NamesFromTheArchiveStayOnTheMirrorAndInTheDownloads) {
  auto malformed = Fetch("levels/doom2/foo.zip");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().Message(),
            "idgames.Fetch: malformed match ID \"levels/doom2/foo.zip\"");

  // A second "|" belongs to the file name, which keeps the downloads folder's file name free
  // of it.
  auto barred = Fetch("levels/|foo|bar.zip");
  ASSERT_TRUE(barred) << barred.error().Message();
  EXPECT_EQ(base::Base(barred->archive_path), "foobar.zip");
  EXPECT_EQ(base::Dir(base::Dir(barred->archive_path)), Cache());
  EXPECT_EQ(mirror_targets_[0],
            (std::vector<std::string>{"/files/idgames/levels/foo%7Cbar.zip"}));

  // A folder or file name that is not a plain name is refused before any request or question,
  // however a mirror would read it.
  const std::size_t asked = confirm_->asked().size();
  for (std::string id : {"levels/../../../etc/|passwd", "levels/|fo/o.zip", "levels/|..",
                         "levels/|o\\bar.zip", "lev\\..\\els/|x.zip", "levels//|x.zip",
                         "c:/|x.zip", "levels/|x.zip:stream", "levels/|x\n.zip"}) {
    std::size_t bar = id.find('|');
    auto refused = Fetch(id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().Message(),
              "idgames.Fetch: unsafe path " + base::Quote(id.substr(0, bar) + id.substr(bar + 1)));
  }
  EXPECT_EQ(confirm_->asked().size(), asked);
  EXPECT_EQ(mirror_targets_[0].size(), 1u);

  // A folder that names another host stays a folder on the first mirror.
  auto at = Fetch("x@127.0.0.1/|foo.zip");
  ASSERT_TRUE(at) << at.error().Message();
  EXPECT_EQ(mirror_targets_[0].back(), "/files/idgames/x%40127.0.0.1/foo.zip");
  EXPECT_EQ(mirror_targets_[0].size(), 2u);
  EXPECT_TRUE(mirror_targets_[1].empty());
}

}  // namespace
}  // namespace wadwick::wads::source::idgames
